// The console's control events (Ctrl+C, Ctrl+Break, the console closed, the
// user logging off, the system shutting down) as the loader takes them: the
// handler asks the run to stop, and the run's loop ends it cleanly.
#pragma once

// The events, as the system numbers them.
enum {
    CONSOLE_CTRL_C = 0, CONSOLE_CTRL_BREAK = 1, CONSOLE_CTRL_CLOSE = 2,
    CONSOLE_CTRL_LOGOFF = 5, CONSOLE_CTRL_SHUTDOWN = 6,
};

// The handler's work, on the thread the system calls it on: the stop asked
// for (ConsoleInterrupted). After a close, log-off or shutdown event the
// system ends the process as soon as the handler returns, before the loop
// could close the link and the log; so hold is called then, which does not
// return: the main thread ends the process itself once it has closed them
// (the system's own time limit, about 5 s, still holds). True: handled,
// and after Ctrl+C and Ctrl+Break the process goes on.
bool OnConsoleEvent(unsigned long event, void (*hold)(void));
// Whether a stop was asked for; read by the run's loop on every pass.
bool ConsoleInterrupted(void);
// No stop asked for (tests).
void ResetConsoleInterrupt(void);
