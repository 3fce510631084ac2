// The seat of the console loader: boxes and results become lines on
// standard output or standard error, the progress one line of its own; with
// --json, results and progress are JSON objects on standard output.
#pragma once
#include <stddef.h>
#include "core/seat.h"
#include "app/console/json.h"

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
    // --json: standard output carries JSON lines only.
    bool json;
    // --retry: the try under way, 1 on, named by every JSON object as
    // "try"; 0 without --retry, and no object names one.
    int tryNumber;
    // --progress-lines: each state of the progress is a line of its own,
    // wherever standard output goes.
    bool progressLines;
};
extern ConsoleStreams ConsoleIo;

extern const UserSeat ConsoleSeat;
// Error boxes shown so far (texts that began with "!").
extern int ConsoleErrorsShown;

// length bytes of text on stream as they are (none while nothing writes).
void ConsoleWrite(int stream, const char *text, size_t length);
// A line of the loader's own on stream, folded into one line.
void ConsoleLine(int stream, const char *text);
// A JSON object, ended, as one write on standard output.
void ConsoleJson(JsonLine *line);
// Starts a JSON object of the loader's own: JsonBegin, then the "try"
// under way with --retry.
void ConsoleJsonBegin(JsonLine *line, const char *kind, const char *device);

// The device the JSON objects name: the device id asked for until the link
// reports the transceiver id, then that.
void ConsoleSetDevice(const char *device);
const char *ConsoleDevice(void);

// Every error, warning and refusal shown so far, folded, one per line
// feed, as far as they fit ("" when none): the outcome's error text.
const char *ConsoleErrorText(void);
// A usage error of the loader's own, kept with them.
void ConsoleNoteError(const char *text);
// A command line the loader refuses: why, kept and on standard error, then
// the command forms. Returns EXIT_USAGE.
int ConsoleUsageError(const char *why);
// Ends the progress line, if one was shown: before any other line, and at
// the end of the program.
void ConsoleEndProgress(void);
// The value last shown for a result's caption ("Old firmware:") since the
// seat started over; "" when none was shown.
const char *ConsoleResultValue(const char *caption);
// Starts over: no progress line, no errors counted or kept, no results, no
// device (tests, and each new try of --retry).
void ResetConsoleSeat(void);
