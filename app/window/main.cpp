// Start-up, the message loop that also drives a run, and shutdown.
#include "app/args.h"
#include "app/program_win32.h"
#include "app/report.h"
#include "app/run.h"
#include "app/window/seat.h"
#include "app/startup.h"
#include "app/window/window.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/state.h"
#include "platform/library.h"

#include <windows.h>
#include <commctrl.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int showCommand)
{
    // Before anything is loaded at run time: the current folder is where
    // users keep images and settings, not where libraries come from.
    HardenDllSearch();
    LoadTimerApi();
    UseSeat(&WindowSeat); // every report from here on reaches the window's seat

    MeasureUiFont();
    CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);

    char programPath[ARG_STORAGE];
    ReadProgramPath(programPath);
    TokenizeCommandLine(programPath, commandLine ? commandLine : "");

    OpenLog(ArgVector[0]);
    if (!CheckSystem()) {
        CloseLog();
        return 1;
    }

    PathBesideProgram(ArgVector[0], "plinsor.htm", HelpPath);
    if (ArgCount <= 1) {
        int count = ReadConfig();
        ArgCount = count > 1 ? count : 1;
    }
    if (ArgCount > 1)
        ApplyOptions(ArgVector + 1, ArgCount - 1);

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
        if (RunFlags & RUN_ACTIVE) {
            HoldProgress(true); // the bar moves after the pass's write (seat.cpp)
            const bool going = PollRun();
            if (!going)
                RaiseTimerResolution(false);
            HoldProgress(false);
            if (!going) {
                EndRun();
                EnableRunControls();
            }
        }
    }

    EndProgram();
    return (int)msg.wParam;
}
