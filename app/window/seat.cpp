// The window's seat: boxes owned by the main window, the result fields and
// the progress bar as its controls, the search notice as its own window.
#include "app/window/seat.h"
#include "app/controls.h"
#include "core/seat.h"

#include <windows.h>
#include <commctrl.h>

HWND MainWindow;
HWND SearchNotice;

// The bar repaints itself before PBM_SETPOS returns, and under Wine that
// takes longer than the rest of the pass (about 2.5 ms). The acknowledgement
// of a block moves the bar and writes the next block in the same pass, so
// during a pass the new position waits until the pass is over: the next
// block is on the line first, and the repaint overlaps its time there. The
// user sees the same bar either way; whatever else the seat shows takes the
// waiting position along first, so the order on the screen is kept.
static bool progressHeld;
static int progressWaiting = -1; // -1: nothing waits

static void SetWaitingProgress(void)
{
    if (progressWaiting < 0)
        return;
    const int position = progressWaiting;
    progressWaiting = -1;
    if (MainWindow)
        SendDlgItemMessageA(MainWindow, ID_PROGRESS, PBM_SETPOS, (WPARAM)position, 0);
}

void HoldProgress(bool hold)
{
    progressHeld = hold;
    if (!hold)
        SetWaitingProgress();
}

static int WindowMessageBox(const char *text, const char *caption, unsigned type)
{
    SetWaitingProgress();
    return MessageBoxA(MainWindow, text, caption, type);
}

static void SetFieldText(int id, const char *text)
{
    SetWaitingProgress();
    if (MainWindow)
        SetDlgItemTextA(MainWindow, id, text);
}

// The value goes into the edit field beside its label.
static void WindowShowResult(const char *label, const char *value)
{
    if (const ControlRow *row = ResultLabel(label))
        SetFieldText(row[1].id, value);
}

static void WindowSetProgress(int position, unsigned, unsigned)
{
    progressWaiting = position;
    if (!progressHeld)
        SetWaitingProgress();
}

static void WindowClearResults(void)
{
    if (!MainWindow)
        return;
    for (int id : ResultFieldIds)
        SetFieldText(id, "");
    WindowSetProgress(0, 0, 0);
}

static void WindowCloseSearchNotice(void)
{
    SetWaitingProgress();
    if (SearchNotice) {
        HWND notice = SearchNotice;
        SearchNotice = nullptr;
        DestroyWindow(notice);
    }
}

const UserSeat WindowSeat = {
    WindowMessageBox,        // messageBox
    WindowShowResult,        // showResult
    WindowClearResults,      // clearResults
    WindowSetProgress,       // setProgress
    WindowCloseSearchNotice, // closeSearchNotice
    nullptr,                 // showSuccess: an information box
};
