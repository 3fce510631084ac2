#include "app/program_win32.h"
#include "app/startup.h"
#include "core/log.h"
#include "core/state.h"
#include "link/link.h"
#include "platform/library.h"
#include "protocol/image.h"

#include <windows.h>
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
PROC_TABLE_CHECKS(TimerApi, TIMER_SLOTS, TimerNames)

static TimerApi Timer;
static bool timerRaised;

bool LoadTimerApi(void)
{
    HMODULE winmm = LoadSystemLibrary("winmm.dll");
    if (winmm && !FillProcTable(winmm, TimerNames, Timer, MISS_GO_ON))
        Timer = TimerApi{};
    return Timer.timeBeginPeriod != nullptr;
}

void RaiseTimerResolution(bool on)
{
    if (on == timerRaised || !Timer.timeBeginPeriod)
        return;
    if (on)
        Timer.timeBeginPeriod(1);
    else
        Timer.timeEndPeriod(1);
    timerRaised = on;
}

void ReadProgramPath(char *path)
{
    // XP leaves a cut result unterminated, and a cut path names the wrong
    // folder.
    DWORD n = GetModuleFileNameA(nullptr, path, ARG_STORAGE);
    if (n == 0 || n >= ARG_STORAGE - 1)
        path[0] = 0;
    else
        path[n] = 0;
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

bool CheckSystem(void)
{
    LogPrintf("\nPLINSOR ver. " PLINSOR_VERSION "\n");
    OsVersionCode = QueryOsVersionCode();
    if (OsVersionRefused(OsVersionCode)) {
        ReportPrintf("!Unsupported operating system. Supported systems are Microsoft Windows XP/Vista/7/8/10/11.\n");
        return false;
    }
    return true;
}

void EndProgram(void)
{
    RaiseTimerResolution(false);
    CloseLink();
    CloseFirmware();
    LogPrintf("\n");
    CloseLog();
}
