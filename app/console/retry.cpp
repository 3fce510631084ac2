/*
 * Runs a check or an upload through the caller's hooks and decides whether a failed one is worth
 * repeating. RunTries loops over RunTry, which gathers the exit code, the final state and the
 * seat's error text into a TryEnd; ClassifyTry turns that into a cause, and the cause's row in
 * RetryTable ends the loop or lets it go on. The console seat is shared by all of this: StartOver
 * empties its errors and results, so they must be copied or classified before it. Causes hang on
 * the wording of messages: a reworded one falls to TRY_UNKNOWN and ends the tries.
 */
#include "app/console/retry.h"
#include "app/console/json.h"
#include "app/console/seat.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "protocol/frame.h"   // StatusText
#include "protocol/machine.h" // the states

#include <stdio.h>
#include <string.h>

// Which failures may pass next time. A try is made again only when the
// cause can change by itself between two tries, and every try starts from
// nothing: it opens the link anew, identifies the device, boots it and
// writes the whole image from its first block, so a try cut anywhere leaves
// nothing the next one builds on (the fault campaigns check that a failed
// upload leaves a device that the next run updates).
const RetryRow RetryTable[TRY_CAUSE_COUNT] = {
    {TRY_SUCCEEDED, false, "success", "nothing to try again"},
    {TRY_USAGE, false, "a usage error", "the command line and the system stay as they are"},
    {TRY_IMAGE, false, "the image refused", "the image file fails its own checks, or cannot be read: it fails again"},
    {TRY_NO_LIBRARY, false, "the link's library missing",
     "nothing installs the driver's library or starts Winsock between tries"},
    {TRY_NOT_CONNECTED, true, "cannot connect",
     "no transceiver or device found, or its open or connection failed: a transceiver plugged in, a device "
     "switched on, in range or let go by another program by the next try passes"},
    {TRY_LINK_LOST, true, "the link was lost",
     "a write or read failed, or the link went away: a cable, the radio, the range; the next try opens it anew"},
    {TRY_GARBLED, true, "a garbled reply", "a reply damaged on the line: noise, an overrun"},
    {TRY_NOT_RESPONDING, true, "the device did not answer",
     "a command or its reply lost on the line, a device busy or reset; the loader restarted it"},
    {TRY_BLOCK_REFUSED, true, "the device refused a block",
     "a block cut or garbled on the line (status 1, 2, 5), a length or CRC that such a block spoils at the "
     "start (6, 7), or the device reset under the upload and back in its firmware (3): the next try writes "
     "the image again from its first block"},
    {TRY_IMAGE_MISFIT, false, "the device refused the image",
     "its resources cannot hold the image (status 4) or the image is not for it (8): the same image fails again"},
    {TRY_COMMAND_REFUSED, false, "the device refused a command",
     "a refusal of the identification, the state, the boot or a check's start comes from the device's own "
     "state or firmware, not from the line"},
    {TRY_UNSUPPORTED, false, "an unsupported model or bootloader", "the device stays what it is"},
    {TRY_NOT_READY, false, "the device is in a measurement session", "someone must end the session on the device"},
    {TRY_NOT_VERIFIED, false, "the device reports other firmware",
     "it took every block and the start, yet runs something else: writing the same image the same way "
     "again would not tell more"},
    {TRY_INTERRUPTED, false, "interrupted", "Ctrl+C ends the whole command with 7"},
    {TRY_UNKNOWN, false, "an unknown failure", "what the table does not know is not tried again"},
};

// Compares the end of text with each status's own wording, so the model name in front need not be
// known.
unsigned RefusalStatus(const char *text)
{
    // 1 to 8, then any other status's text.
    for (unsigned s = 1; s <= 9; s++) {
        const char *status = StatusText(s);
        const size_t n = strlen(text), m = strlen(status);
        // The length test comes first because n - m is unsigned and would wrap for a text shorter
        // than the status.
        if (n < m || strcmp(text + n - m, status) != 0)
            continue;
        // What stands before the status must be a nonempty prefix and ": ". For "MODEL: TEXT" n is
        // 11 and m is 4, so the colon is looked for at 5 and the blank at 6. Without this a longer
        // sentence that merely ends in the same words would count as a refusal.
        if (n == m || (n > m + 2 && text[n - m - 2] == ':' && text[n - m - 1] == ' '))
            return s;
    }
    return 0;
}

// The cause of one error line of a try that ended with 5 or 6.
static TryCause CauseOfError(const char *line, const TryEnd *end)
{
    // Matched as beginnings, so a message may carry more text after these words.
    static const struct {
        const char *start;
        TryCause cause;
    } texts[] = {
        {"Cannot connect.", TRY_NOT_CONNECTED},
        {"Cannot init communication library.", TRY_NO_LIBRARY},
        {"Communication broken.", TRY_LINK_LOST},
        {"Sending error.", TRY_LINK_LOST},
        {"Receiving error.", TRY_LINK_LOST},
        {"Incorrect format of received message.", TRY_GARBLED},
        {"Device is not responding.", TRY_NOT_RESPONDING},
        {"Unsupported device model.", TRY_UNSUPPORTED},
        {"Unsupported bootloader version.", TRY_UNSUPPORTED},
        {"Device is not ready.", TRY_NOT_READY},
        {"Firmware file error", TRY_IMAGE},
    };
    for (const auto &t : texts)
        if (strncmp(line, t.start, strlen(t.start)) == 0)
            return t.cause == TRY_NOT_CONNECTED && end->libraryMissing ? TRY_NO_LIBRARY : t.cause;
    const unsigned status = RefusalStatus(line);
    if (status == 0)
        return TRY_UNKNOWN;
    // The blocks, and the start that takes what they made.
    const bool block = end->upload && (end->state == UPD_WRITE || end->state == UPD_START);
    // The same status means different things by phase: outside the block writing and the start it
    // is the device's own refusal, and repeating is pointless. A verifying check lands here too,
    // as Verify clears end->upload.
    if (!block)
        return TRY_COMMAND_REFUSED;
    // 4, 8 and the catch-all 9 end the tries; 1, 2, 3, 5, 6 and 7 allow another.
    return status == 4 || status >= 8 ? TRY_IMAGE_MISFIT : TRY_BLOCK_REFUSED;
}

TryCause ClassifyTry(const TryEnd *end)
{
    // Only the two codes that break out of the switch need the error text; the others name their
    // cause alone.
    switch (end->code) {
    case EXIT_OK: return TRY_SUCCEEDED;
    case EXIT_USAGE: return TRY_USAGE;
    case EXIT_IMAGE_REFUSED: return TRY_IMAGE;
    case EXIT_INTERRUPTED: return TRY_INTERRUPTED;
    case EXIT_NOT_VERIFIED: return TRY_NOT_VERIFIED;
    case EXIT_NO_CONNECTION:
    case EXIT_RUN_FAILED: break;
    default: return TRY_UNKNOWN;
    }
    // Stands when the try showed no error at all, so a silent failure is not repeated.
    TryCause first = TRY_UNKNOWN;
    bool any = false;
    for (const char *p = end->errors ? end->errors : ""; *p;) {
        const char *stop = strchr(p, '\n');
        const size_t n = stop ? (size_t)(stop - p) : strlen(p);
        char line[LOG_FORMAT_SIZE];
        // A size of n + 1 leaves room for n characters and the terminator, which stops the copy
        // before the line feed. "Communication broken." followed by another line gives n = 21 and
        // a size of 22.
        CopyText(line, n + 1 < sizeof line ? n + 1 : sizeof line, p);
        const TryCause cause = CauseOfError(line, end);
        // The cause is the index, so the table's rows must stay in TryCause order.
        if (!RetryTable[cause].retry)
            return cause;
        if (!any)
            first = cause;
        any = true;
        // Steps over the line feed if there was one; otherwise p lands on the terminator and the
        // loop ends.
        p += n + (stop ? 1 : 0);
    }
    return first;
}

// The match is exact, and an empty reported value fails even when sent is empty too.
bool FirmwareVerified(const char *sent, const char *reported, char *text, size_t size)
{
    if (!reported[0]) {
        snprintf(text, size, "Firmware not verified: the device reports no firmware, not %s.", sent);
        return false;
    }
    if (strcmp(sent, reported) != 0) {
        snprintf(text, size, "Firmware not verified: the device reports %s, not %s.", reported, sent);
        return false;
    }
    snprintf(text, size, "Firmware verified: %s", reported);
    return true;
}

bool AppendTryOptions(char *line, size_t size, const ConsoleCommand *command)
{
    char count[8];
    snprintf(count, sizeof count, "%d", command->retries);
    // Negative retries mean no --retry was given, while 0 is still passed on. On false, line may
    // already hold some of the options.
    return (command->retries < 0 || (AppendArgument(line, size, "", "--retry") && AppendArgument(line, size, "", count))) &&
           (!command->verify || AppendArgument(line, size, "", "--verify"));
}

// The same size as the seat's kept values, so copying one here does not shorten it and spoil the
// comparison.
enum { RESULT_TEXT_SIZE = 128 };

// The seat starts over for another run of the command: the device asked
// for, no errors, no results.
static void StartOver(void)
{
    // Must precede the reset, which blanks the progress text without writing it; output to a file
    // would lose its last progress line.
    ConsoleEndProgress();
    ResetConsoleSeat();
    ConsoleSetDevice(DeviceId);
}

// --verify, after an upload that succeeded: a check of the device, and its
// "Old firmware:" held against the upload's "New firmware:". A check that
// fails ends the try with its own code, which the table reads as any other.
static int Verify(const TryHooks *hooks, TryEnd *end)
{
    char sent[RESULT_TEXT_SIZE];
    // Copied because StartOver drops the results and the check then reuses their storage.
    CopyText(sent, sizeof sent, ConsoleResultValue("New firmware:"));
    StartOver();
    static const char notice[] = "Verifying the upload with a check of the device.";
    LogPrintf("%s\n", notice);
    ConsoleLine(CONSOLE_ERR, notice);
    end->upload = false;
    // If this check fails for a cause worth repeating, the next try uploads again and does not
    // merely check.
    const int code = hooks->run(false);
    if (code != EXIT_OK)
        return code;
    const char *reported = ConsoleResultValue("Old firmware:");
    char text[2 * RESULT_TEXT_SIZE + 80];
    const bool verified = FirmwareVerified(sent, reported, text, sizeof text);
    if (ConsoleIo.json) {
        JsonLine line;
        ConsoleJsonBegin(&line, "verify", ConsoleDevice());
        JsonString(&line, "expected", sent);
        JsonString(&line, "reported", reported[0] ? reported : nullptr);
        JsonBool(&line, "verified", verified);
        ConsoleJson(&line);
    }
    if (!verified) {
        // The leading "!" makes ReportPrintf show an error box.
        ReportPrintf("!%s\n", text);
        return EXIT_NOT_VERIFIED;
    }
    // Logged directly, since ReportPrintf would show a text that matches no label as an "Info"
    // box.
    LogPrintf("%s\n", text);
    if (!ConsoleIo.json)
        ConsoleLine(CONSOLE_OUT, text);
    return EXIT_OK;
}

static int RunTry(const ConsoleCommand *command, const TryHooks *hooks, TryEnd *end)
{
    const bool upload = command->kind == CONSOLE_UPLOAD;
    end->upload = upload;
    int code = hooks->run(upload);
    if (code == EXIT_OK && upload && command->verify)
        code = Verify(hooks, end);
    end->code = code;
    end->state = *hooks->state;
    // Points into the seat's own buffer, so it holds this try's errors only until the next
    // StartOver.
    end->errors = ConsoleErrorText();
    end->libraryMissing = code == EXIT_NO_CONNECTION && hooks->libraryMissing();
    return code;
}

int RunTries(const ConsoleCommand *command, const TryHooks *hooks)
{
    // The first run is not a retry: retries of 2 gives 3 tries, and 0 or a negative value gives 1.
    const int tries = command->retries > 0 ? command->retries + 1 : 1;
    const RetryRow *last = nullptr;
    for (int n = 1;; n++) {
        if (command->retries >= 0)
            ConsoleIo.tryNumber = n;
        if (n > 1) {
            // Clears the previous try's errors, which would otherwise be classified again with the
            // new ones. By now last is set, as the loop comes round only after a classified
            // failure.
            StartOver();
            char line[160];
            snprintf(line, sizeof line, "Try %d of %d (after: %s).", n, tries, last->what);
            LogDateLine();
            LogPrintf("%s\n", line);
            ConsoleLine(CONSOLE_ERR, line);
        }
        TryEnd end;
        const int code = RunTry(command, hooks, &end);
        // The last try allowed returns here unclassified, so no "Not tried again" line follows it.
        if (code == EXIT_OK || code == EXIT_INTERRUPTED || n == tries)
            return code;
        last = &RetryTable[ClassifyTry(&end)];
        if (!last->retry) {
            char line[400];
            snprintf(line, sizeof line, "Not tried again (%s): %s.", last->what, last->why);
            LogPrintf("%s\n", line);
            ConsoleLine(CONSOLE_ERR, line);
            return code;
        }
        if (!hooks->wait(RETRY_PAUSE_MS))
            return hooks->interrupted();
    }
}
