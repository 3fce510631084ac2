// --retry and --verify of the console loader: which failed tries are worth
// another (one table, RetryTable, with the reason for each row), the loop
// of tries, and the check that confirms an upload. Portable: the loader's
// main gives the run itself and the waits as hooks (TryHooks).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "app/console/command_line.h"

// What ended a try, as the table tells them apart.
enum TryCause {
    TRY_SUCCEEDED,       // nothing to try again
    TRY_USAGE,           // 2: the command line, the system
    TRY_IMAGE,           // 4, or the image read failing mid-run: the file itself
    TRY_NO_LIBRARY,      // 5: the link's library missing, Winsock not starting
    TRY_NOT_CONNECTED,   // 5: "Cannot connect."
    TRY_LINK_LOST,       // 6: "Communication broken.", "Sending error.", "Receiving error."
    TRY_GARBLED,         // 6: "Incorrect format of received message."
    TRY_NOT_RESPONDING,  // 6: "Device is not responding. ..."
    TRY_BLOCK_REFUSED,   // 6: a block or the start after it refused with a status a line fault gives
    TRY_IMAGE_MISFIT,    // 6: a block or the start refused as not fitting the device (4, 8)
    TRY_COMMAND_REFUSED, // 6: any other command refused
    TRY_UNSUPPORTED,     // 6: "Unsupported device model.", "Unsupported bootloader version."
    TRY_NOT_READY,       // 6: "Device is not ready. (Please finish measurement session.)"
    TRY_NOT_VERIFIED,    // 8: the device reports other firmware than the image
    TRY_INTERRUPTED,     // 7: Ctrl+C, the console closed
    TRY_UNKNOWN,         // any other end: an error this table does not know, the loader failing
    TRY_CAUSE_COUNT
};

struct RetryRow {
    TryCause cause;
    bool retry;      // may pass next time: tried again while tries are left
    const char *what; // the failure, short, as "Try 2 of 3" names it
    const char *why;  // the reason for the row
};
// One row per cause, in TryCause order.
extern const RetryRow RetryTable[TRY_CAUSE_COUNT];

// A try as it ended.
struct TryEnd {
    int code;            // its exit code
    bool upload;         // the run that ended it was an upload (the verifying check is not)
    unsigned state;      // UpdateState at the end (protocol/machine.h)
    const char *errors;  // the errors and refusals it showed, one per line feed (ConsoleErrorText)
    bool libraryMissing; // the link's library could not be loaded
};

// The cause of a try's end. A try that showed several errors (a lost link
// is "Communication broken." and then "Sending error.") is worth another
// only when each of them is: the first that is not decides, else the first.
TryCause ClassifyTry(const TryEnd *end);

// A device's refusal as the state machine reports it, "MODEL: TEXT" or
// "TEXT" with TEXT the status's own (StatusText): its status, 1 to 8; 9 for
// "Unknown return error." (any status above 8); 0 when text is no refusal.
unsigned RefusalStatus(const char *text);

// --verify: whether the check's "Old firmware:" value (reported, "" when the
// device reports none) is the image's "New firmware:" value (sent), and the
// line that says so into text (size bytes).
bool FirmwareVerified(const char *sent, const char *reported, char *text, size_t size);

struct TryHooks {
    // One check or upload, start to end, its exit code (the loader's own
    // run of the window's steps).
    int (*run)(bool upload);
    // Whether the link's library is missing, after a try that could not
    // connect.
    bool (*libraryMissing)(void);
    // Waits ms between tries; false when Ctrl+C came meanwhile.
    bool (*wait)(unsigned ms);
    // Ends the command as interrupted: says so, returns EXIT_INTERRUPTED.
    int (*interrupted)(void);
    // The state machine's state, read as a run ends (UpdateState).
    const uint16_t *state;
};

// --all: appends " --retry N" and " --verify" to a loader's command line
// (size bytes) as the command has them; false when they do not fit.
bool AppendTryOptions(char *line, size_t size, const ConsoleCommand *command);

// The pause before another try: a transceiver plugged back in, a device
// restarted by the loader's CMD_RESTART, a radio that was busy.
enum { RETRY_PAUSE_MS = 1000 };

// A check or an upload (and with --verify its check), tried again while
// RetryTable says so and tries are left. Each try after the first starts
// with the log's date line and "try K of N" (standard error and the log),
// the seat started over (the outcome's error is the last try's); with
// --retry ConsoleIo.tryNumber is the try under way. The exit code is the
// last try's.
int RunTries(const ConsoleCommand *command, const TryHooks *hooks);
