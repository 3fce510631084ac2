// The seat of the console loader: boxes and results become lines on
// standard output or standard error, the progress one line of its own.
#pragma once
#include <stddef.h>
#include "core/seat.h"

enum { CONSOLE_OUT = 1, CONSOLE_ERR = 2 };

// Where the lines go. The loader's main fills it from the standard handles;
// tests record.
struct ConsoleStreams {
    // Writes length bytes of text to CONSOLE_OUT or CONSOLE_ERR.
    void (*write)(int stream, const char *text, size_t length);
    // Standard output is a console window: the progress line is rewritten
    // in place there. Elsewhere (a file, a pipe) only its last state is
    // written, once, when the next line follows or the program ends.
    bool outIsConsole;
    // The blocks the device has taken so far and the image's blocks, for
    // the progress line.
    void (*countBlocks)(unsigned *written, unsigned *total);
};
extern ConsoleStreams ConsoleIo;

extern const UserSeat ConsoleSeat;
// Error boxes shown so far (texts that began with "!").
extern int ConsoleErrorsShown;

// A line of the loader's own on stream, folded into one line.
void ConsoleLine(int stream, const char *text);
// Ends the progress line, if one was shown: before any other line, and at
// the end of the program.
void ConsoleEndProgress(void);
// Starts over: no progress line, no errors counted (tests).
void ResetConsoleSeat(void);
