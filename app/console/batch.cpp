// --all: one child loader per listed device. The children share the
// console, so a Ctrl+C reaches each of them as it reaches the parent; each
// closes its link and log and ends with 7. Their standard output and error
// come through pipes that the parent polls; what they write is passed on a
// whole line at a time, so that no two children's lines mix within a line.
#include "app/console/batch.h"

#include "app/console/json.h"
#include "app/console/retry.h"
#include "app/console/seat.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "link/listing.h"
#include "link/usb.h"
#include "platform/platform.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

enum { BATCH_MAX = 64, PIPE_LINE = 8192, CHILD_LINE = 2048 };

namespace {

// One of a child's two streams, and the part of a line it has sent so far.
struct Stream {
    HANDLE pipe;
    bool open;
    char pending[PIPE_LINE];
    size_t length;
};

struct Child {
    LinkListing device;
    HANDLE process;
    bool running;
    DWORD code;
    Stream out, err; // out goes to CONSOLE_OUT, err to CONSOLE_ERR
    char lastError[CONSOLE_ERROR_SIZE]; // the last line it wrote on standard error, "" for none
};

struct Batch {
    Child children[BATCH_MAX];
    int count;
    bool tooMany;
};

} // namespace

static Batch batch;

static void CollectDevice(void *context, const LinkListing *device)
{
    Batch &b = *(Batch *)context;
    if (b.count == BATCH_MAX) {
        b.tooMany = true;
        return;
    }
    Child &c = b.children[b.count++];
    memset(&c, 0, sizeof c);
    c.device = *device;
}

// One line of a child, as the batch passes it on; the last one on standard
// error is kept for the batch's outcome.
static void PassLine(Child &c, int stream, const char *text, size_t length)
{
    char line[PIPE_LINE + TRANSCEIVER_ID_SIZE + 8];
    ConsoleWrite(stream, line, BatchLine(line, sizeof line, c.device.id, ConsoleIo.json, stream, text, length));
    if (stream != CONSOLE_ERR)
        return;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    if (length >= sizeof c.lastError)
        length = sizeof c.lastError - 1;
    memcpy(c.lastError, text, length);
    c.lastError[length] = 0;
}

// Reads what the pipe holds, without waiting, and passes on every line
// that is complete; false once the pipe is closed and drained.
static bool Pump(Child &c, Stream &s, int stream)
{
    if (!s.open)
        return false;
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(s.pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
            s.open = false; // the child's end is closed and nothing is left
            break;
        }
        if (waiting == 0)
            return true;
        DWORD room = (DWORD)(sizeof s.pending - s.length);
        DWORD got = 0;
        if (!ReadFile(s.pipe, s.pending + s.length, waiting < room ? waiting : room, &got, nullptr) || got == 0) {
            s.open = false;
            break;
        }
        s.length += got;
        size_t start = 0;
        for (size_t i = 0; i < s.length; i++) {
            if (s.pending[i] == '\n') {
                PassLine(c, stream, s.pending + start, i + 1 - start);
                start = i + 1;
            }
        }
        if (start == 0 && s.length == sizeof s.pending) {
            PassLine(c, stream, s.pending, s.length); // a line longer than any the loader writes
            start = s.length;
        }
        memmove(s.pending, s.pending + start, s.length - start);
        s.length -= start;
    }
    if (s.length)
        PassLine(c, stream, s.pending, s.length);
    s.length = 0;
    CloseHandle(s.pipe);
    s.pipe = nullptr;
    return false;
}

// A pipe whose write end the child inherits; the read end stays here.
static bool MakePipe(HANDLE *read, HANDLE *write)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read, write, &inherit, 0))
        return false;
    SetHandleInformation(*read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// The child's command line: the program, the command, its image, the link,
// the device, its log, and --json, --retry N and --verify when given: each
// loader makes its own tries.
static bool ChildLine(char *line, size_t size, const ConsoleCommand *command, const Child &c, const char *logBase)
{
    line[0] = 0;
    if (!AppendArgument(line, size, "", ArgVector[0]))
        return false;
    memmove(line, line + 1, strlen(line)); // no blank before the program
    const bool upload = command->kind == CONSOLE_UPLOAD;
    if (!AppendArgument(line, size, "", upload ? "upload" : "check"))
        return false;
    if (upload && !AppendArgument(line, size, "", command->options[0]))
        return false;
    char log[MAX_PATH];
    DeviceLogPath(log, sizeof log, logBase, c.device.id);
    return AppendArgument(line, size, "L=", LinkShortNames[c.device.link]) &&
           AppendArgument(line, size, "A=", c.device.id) && AppendArgument(line, size, "", "--log") &&
           AppendArgument(line, size, "", log) && (!ConsoleIo.json || AppendArgument(line, size, "", "--json")) &&
           AppendTryOptions(line, size, command);
}

static bool StartChild(const ConsoleCommand *command, Child &c, const char *logBase)
{
    char line[CHILD_LINE];
    if (!ChildLine(line, sizeof line, command, c, logBase))
        return false;
    HANDLE outWrite = nullptr, errWrite = nullptr;
    if (!MakePipe(&c.out.pipe, &outWrite))
        return false;
    if (!MakePipe(&c.err.pipe, &errWrite)) {
        CloseHandle(c.out.pipe);
        CloseHandle(outWrite);
        return false;
    }
    STARTUPINFOA start;
    memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = outWrite;
    start.hStdError = errWrite;
    PROCESS_INFORMATION info;
    const BOOL started = CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &info);
    // The child holds its own copies now; the next child must not get these.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        CloseHandle(c.out.pipe);
        CloseHandle(c.err.pipe);
        return false;
    }
    CloseHandle(info.hThread);
    c.process = info.hProcess;
    c.running = true;
    c.out.open = c.err.open = true;
    LogPrintf("Started for %s: %s\n", c.device.id, line);
    return true;
}

// Where the children's logs go: beside the parent's log, the one given,
// or the shared one (which the parent may not have got).
static void LogBase(char *base, size_t size, const ConsoleCommand *command)
{
    if (LogPath[0]) {
        CopyText(base, size, LogPath);
    } else if (command->logPath) {
        CopyText(base, size, command->logPath);
    } else {
        char shared[SHARED_LOG_PATH_SIZE];
        CopyText(base, size, SharedLogPath(shared) ? shared : "upgrade.log");
    }
}

// A device whose loader is not started: why, on standard error, and its
// code.
static void NotStarted(Child &c, unsigned long code)
{
    char why[TRANSCEIVER_ID_SIZE + CONSOLE_ERROR_SIZE + 8];
    snprintf(why, sizeof why, "%s: %s", c.device.id, c.lastError);
    ConsoleLine(CONSOLE_ERR, why);
    c.code = code;
}

// The device's summary; for a device that failed, what failed is kept for
// the batch's outcome too.
static void Summary(const Child &c)
{
    char text[TRANSCEIVER_ID_SIZE + 80];
    DeviceOutcome(text, sizeof text, c.device.id, ExitCodeMeaning(c.code), c.code);
    if (ConsoleIo.json) {
        JsonLine line;
        JsonBegin(&line, "summary", c.device.id);
        JsonNumber(&line, "exit", (long)c.code);
        JsonString(&line, "text", ExitCodeMeaning(c.code));
        ConsoleJson(&line);
    } else {
        ConsoleLine(CONSOLE_OUT, text);
    }
    LogPrintf("%s\n", text);
    if (c.code != EXIT_OK) {
        char failed[TRANSCEIVER_ID_SIZE + CONSOLE_ERROR_SIZE + 32];
        DeviceOutcome(failed, sizeof failed, c.device.id, c.lastError[0] ? c.lastError : ExitCodeMeaning(c.code), c.code);
        ConsoleNoteError(failed);
    }
}

int RunBatch(const ConsoleCommand *command, bool (*interrupted)(void))
{
    if (SelectedLinkType == LINK_IRDA) {
        return ConsoleUsageError("--all needs a link whose devices have an id: usb, bt or ble.");
    }
    memset(&batch, 0, sizeof batch);
    const int listed = ListLinkDevices(SelectedLinkType, CollectDevice, &batch);
    if (listed != LIST_OK || batch.count == 0) {
        const char *why = listed != LIST_OK ? ListFailureText(SelectedLinkType, listed) : "No device found.";
        ConsoleNoteError(why);
        ConsoleLine(CONSOLE_ERR, why);
        return EXIT_NO_CONNECTION;
    }
    if (batch.tooMany) {
        char why[80];
        snprintf(why, sizeof why, "More than %d devices: the first %d are taken.", BATCH_MAX, BATCH_MAX);
        ConsoleLine(CONSOLE_ERR, why);
    }
    char logBase[MAX_PATH];
    LogBase(logBase, sizeof logBase, command);

    for (int i = 0; i < batch.count; i++) {
        Child &c = batch.children[i];
        if (ConsoleIo.json) {
            JsonLine line;
            JsonBegin(&line, "device", c.device.id);
            JsonString(&line, "link", LinkShortNames[c.device.link]);
            JsonString(&line, "name", c.device.name);
            if (c.device.link == LINK_USB)
                JsonBool(&line, "in_use", c.device.inUse);
            ConsoleJson(&line);
        }
        if (interrupted()) {
            c.code = EXIT_INTERRUPTED;
            continue;
        }
        // A= names a transceiver by its serial number only when that has
        // 8 characters; another would be taken for a description.
        if (!BatchCanName(c.device.link, c.device.id)) {
            snprintf(c.lastError, sizeof c.lastError, "A serial number of other than %d characters cannot be chosen by A=.",
                     (int)USB_SERIAL_ID_LENGTH);
            NotStarted(c, EXIT_NO_CONNECTION);
            continue;
        }
        if (!StartChild(command, c, logBase)) {
            snprintf(c.lastError, sizeof c.lastError, "The loader cannot be started for it (error %lu).",
                     (unsigned long)GetLastError());
            NotStarted(c, 1); // the loader itself failed
        }
    }

    // Until every child has ended and its pipes are drained.
    for (;;) {
        bool busy = false;
        for (int i = 0; i < batch.count; i++) {
            Child &c = batch.children[i];
            if (!c.running)
                continue;
            const bool ended = WaitForSingleObject(c.process, 0) == WAIT_OBJECT_0;
            const bool outOpen = Pump(c, c.out, CONSOLE_OUT);
            const bool errOpen = Pump(c, c.err, CONSOLE_ERR);
            if (ended && !outOpen && !errOpen) {
                DWORD status = 0;
                GetExitCodeProcess(c.process, &status);
                c.code = ChildExitCode(status);
                CloseHandle(c.process);
                c.running = false;
                continue;
            }
            busy = true;
        }
        if (!busy)
            break;
        Sleep(5);
    }

    unsigned long worst = EXIT_OK;
    for (int i = 0; i < batch.count; i++) {
        Summary(batch.children[i]);
        worst = WorseExitCode(worst, batch.children[i].code);
    }
    return (int)worst;
}
