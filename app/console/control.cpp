/*
 * Latches console events into one atomic flag, set on the system's thread and polled by the run.
 */
#include "app/console/control.h"

#include <atomic>

static std::atomic<bool> interruptRequested;

bool OnConsoleEvent(unsigned long event, void (*hold)(void))
{
    // Stored before hold, which does not return; otherwise the run would never see the stop.
    interruptRequested.store(true);
    if (event == CONSOLE_CTRL_CLOSE || event == CONSOLE_CTRL_LOGOFF || event == CONSOLE_CTRL_SHUTDOWN)
        hold();
    return true;
}

bool ConsoleInterrupted(void) { return interruptRequested.load(); }

void ResetConsoleInterrupt(void) { interruptRequested.store(false); }
