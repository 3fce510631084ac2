// The window's seat: boxes owned by the main window, the result fields and
// the progress bar as its controls, the search notice as its own window.
#include "app/seat_win32.h"
#include "app/controls.h"
#include "core/seat.h"

#include <windows.h>
#include <commctrl.h>

static int WindowMessageBox(const char *text, const char *caption, unsigned type)
{
    return MessageBoxA((HWND)MainWindow, text, caption, type);
}

static void WindowSetFieldText(int id, const char *text)
{
    if (MainWindow)
        SetDlgItemTextA((HWND)MainWindow, id, text);
}

static void WindowSetProgress(int position)
{
    if (MainWindow)
        SendDlgItemMessageA((HWND)MainWindow, ID_PROGRESS, PBM_SETPOS, (WPARAM)position, 0);
}

static void WindowCloseSearchNotice(void)
{
    if (SearchNotice) {
        HWND notice = (HWND)SearchNotice;
        SearchNotice = nullptr;
        DestroyWindow(notice);
    }
}

const UserSeat WindowSeat = {
    WindowMessageBox,        // messageBox
    WindowSetFieldText,      // setFieldText
    WindowSetProgress,       // setProgress
    WindowCloseSearchNotice, // closeSearchNotice
};
