// A real main window under Wine: every control of the table is created with
// its class, style and id, so that the reports go through real EDIT and
// progress controls.
#include "support.h"
#include "app/controls.h"
#include "app/window/window.h"
#include "core/state.h"
#include "platform/platform.h"
#include "core/seat.h"
#include "tests/support/divert_boxes.h"

#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

// Builds a real window whose child controls come from ControlTable, then reads and writes them by
// control id. UiOpen has to run first, since the other helpers work through MainWindow, and
// UiClose destroys the windows and clears the handles. Notice holds the popup's handle apart from
// SearchNotice, so a window left behind after SearchNotice was cleared still counts as shown.
static HWND Notice;

void UiOpen(void)
{
    static bool registered;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // Once per process: registering the same class name again would fail.
    if (!registered) {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = instance;
        wc.lpszClassName = "PlinsorTestMain";
        ASSERT_NE(0, RegisterClassA(&wc));
        registered = true;
    }
    Boxes.clear();
    DivertBoxes(RecordBox);
    HWND main = CreateWindowExA(0, "PlinsorTestMain", "test", WS_OVERLAPPEDWINDOW, 0, 0, 500, 600, nullptr,
                                nullptr, instance, nullptr);
    ASSERT_NE(nullptr, main);
    // A row with id 0 ends the table.
    for (const ControlRow *row = ControlTable; row->id != 0; row++) {
        // For a child window the menu argument carries the control id, which the dialog item calls
        // look up.
        HWND child = CreateWindowExA(0, row->className, row->text, WS_CHILD | WS_VISIBLE | row->style, row->x * 7,
                                     row->y * 8, row->width * 7, row->height * 8, main,
                                     (HMENU)(INT_PTR)row->id, instance, nullptr);
        ASSERT_NE(nullptr, child) << "control " << row->id << " of class " << row->className;
    }
    MainWindow = main;
    SearchNotice = nullptr;
    Notice = nullptr;
}

void UiClose(void)
{
    if (MainWindow)
        DestroyWindow((HWND)MainWindow);
    // The main window owns the popup and destroys it with itself, so the handle may already be
    // dead here.
    if (Notice && IsWindow(Notice))
        DestroyWindow(Notice);
    MainWindow = nullptr;
    SearchNotice = nullptr;
    Notice = nullptr;
    DivertBoxes(nullptr);
}

std::string UiField(int id)
{
    char text[512];
    UINT n = GetDlgItemTextA((HWND)MainWindow, id, text, sizeof text);
    return std::string(text, n);
}

void UiSetField(int id, const char *text) { SetDlgItemTextA((HWND)MainWindow, id, text); }

int UiProgress(void) { return (int)SendDlgItemMessageA((HWND)MainWindow, ID_PROGRESS, PBM_GETPOS, 0, 0); }

void UiShowNotice(void)
{
    Notice = CreateWindowExA(0, "STATIC", "Searching", WS_POPUP, 0, 0, 100, 20, (HWND)MainWindow, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    SearchNotice = Notice;
}

bool UiNoticeShown(void) { return SearchNotice != nullptr || (Notice && IsWindow(Notice)); }
