// plinsorc.exe: the loader's Check and Upload for scripts and production
// lines. The same start-up, run steps, state machine, links and log as the
// window, seated on the console (seat.cpp); what ended the run is the exit
// code (command_line.h). Besides: list, the devices of the links' own
// searches; --all, one loader of its own per listed device (batch.cpp);
// --json, JSON lines on standard output (json.h).
#include "app/console/batch.h"
#include "app/console/command_line.h"
#include "app/console/control.h"
#include "app/console/retry.h"
#include "app/program_win32.h"
#include "app/report.h"
#include "app/run.h"
#include "app/console/seat.h"
#include "app/startup.h"
#include "core/log.h"
#include "core/state.h"
#include "link/d2xx.h"
#include "link/listing.h"
#include "platform/library.h"
#include "protocol/machine.h" // UpdateState

#include <windows.h>
#include <stdio.h>
#include <string.h>

static HANDLE outHandle, errHandle;

// The console's control handler (control.h), on a thread of the system's.
static_assert(CONSOLE_CTRL_C == CTRL_C_EVENT && CONSOLE_CTRL_BREAK == CTRL_BREAK_EVENT &&
                  CONSOLE_CTRL_CLOSE == CTRL_CLOSE_EVENT && CONSOLE_CTRL_LOGOFF == CTRL_LOGOFF_EVENT &&
                  CONSOLE_CTRL_SHUTDOWN == CTRL_SHUTDOWN_EVENT,
              "the system's numbers");
static void HoldForever(void) { Sleep(INFINITE); }

static BOOL WINAPI OnConsoleControl(DWORD event) { return OnConsoleEvent(event, HoldForever) ? TRUE : FALSE; }

static void WriteStream(int stream, const char *text, size_t length)
{
    HANDLE h = stream == CONSOLE_ERR ? errHandle : outHandle;
    DWORD done;
    // A stream that is closed or whose reader has gone takes nothing; the
    // run goes on regardless.
    if (h && h != INVALID_HANDLE_VALUE)
        WriteFile(h, text, (DWORD)length, &done, nullptr);
}

// With --json, the last object: the exit code, and what went wrong. device
// is null for what speaks of no one device (a list).
static int Outcome(int code, const char *device)
{
    if (!ConsoleIo.json)
        return code;
    JsonLine line;
    ConsoleJsonBegin(&line, "outcome", device);
    JsonNumber(&line, "exit", code);
    if (ConsoleIo.tryNumber > 0)
        JsonNumber(&line, "tries", ConsoleIo.tryNumber);
    if (code != EXIT_OK)
        JsonString(&line, "error", ConsoleErrorText()[0] ? ConsoleErrorText() : ExitCodeMeaning((unsigned long)code));
    ConsoleJson(&line);
    return code;
}

// The shared log, or the caller's. A log that cannot be had never stops a
// run: the loader says so and goes on without one.
static void OpenConsoleLog(const char *path)
{
    const int opened = path ? OpenLogAt(path) : OpenLog(ArgVector[0]);
    char line[FIRMWARE_PATH_SIZE + 128];
    line[0] = 0;
    if (path && opened == LOG_IN_USE)
        snprintf(line, sizeof line, "The log %s is in use by another program; going on without a log.", path);
    else if (path && opened != LOG_OPENED)
        snprintf(line, sizeof line, "The log %s cannot be opened; going on without a log.", path);
    else if (opened == LOG_IN_USE)
        snprintf(line, sizeof line, "%s",
                 "The shared log is in use by another program (plinsor.exe or another loader); going on "
                 "without a log. --log FILE keeps one elsewhere.");
    else if (opened == LOG_NO_FOLDER)
        snprintf(line, sizeof line, "%s", "There is no shared log folder (ALLUSERSPROFILE); going on without a log.");
    else if (opened != LOG_OPENED)
        snprintf(line, sizeof line, "%s", "The shared log cannot be opened; going on without a log.");
    if (line[0])
        ConsoleLine(CONSOLE_ERR, line);
}

static int EndInterrupted(void)
{
    ReportPrintf("!Interrupted.\n");
    return EXIT_INTERRUPTED;
}

// The run steps of the window's Check and Upload, then its loop without
// the messages: a poll every millisecond until the run ends or is
// interrupted.
static int RunCommand(bool upload)
{
    if (RunRefused(upload))
        return EXIT_USAGE;
    BeginRun();
    if (NeedsSearchNotice())
        ConsoleLine(CONSOLE_ERR, SearchNoticeText);
    if (ConsoleInterrupted())
        return EndInterrupted();

    switch (OpenRun(upload)) {
    case RUN_STARTED: break;
    case RUN_IMAGE_REFUSED: return EXIT_IMAGE_REFUSED;
    default: return ConsoleInterrupted() ? EndInterrupted() : EXIT_NO_CONNECTION;
    }

    while (RunFlags & RUN_ACTIVE) {
        RaiseTimerResolution(true);
        Sleep(1);
        if (ConsoleInterrupted()) {
            StopRun();
            RaiseTimerResolution(false);
            EndInterrupted();
            EndRun();
            return EXIT_INTERRUPTED;
        }
        if (!PollRun())
            RaiseTimerResolution(false);
    }
    const bool succeeded = (RunFlags & RUN_SUCCEEDED) != 0;
    EndRun();
    return succeeded ? EXIT_OK : EXIT_RUN_FAILED;
}

// ---- --retry ----------------------------------------------------------------

// After "Cannot connect.": whether the link's library is there at all. The
// USB driver's stays loaded once it was; Bluetooth LE's is given back after
// every run, so it is looked for again.
static bool LinkLibraryMissing(void)
{
    if (SelectedLinkType == LINK_USB)
        return !ProcTableFull(D2xx);
    if (SelectedLinkType == LINK_BLE) {
        HMODULE library = LoadSystemLibrary("BluetoothAPIs.dll");
        if (library)
            FreeLibrary(library);
        return !library;
    }
    return false;
}

static bool WaitBetweenTries(unsigned ms)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (ConsoleInterrupted())
            return false;
        Sleep(10);
    }
    return !ConsoleInterrupted();
}

static const TryHooks Tries = {RunCommand, LinkLibraryMissing, WaitBetweenTries, EndInterrupted, &UpdateState};

// ---- list --------------------------------------------------------------------

static void ShowListed(void *, const LinkListing *device)
{
    const char *link = LinkShortNames[device->link];
    if (ConsoleIo.json) {
        JsonLine line;
        JsonBegin(&line, "device", device->id);
        JsonString(&line, "link", link);
        JsonString(&line, "name", device->name);
        if (device->link == LINK_USB)
            JsonBool(&line, "in_use", device->inUse);
        ConsoleJson(&line);
        return;
    }
    char text[TRANSCEIVER_ID_SIZE + LINK_LISTING_NAME_SIZE + 32];
    snprintf(text, sizeof text, "%s %s \"%s\"%s", link, device->id, device->name, device->inUse ? " (in use)" : "");
    ConsoleLine(CONSOLE_OUT, text);
}

// One link's devices; false when the link could not be listed (said on
// standard error).
static bool ListLink(LinkType link)
{
    const int result = ListLinkDevices(link, ShowListed, nullptr);
    if (result == LIST_OK)
        return true;
    const char *why = ListFailureText(link, result);
    ConsoleNoteError(why);
    ConsoleLine(CONSOLE_ERR, why);
    return false;
}

// The devices of the link given, or of every link this Windows offers, in
// the order of the command forms. 0 when a link could be listed (without
// L=, any one of them), else EXIT_NO_CONNECTION. L=ble below Windows 8.1
// never gets here: the options refuse it.
static int RunList(void)
{
    if (LinkFixed)
        return ListLink(SelectedLinkType) ? EXIT_OK : EXIT_NO_CONNECTION;
    static const LinkType order[] = {LINK_USB, LINK_BT, LINK_BLE, LINK_IRDA};
    bool listed = false;
    for (LinkType link : order)
        if (link != LINK_BLE || OsVersionCode >= OS_CODE_BLE_MIN)
            listed = ListLink(link) || listed;
    return listed ? EXIT_OK : EXIT_NO_CONNECTION;
}

int main(void)
{
    // Before anything is loaded at run time, as in the window.
    HardenDllSearch();
    LoadTimerApi();
    outHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    errHandle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    ConsoleIo.write = WriteStream;
    ConsoleIo.outIsConsole = outHandle && outHandle != INVALID_HANDLE_VALUE && GetConsoleMode(outHandle, &mode);
    ConsoleSetDevice(DeviceId);
    UseSeat(&ConsoleSeat);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    static char programPath[ARG_STORAGE];
    static char line[CONSOLE_LINE_SIZE];
    ReadProgramPath(programPath);
    ArgVector[0] = programPath;
    const char *tail = SkipProgramName(GetCommandLineA());
    if (strlen(tail) >= sizeof line)
        return ConsoleUsageError("The command line is too long.");
    CopyText(line, sizeof line, tail);
    ConsoleCommand command;
    if (!ParseConsoleLine(line, &command)) {
        ConsoleIo.json = command.json;
        return Outcome(ConsoleUsageError(command.error), command.kind == CONSOLE_LIST ? nullptr : ConsoleDevice());
    }
    if (command.kind == CONSOLE_HELP) {
        ConsoleWrite(CONSOLE_OUT, ConsoleHelp, strlen(ConsoleHelp));
        return EXIT_OK;
    }
    ConsoleIo.json = command.json;
    ConsoleIo.progressLines = command.progressLines;
    const char *const outcomeDevice = command.kind == CONSOLE_LIST || command.all ? nullptr : ConsoleDevice();

    OpenConsoleLog(command.logPath);
    if (!CheckSystem()) {
        CloseLog();
        return Outcome(EXIT_USAGE, outcomeDevice);
    }
    // What the command line says, as plinsor.exe takes it; whatever it
    // refuses is a usage error here, as nothing can fix it later.
    if (command.optionCount > 0)
        ApplyOptions(command.options, command.optionCount);
    ConsoleSetDevice(DeviceId);
    int result;
    if (ConsoleErrorsShown)
        result = EXIT_USAGE;
    else if (command.kind == CONSOLE_LIST)
        result = RunList();
    else if (command.all)
        result = RunBatch(&command, ConsoleInterrupted);
    else
        result = RunTries(&command, &Tries);
    ConsoleEndProgress();
    EndProgram();
    return Outcome(result, outcomeDevice);
}
