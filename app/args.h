// The argument tokenizer and the settings file.
#pragma once

// strtok-like, quote aware; writes a zero over the delimiter ending a token.
char *NextToken(char *text, const char *delimiters);
// Removes double quotes in place; backslash-quote stands for one quote.
void Unquote(char *token);
// Fills ArgVector/ArgCount: slot 0 := programPath (the caller has checked it
// fits 254 characters), then the command line's first four tokens.
void TokenizeCommandLine(const char *programPath, const char *commandLine);
// Reads "upgrade.cfg" (current directory first, then beside the program).
// Returns the new ArgCount, 0 when there is no usable file.
int ReadConfig(void);
