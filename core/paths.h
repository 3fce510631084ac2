// The program's own files are looked for in the program's folder.
#pragma once

// name placed in the program's folder into result (256 bytes), or the bare
// name when the program path has no folder or the result would not fit.
// result may be the same buffer as name.
void PathBesideProgram(const char *programPath, const char *name, char *result);
