// What both Windows programs, the window (window/main.cpp) and the console
// loader (console/main.cpp), do around their runs: the start-up steps, the
// timer resolution of a run, and the shutdown.
#pragma once

// Before anything is loaded at run time. True when winmm offers both timer
// functions; without them a run keeps the system's resolution.
bool LoadTimerApi(void);
// The 1 ms timer resolution while on, the system's own while off.
void RaiseTimerResolution(bool on);
// The program's own path into path (ARG_STORAGE bytes); empty when it does
// not fit, and then the files beside the program are looked for in the
// current folder.
void ReadProgramPath(char *path);
// The first line of the session in the log, then the Windows version into
// OsVersionCode. A system older than XP is reported: false then.
bool CheckSystem(void);
// Nothing left open: the link, the image, the log after its last line.
void EndProgram(void);
