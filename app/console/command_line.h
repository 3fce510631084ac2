// The console loader's command line, its help and its exit codes: the part
// of plinsorc.exe that needs no Windows.
#pragma once
#include <stddef.h>
#include "core/state.h" // ARG_SLOTS

// Exit codes, one per way a run can end. 1 and 3 stay free: the runtime
// uses them when the program itself fails (3 is abort()).
enum {
    EXIT_OK = 0,            // the check or the upload succeeded
    EXIT_USAGE = 2,         // the command line is wrong, or asks for what this system cannot do
    EXIT_IMAGE_REFUSED = 4, // the image file is missing, unreadable or not a valid image
    EXIT_NO_CONNECTION = 5, // the link could not be opened: no transceiver, no device
    EXIT_RUN_FAILED = 6,    // the device refused, the link was lost or the device stopped answering
    EXIT_INTERRUPTED = 7,   // Ctrl+C, or the console was closed
    EXIT_NOT_VERIFIED = 8,  // --verify: uploaded, but the device does not report the image as its firmware
};

enum { CONSOLE_HELP = 0, CONSOLE_CHECK = 1, CONSOLE_UPLOAD = 2, CONSOLE_LIST = 3 };
enum { CONSOLE_LINE_SIZE = 4096, CONSOLE_ERROR_SIZE = 300 };
enum { CONSOLE_RETRY_MAX = 99 }; // --retry N: at most this many tries after the first

struct ConsoleCommand {
    int kind;                       // CONSOLE_HELP, CONSOLE_CHECK, CONSOLE_UPLOAD or CONSOLE_LIST
    const char *logPath;            // --log FILE; null for the shared log
    bool json;                      // --json: JSON lines on standard output
    bool all;                       // --all: a check or upload of every device the link lists
    int retries;                    // --retry N: N; -1 without it (one try, no try fields)
    bool verify;                    // --verify: an upload confirmed by a check of the device
    // --progress-lines, which --all gives its loaders when it shows their
    // progress live: every state of the progress as a line of its own.
    bool progressLines;
    // The options as ApplyOptions takes them; "" in each unused one.
    const char *options[ARG_SLOTS - 1];
    int optionCount;
    // Why the line was refused, "" when it was not. Like every message of
    // the loader's own, a sentence as the program's own texts are: a capital
    // (unless it begins with an option) and a full stop.
    char error[CONSOLE_ERROR_SIZE];
};

// The command line without the program's name, as the runtime hands it to
// WinMain: a quoted first token or one up to the first blank, and the blanks
// after it.
const char *SkipProgramName(const char *commandLine);

// Splits line in place, with the tokenizer of plinsor.exe's command line,
// into the command, "--log FILE", "--json", "--all", "--retry N",
// "--verify" and "--help" (anywhere), and the rest. The rest goes into command->options as plinsor.exe would
// take its arguments: first the image of an upload (empty for a check or a
// list, so that a path given to them is an unknown argument), then the L=,
// A= and D= tokens. An upload without an image is refused here; a list
// takes only L=; --all belongs to a check or an upload and picks the
// devices itself, so it takes no A=; --retry goes with a check or an
// upload, --verify with an upload. False, with command->error, when the
// line is refused; the options are then undefined.
bool ParseConsoleLine(char *line, ConsoleCommand *command);

// --all: appends " " and prefix + value to line (size bytes) as one token
// that ParseConsoleLine takes back as it was: quoted when it holds a blank,
// a tab or a quote, each quote written as backslash-quote; other control
// bytes as they are. False, with line unchanged, when it does not fit or
// cannot be written so (a backslash before a quote or, quoted, at the end).
bool AppendArgument(char *line, size_t size, const char *prefix, const char *value);

// --all: the log of one device beside base: "upgrade.log" and "FTSIM001"
// give "upgrade-FTSIM001.log" (a base without an extension gets ".log"),
// every byte of the id that a file name cannot hold (\ / : * ? " < > |
// and control bytes) made "_". Cut to fit path (size bytes).
void DeviceLogPath(char *path, size_t size, const char *base, const char *id);

// --all: how bad one device's exit code is, for the worst of them: 0, 2,
// 4, 5, 6, then 8 (a device that took the image but runs other firmware is
// worse news than a run that failed), then 7 (a Ctrl+C ends the batch with
// 7), and any other (1, 3, a Windows status: the loader itself failed)
// worse than all of them.
unsigned ExitCodeRank(unsigned long code);
// The words for an exit code in the summary of --all ("success", "cannot
// connect", ...).
const char *ExitCodeMeaning(unsigned long code);
// Why a link could not be listed (one of the LIST_ results of listing.h
// other than LIST_OK), for standard error: list, and --all before any
// loader starts.
const char *ListFailureText(LinkType link, int result);
// --all: one device's outcome as the summary and the batch's log give it,
// "ID: what (exit N)", N in decimal up to 255 and a Windows status above it
// in hex ("0xC0000005", a crash). Cut to fit line (size bytes).
void DeviceOutcome(char *line, size_t size, const char *id, const char *what, unsigned long code);
// --all on a console: the one line that shows the loaders' progress live,
// "FT5X9A2B 29% | FT5X9A2C 10%", from each one's last progress line
// ("Writing block 37 of 127 (29%)"; "" for one that has shown none, which
// is left out). Cut to fit line (size bytes).
void LiveProgressLine(char *line, size_t size, const char *const ids[], const char *const states[], int count);
// --all: the worse of two devices' exit codes by ExitCodeRank; a on a tie.
unsigned long WorseExitCode(unsigned long a, unsigned long b);
// --all: a loader's exit status as the batch counts it. The system's status
// for a Ctrl+C that met the loader before it had its handler (0xC000013A)
// is interrupted all the same, EXIT_INTERRUPTED; any other stays.
unsigned long ChildExitCode(unsigned long status);
// --all: whether A= can name a listed device, and so a loader be started
// for it: a USB transceiver only by a serial number of 8 characters (one of
// another length would be taken for a description).
bool BatchCanName(LinkType link, const char *id);
// --all: one line of a loader's stream (CONSOLE_OUT or CONSOLE_ERR), text
// of length bytes, as the batch passes it on, into line (size bytes):
// prefixed by "ID: ", except a JSON object on standard output (json), which
// names its device itself; CR LF after a line without its end. Cut to fit;
// returns its length.
size_t BatchLine(char *line, size_t size, const char *id, bool json, int stream, const char *text, size_t length);

extern const char ConsoleUsage[]; // the command forms, for a usage error
extern const char ConsoleHelp[];  // --help: the forms, the options, the exit codes
