// The seat of plinsor.exe: its main window.
#pragma once
#include <windows.h>
#include "core/seat.h"

extern const UserSeat WindowSeat;

// The windows the seat shows through, set by the window (window.cpp).
extern HWND MainWindow;   // null before the window exists and after it is destroyed
extern HWND SearchNotice; // the Bluetooth search notice while shown, else null

// While held, a new position of the progress bar waits, and is set when the
// hold ends or before any other change the seat makes (a box, a field).
// The main loop holds it over each poll pass of a run: see seat.cpp.
void HoldProgress(bool hold);
