// The main window, its commands, and the Bluetooth search notice.
#pragma once
#include <windows.h>
#include "app/window/layout.h"
#include "app/window/seat.h" // MainWindow, SearchNotice

extern HFONT UiFont;     // font of every control and of the search notice
extern int AvgCharWidth; // layout units in pixels, measured once at start-up
extern int LineHeight;
extern int StartPending; // 1 while Check or Upload pumps messages before opening the link

void MeasureUiFont(void);
HWND CreateMainWindow(int showCommand); // null when the class or window can't be made
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void CreateControls(HWND window, const CREATESTRUCTA *creation);

void ReadWindowFields(void);
void ReadLinkCombo(void);
HWND ShowSearchNotice(void);
LRESULT CALLBACK SearchNoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Handles the messages already queued; a quit request stays queued.
void PumpPending(void);

// Enables the buttons, and the link list and device field as the state
// allows: after a run and after a start that failed.
void EnableRunControls(void);
// The dialog-keyboard filter and dispatch of one message, shared by the main
// loop and PumpPending.
void DispatchWindowMessage(MSG *msg);
