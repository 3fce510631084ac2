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

enum { BATCH_MAX = 64, PIPE_LINE = 8192, CHILD_LINE = 2048, LIVE_LINE = 200 };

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
    bool toStart;                       // its loader is to be started (StartChildren)
    DWORD startError;                   // why it could not be, 0 when it was
    char commandLine[CHILD_LINE];       // the loader's command line
    char progress[64];                  // live: its last progress line, not yet passed on; "" for none
};

struct Batch {
    Child children[BATCH_MAX];
    int count;
    bool tooMany;
    // On a console (and without --json) the loaders' progress is shown live,
    // as one line that the others' lines pass over.
    bool live;
    size_t liveShown; // the length of the live line on the console, 0 when none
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

// The live line taken off the console, and put back with every loader's
// last progress.
static void EraseLive(void)
{
    if (!batch.liveShown)
        return;
    char blank[LIVE_LINE + 2];
    const size_t n = batch.liveShown < (size_t)LIVE_LINE ? batch.liveShown : (size_t)LIVE_LINE;
    blank[0] = '\r';
    memset(blank + 1, ' ', n);
    blank[n + 1] = '\r';
    ConsoleWrite(CONSOLE_OUT, blank, n + 2);
    batch.liveShown = 0;
}

static void DrawLive(void)
{
    if (!batch.live)
        return;
    const char *ids[BATCH_MAX], *states[BATCH_MAX];
    for (int i = 0; i < batch.count; i++) {
        ids[i] = batch.children[i].device.id;
        states[i] = batch.children[i].progress;
    }
    char line[LIVE_LINE];
    line[0] = '\r';
    LiveProgressLine(line + 1, sizeof line - 1, ids, states, batch.count);
    const size_t length = strlen(line + 1);
    EraseLive();
    if (length == 0)
        return;
    ConsoleWrite(CONSOLE_OUT, line, length + 1);
    batch.liveShown = length;
}

// Live: a loader's last progress line passed on as its own line, as the
// loader itself writes it before its next line and at its end.
static void PassProgress(Child &c)
{
    if (!c.progress[0])
        return;
    char line[TRANSCEIVER_ID_SIZE + sizeof c.progress + 8];
    ConsoleWrite(CONSOLE_OUT, line,
                 BatchLine(line, sizeof line, c.device.id, false, CONSOLE_OUT, c.progress, strlen(c.progress)));
    c.progress[0] = 0;
}

// A line of a child kept in to (size bytes): without its end, cut to fit.
static void KeepLine(char *to, size_t size, const char *text, size_t length)
{
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    if (length >= size)
        length = size - 1;
    memcpy(to, text, length);
    to[length] = 0;
}

// One line of a child, as the batch passes it on; the last one on standard
// error is kept for the batch's outcome. Live, a progress line goes to the
// live line instead.
static void PassLine(Child &c, int stream, const char *text, size_t length)
{
    static const char progressStart[] = "Writing block ";
    if (batch.live && stream == CONSOLE_OUT && length >= sizeof progressStart - 1 &&
        memcmp(text, progressStart, sizeof progressStart - 1) == 0) {
        KeepLine(c.progress, sizeof c.progress, text, length);
        DrawLive();
        return;
    }
    EraseLive();
    PassProgress(c);
    char line[PIPE_LINE + TRANSCEIVER_ID_SIZE + 8];
    ConsoleWrite(stream, line, BatchLine(line, sizeof line, c.device.id, ConsoleIo.json, stream, text, length));
    DrawLive();
    if (stream == CONSOLE_ERR)
        KeepLine(c.lastError, sizeof c.lastError, text, length);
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
           (!batch.live || AppendArgument(line, size, "", "--progress-lines")) &&
           AppendTryOptions(line, size, command);
}

static bool StartChild(const ConsoleCommand *command, Child &c, const char *logBase)
{
    char *line = c.commandLine;
    if (!ChildLine(line, sizeof c.commandLine, command, c, logBase))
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
    return true;
}

// The loaders start side by side, a few at a time: under Wine each
// CreateProcess waits for its loader's own start-up (some 20 ms), which,
// one loader after another, would stagger 64 of them by more than a second.
// A loader may then inherit the pipes another thread is starting its
// loader with, for as long as it runs: those pipes end when both have.
enum { STARTERS = 8 };

namespace {
struct Starting {
    const ConsoleCommand *command;
    const char *logBase;
    bool (*interrupted)(void);
    volatile LONG next; // the next child to look at
};
} // namespace

static DWORD WINAPI StartSome(void *context)
{
    Starting &s = *(Starting *)context;
    for (LONG i; (i = InterlockedIncrement(&s.next) - 1) < batch.count;) {
        Child &c = batch.children[i];
        if (!c.toStart)
            continue;
        if (s.interrupted()) { // one not started yet is not started
            c.toStart = false;
            c.code = EXIT_INTERRUPTED;
        } else if (!StartChild(s.command, c, s.logBase)) {
            c.startError = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
        }
    }
    return 0;
}

static void NotStarted(Child &c, unsigned long code);

// Starts every child marked toStart, but after a Ctrl+C, then, in their
// order, logs each loader started and says which could not be.
static void StartChildren(const ConsoleCommand *command, const char *logBase, bool (*interrupted)(void))
{
    Starting s = {command, logBase, interrupted, 0};
    HANDLE threads[STARTERS];
    int count = 0;
    for (; count < STARTERS; count++)
        if (!(threads[count] = CreateThread(nullptr, 0, StartSome, &s, 0, nullptr)))
            break;
    if (count == 0)
        StartSome(&s);
    WaitForMultipleObjects((DWORD)count, threads, TRUE, INFINITE);
    for (int i = 0; i < count; i++)
        CloseHandle(threads[i]);
    for (int i = 0; i < batch.count; i++) {
        Child &c = batch.children[i];
        if (!c.toStart)
            continue;
        if (c.running) {
            LogPrintf("Started for %s: %s\n", c.device.id, c.commandLine);
            continue;
        }
        snprintf(c.lastError, sizeof c.lastError, "The loader cannot be started for it (error %lu).",
                 (unsigned long)c.startError);
        NotStarted(c, 1); // the loader itself failed
    }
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
        const char *what = c.lastError[0] ? c.lastError : ExitCodeMeaning(c.code);
        DeviceOutcome(failed, sizeof failed, c.device.id, what, c.code);
        ConsoleNoteError(failed);
    }
}

int RunBatch(const ConsoleCommand *command, bool (*interrupted)(void))
{
    if (SelectedLinkType == LINK_IRDA) {
        return ConsoleUsageError("--all needs a link whose devices have an id: usb, bt or ble.");
    }
    memset(&batch, 0, sizeof batch);
    batch.live = ConsoleIo.outIsConsole && !ConsoleIo.json;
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
            snprintf(c.lastError, sizeof c.lastError,
                     "A serial number of other than %d characters cannot be chosen by A=.", (int)USB_SERIAL_ID_LENGTH);
            NotStarted(c, EXIT_NO_CONNECTION);
            continue;
        }
        c.toStart = true;
    }
    StartChildren(command, logBase, interrupted);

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
                if (c.progress[0]) {
                    EraseLive();
                    PassProgress(c);
                    DrawLive();
                }
                continue;
            }
            busy = true;
        }
        if (!busy)
            break;
        Sleep(5);
    }

    EraseLive();
    unsigned long worst = EXIT_OK;
    for (int i = 0; i < batch.count; i++) {
        Summary(batch.children[i]);
        worst = WorseExitCode(worst, batch.children[i].code);
    }
    return (int)worst;
}
