// Start-up, the message loop that also drives a run, and shutdown.
#include "app/args.h"
#include "app/report.h"
#include "app/seat_win32.h"
#include "app/startup.h"
#include "app/window.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/state.h"
#include "link/link.h"
#include "platform/library.h"
#include "protocol/image.h"
#include "protocol/machine.h"
#include "core/seat.h"

#include <windows.h>
#include <commctrl.h>
#include <string.h>

// Sleep(1) lasts a whole timer tick (15.6 ms by default) unless the timer
// resolution is raised, so the 1 ms poll of a run raises it to 1 ms for the
// run's length. winmm is no known system DLL: it is loaded by full path from
// the system folder, never found by the search order. Both functions or
// neither.
struct TimerApi {
    UINT(WINAPI *timeBeginPeriod)(UINT period);
    UINT(WINAPI *timeEndPeriod)(UINT period);
};
#define TIMER_SLOTS(X) X(timeBeginPeriod) X(timeEndPeriod)
static const char *const TimerNames[] = {TIMER_SLOTS(PROC_NAME)};
static_assert(sizeof(TimerApi) == 2 * sizeof(void (*)(void)), "one slot per name in TimerNames");
#define TIMER_AT(slot) offsetof(TimerApi, slot),
static_assert(ProcSlotsInOrder({TIMER_SLOTS(TIMER_AT)}), "TIMER_SLOTS in the order of TimerApi");
#undef TIMER_AT

static TimerApi Timer;
static bool timerRaised;

static void LoadTimerApi(void)
{
    HMODULE winmm = LoadSystemLibrary("winmm.dll");
    if (winmm && !FillProcTable(winmm, TimerNames, Timer, MISS_GO_ON))
        Timer = TimerApi{};
}

static void RaiseTimerResolution(bool on)
{
    if (on == timerRaised || !Timer.timeBeginPeriod)
        return;
    if (on)
        Timer.timeBeginPeriod(1);
    else
        Timer.timeEndPeriod(1);
    timerRaised = on;
}

static int QueryOsVersionCode(void)
{
    // The extended structure first; systems before NT 4 SP6 only know the
    // basic one. Without a supported-OS list in the manifest, Windows 8.1 and
    // later answer 6.2 here.
    OSVERSIONINFOEXA ex;
    static_assert(sizeof ex == 156 && sizeof(OSVERSIONINFOA) == 148, "version structure sizes");
    memset(&ex, 0, sizeof ex);
    ex.dwOSVersionInfoSize = sizeof ex;
    OSVERSIONINFOA *v = (OSVERSIONINFOA *)&ex;
    if (!GetVersionExA(v)) {
        memset(&ex, 0, sizeof ex);
        v->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!GetVersionExA(v))
            return ClassifyOsVersion(false, 0, 0, 0, nullptr);
    }
    v->szCSDVersion[sizeof v->szCSDVersion - 1] = 0;
    return ClassifyOsVersion(true, v->dwPlatformId, v->dwMajorVersion, v->dwMinorVersion, v->szCSDVersion);
}

static void EndOfRun(void)
{
    CloseLink();
    CloseFirmware();
    if (RunFlags & RUN_SUCCEEDED)
        SeatMessageBox("Firmware updated succesfully.", "Info", SEAT_MB_ICONINFORMATION);
    EnableRunControls();
    RunFlags = 0;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int showCommand)
{
    // Before anything is loaded at run time: the current folder is where
    // users keep images and settings, not where libraries come from.
    HardenDllSearch();
    LoadTimerApi();
    UseSeat(&WindowSeat); // every report from here on reaches the window's seat

    MeasureUiFont();
    CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);

    // The program's own path. XP leaves a cut result unterminated, and a cut
    // path names the wrong folder: then there is none, and the files beside
    // the program are looked for in the current folder.
    char programPath[ARG_STORAGE];
    DWORD n = GetModuleFileNameA(nullptr, programPath, sizeof programPath);
    if (n == 0 || n >= ARG_STORAGE - 1)
        programPath[0] = 0;
    else
        programPath[n] = 0;
    TokenizeCommandLine(programPath, commandLine ? commandLine : "");

    OpenLog(ArgVector[0]);
    LogPrintf("\nPLINSOR ver. 5.7\n");

    OsVersionCode = QueryOsVersionCode();
    if (OsVersionRefused(OsVersionCode)) {
        ReportPrintf("!Unsupported operating system. Supported systems are Microsoft Windows XP/Vista/7/8/10/11.\n");
        CloseLog();
        return 1;
    }

    PathBesideProgram(ArgVector[0], "plinsor.htm", HelpPath);
    if (ArgCount <= 1) {
        int count = ReadConfig();
        ArgCount = count > 1 ? count : 1;
    }
    if (ArgCount > 1)
        ApplyOptions();

    // XP has no progress bar class until the common controls register it.
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&icc);

    if (!CreateMainWindow(showCommand)) {
        // Without a window nothing could end the loop.
        CloseLog();
        return 0;
    }

    MSG msg;
    msg.wParam = 0;
    for (;;) {
        RaiseTimerResolution((RunFlags & RUN_ACTIVE) != 0);
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            DispatchWindowMessage(&msg);
        } else {
            Sleep((RunFlags & RUN_ACTIVE) ? 1 : 5);
        }
        if ((RunFlags & RUN_ACTIVE) && !PollComm()) {
            RunFlags &= ~RUN_ACTIVE;
            RaiseTimerResolution(false);
            EndOfRun();
        }
    }

    RaiseTimerResolution(false);
    CloseLink();
    CloseFirmware();
    LogPrintf("\n");
    CloseLog();
    return (int)msg.wParam;
}
