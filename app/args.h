// The argument tokenizer and the settings file.
#pragma once

// strtok-like, quote aware; writes a zero over the delimiter ending a token.
char *NextToken(char *text, const char *delimiters);
// Removes double quotes in place; backslash-quote stands for one quote.
void Unquote(char *token);
// The command line's own storage, apart from the program path, so that a
// deep program folder takes no room from it: the longest image path and
// device id fit many times over.
enum { COMMAND_LINE_SIZE = 4096 };
// Fills ArgVector/ArgCount: slot 0 := programPath (the caller has checked it
// fits 254 characters), then the command line's first four tokens. A line of
// COMMAND_LINE_SIZE characters or more is refused whole: false, and no
// token is taken.
bool TokenizeCommandLine(const char *programPath, const char *commandLine);
// Reads "upgrade.cfg" (current directory first, then beside the program).
// Returns the new ArgCount, 0 when there is no usable file.
int ReadConfig(void);
