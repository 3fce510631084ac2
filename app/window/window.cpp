// The main window: a fixed dialog-like window built from ControlTable, the
// Check and Upload commands that start a run, and the small notice shown
// while a Bluetooth device is searched for by name. The commands start a
// run and the main loop (main.cpp) polls and ends it, each through the run
// steps (app/run.h).
#include "app/window/window.h"
#include "app/controls.h"
#include "app/run.h"
#include "core/log.h"
#include "core/seat.h"
#include "core/state.h"
#include "platform/platform.h"

#include <cderr.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <string.h>

HFONT UiFont;
int AvgCharWidth;
int LineHeight;
int StartPending;
static int noticeClassRegistered;
static HWND focusKept; // the control that had the focus when the window was last deactivated
// A kept focus on a button still disabled by a run goes to a stand-in until
// the run's end enables the button again.
static HWND focusStandIn;

static const char MainClassName[] = "WindowsApp";
static const char NoticeClassName[] = "WaitWindows";

// The 344-byte form of the non-client metrics ends with the padded border
// width (Vista and later). The XP headers only know the 340-byte form, and XP
// refuses 344: it then gets the stock GUI font.
struct NonClientMetrics344 {
    NONCLIENTMETRICSA metrics;
    int paddedBorderWidth;
};
static_assert(sizeof(NONCLIENTMETRICSA) == 340, "the XP form of the non-client metrics");
static_assert(sizeof(NonClientMetrics344) == 344, "the non-client metrics with the padded border");

// Lower case without f i j l t, upper case without I J, the digits, 14 signs.
static const char FontSample[] = "abcdeghkmnopqrsuvwxyzABCDEFGHKLMNOPQRSTUVWXYZ1234567890@#$%^&*_+-=<>?";
static_assert(sizeof FontSample - 1 == 69, "69 sample characters");

void MeasureUiFont(void)
{
    NonClientMetrics344 ncm;
    memset(&ncm, 0, sizeof ncm);
    ncm.metrics.cbSize = 344;
    UiFont = nullptr;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 344, &ncm, 0))
        UiFont = CreateFontIndirectA(&ncm.metrics.lfMenuFont);
    if (!UiFont)
        UiFont = (HFONT)GetStockObject(DEFAULT_GUI_FONT);

    HWND desktop = GetDesktopWindow();
    HDC dc = GetDC(desktop);
    SIZE extent = {0, 0};
    if (dc) {
        HGDIOBJ old = SelectObject(dc, UiFont);
        GetTextExtentPoint32A(dc, FontSample, 69, &extent);
        SelectObject(dc, old);
        ReleaseDC(desktop, dc);
    }
    LayoutUnits(extent.cx, extent.cy, &AvgCharWidth, &LineHeight);
}

static void EnableItem(int id, bool on)
{
    if (MainWindow) {
        HWND item = GetDlgItem(MainWindow, id);
        if (item)
            EnableWindow(item, on ? TRUE : FALSE);
    }
}

void EnableRunControls(void)
{
    EnableItem(ID_CHECK, true);
    EnableItem(ID_UPLOAD, true);
    EnableItem(ID_BROWSE, true);
    EnableItem(ID_EXIT, true);
    EnableItem(ID_LINK_TYPE, !LinkFixed);
    EnableItem(ID_DEVICE_ID, SelectedLinkType != LINK_IRDA);
    if (focusStandIn && MainWindow && GetFocus() == focusStandIn && focusKept && IsWindowEnabled(focusKept))
        SetFocus(focusKept);
    focusStandIn = nullptr;
}

static void DisableRunControls(void)
{
    static const int ids[] = {ID_CHECK, ID_UPLOAD, ID_BROWSE, ID_EXIT, ID_LINK_TYPE, ID_DEVICE_ID};
    for (int id : ids)
        EnableItem(id, false);
}

void DispatchWindowMessage(MSG *msg)
{
    // Tab, the arrow keys and the "&" mnemonics move between the controls.
    if (MainWindow && IsDialogMessageA(MainWindow, msg))
        return;
    TranslateMessage(msg);
    DispatchMessageA(msg);
}

void PumpPending(void)
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Leave it for the main loop, which shuts down at its next pass.
            PostQuitMessage((int)msg.wParam);
            return;
        }
        DispatchWindowMessage(&msg);
        Sleep(10);
    }
}

// Both windows: double clicks, the default application icon, the arrow
// cursor, a system colour as background, no menu.
static ATOM RegisterWindowClass(const char *name, WNDPROC proc, int background)
{
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hIcon = LoadIconA(nullptr, (LPCSTR)IDI_APPLICATION);
    wc.hIconSm = LoadIconA(nullptr, (LPCSTR)IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(INT_PTR)(background + 1); // colour index + 1, as classes take it
    wc.lpszClassName = name;
    return RegisterClassExA(&wc);
}

HWND CreateMainWindow(int showCommand)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!RegisterWindowClass(MainClassName, MainWndProc, COLOR_MENU))
        return nullptr;

    int width, height, left, top;
    MainWindowSize(AvgCharWidth, LineHeight, &width, &height);
    RECT desk;
    GetWindowRect(GetDesktopWindow(), &desk);
    CentreOn(desk.left, desk.top, desk.right, desk.bottom, width, height, &left, &top);
    HWND window = CreateWindowExA(WS_EX_CONTROLPARENT, MainClassName, "Tavirelo Firmware Loader " PLINSOR_VERSION,
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, left, top, width,
                                  height, nullptr, nullptr, instance, nullptr);
    MainWindow = window;
    if (!window)
        return nullptr;
    ShowWindow(window, showCommand);
    return window;
}

void CreateControls(HWND window, const CREATESTRUCTA *creation)
{
    for (const ControlRow *row = ControlTable; row->id != 0; row++) {
        PixelRect r = ControlRect(row, AvgCharWidth, LineHeight);
        bool isEdit = strcmp(row->className, "EDIT") == 0;
        HWND control = CreateWindowExA(isEdit ? WS_EX_CLIENTEDGE : 0, row->className, row->text,
                                       row->style | WS_CHILD | WS_VISIBLE, r.left, r.top, r.width, r.height,
                                       window, (HMENU)(INT_PTR)row->id, creation->hInstance, nullptr);
        if (!control)
            continue;
        SendMessageA(control, WM_SETFONT, (WPARAM)UiFont, TRUE);
        bool combo = strcmp(row->className, "COMBOBOX") == 0;
        bool list = strcmp(row->className, "LISTBOX") == 0;
        if ((combo || list) && row->list) {
            UINT add = combo ? CB_ADDSTRING : LB_ADDSTRING;
            for (const char *const *entry = row->list; **entry; entry++)
                SendMessageA(control, add, 0, (LPARAM)*entry);
            SendMessageA(control, combo ? CB_SELECTSTRING : LB_SELECTSTRING, (WPARAM)-1, (LPARAM)row->text);
        }
    }
}

static void SelectLinkEntry(HWND window)
{
    HWND list = GetDlgItem(window, ID_LINK_TYPE);
    // Exact match: "Bluetooth" must not pick "Bluetooth LE" or the reverse.
    LinkType shown = SelectedLinkType < LINK_TYPE_COUNT ? SelectedLinkType : (LinkType)LINK_BT;
    LRESULT index = SendMessageA(list, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)LinkDisplayNames[shown]);
    if (index != CB_ERR)
        SendMessageA(list, CB_SETCURSEL, (WPARAM)index, 0);
}

static void OnCreate(HWND window, const CREATESTRUCTA *creation)
{
    MainWindow = window; // the controls and their texts are reached through it from here on
    CreateControls(window, creation);
    SetDlgItemTextA(window, ID_FIRMWARE_PATH, FirmwarePath);
    SelectLinkEntry(window);
    EnableWindow(GetDlgItem(window, ID_LINK_TYPE), !LinkFixed);
    SetDlgItemTextA(window, ID_DEVICE_ID, DeviceId);
    EnableWindow(GetDlgItem(window, ID_DEVICE_ID), SelectedLinkType != LINK_IRDA);
    focusKept = GetDlgItem(window, ID_UPLOAD);
    SetFocus(focusKept);
}

// The default activation puts the focus on the window itself, which takes
// no keys: keep the control's focus across a message box or a switch to
// another program, as a dialog does.
static bool OnActivate(HWND window, WPARAM wParam)
{
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus))
            focusKept = focus;
        return false;
    }
    if (HIWORD(wParam)) // minimized
        return false;
    HWND target = focusKept && IsWindow(focusKept) && IsChild(window, focusKept) ? focusKept : nullptr;
    focusStandIn = nullptr;
    if (target && !IsWindowEnabled(target))
        target = focusStandIn = GetNextDlgTabItem(window, nullptr, FALSE); // first enabled tab stop
    if (!target)
        return false;
    SetFocus(target);
    return true;
}

void ReadLinkCombo(void)
{
    char text[23];
    if (!MainWindow || !GetDlgItemTextA(MainWindow, ID_LINK_TYPE, text, sizeof text))
        return;
    for (LinkType t = 0; t < LINK_TYPE_COUNT; t++)
        if (strcmp(text, LinkDisplayNames[t]) == 0) {
            SelectedLinkType = t;
            return;
        }
}

void ReadWindowFields(void)
{
    if (!MainWindow)
        return;
    // Fields are read with the full room of the state they fill, so that a
    // value of maximum length given on the command line survives a run.
    GetDlgItemTextA(MainWindow, ID_FIRMWARE_PATH, FirmwarePath, sizeof FirmwarePath);
    ReadLinkCombo();
    if (SelectedLinkType == LINK_IRDA)
        return;
    GetDlgItemTextA(MainWindow, ID_DEVICE_ID, DeviceId, sizeof DeviceId);
    if (!DeviceId[0]) {
        CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
        SetDlgItemTextA(MainWindow, ID_DEVICE_ID, DeviceId);
    }
}

LRESULT CALLBACK SearchNoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY && SearchNotice == window)
        SearchNotice = nullptr;
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND ShowSearchNotice(void)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!noticeClassRegistered) {
        if (!RegisterWindowClass(NoticeClassName, SearchNoticeProc, COLOR_WINDOW))
            return nullptr;
        noticeClassRegistered = 1;
    }
    int width = 44 * AvgCharWidth, height = 8 * LineHeight, left, top;
    RECT desk;
    GetWindowRect(GetDesktopWindow(), &desk);
    CentreOn(desk.left, desk.top, desk.right, desk.bottom, width, height, &left, &top);
    // A caption only: no system menu, so the user can't close it.
    HWND notice = CreateWindowExA(0, NoticeClassName, "Please wait", WS_CAPTION, left, top, width, height,
                                  MainWindow, nullptr, instance, nullptr);
    if (!notice)
        return nullptr;
    SearchNotice = notice;
    ShowWindow(notice, SW_SHOW);
    UpdateWindow(notice); // paint the background now, so it can't cover the text later
    // Drawn once: the thread blocks in the search right after this.
    HDC dc = GetWindowDC(notice);
    if (dc) {
        HGDIOBJ old = SelectObject(dc, UiFont);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetTextAlign(dc, TA_CENTER | TA_TOP);
        TextOutA(dc, width / 2, height / 2, SearchNoticeText, (int)strlen(SearchNoticeText));
        SelectObject(dc, old);
        ReleaseDC(notice, dc);
    }
    PumpPending();
    // The pump may have closed it, with the main window.
    return IsWindow(notice) && SearchNotice == notice ? notice : nullptr;
}

static void Browse(HWND window)
{
    char name[256];
    GetDlgItemTextA(window, ID_FIRMWARE_PATH, name, sizeof name);
    OPENFILENAMEA ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof(OPENFILENAMEA);
    ofn.hwndOwner = window;
    ofn.lpstrFilter = "Binary files\0*.bin\0";
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.lpstrTitle = "Firmware file";
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameA(&ofn)) {
        // A field text that is no valid file name ("a<b") makes the dialog
        // fail before it opens: open it once more without an initial name.
        if (CommDlgExtendedError() != FNERR_INVALIDFILENAME)
            return;
        name[0] = 0;
        if (!GetOpenFileNameA(&ofn))
            return;
    }
    char dir[256];
    PlatCurrentDir(dir, sizeof dir); // empty when it does not fit
    MakeRelativePath(name, dir);
    SetDlgItemTextA(window, ID_FIRMWARE_PATH, name);
}

// Check (no image) and Upload (image): the run's steps up to its first
// command; the main loop polls it from there (main.cpp).
static void StartRun(bool upload)
{
    if (StartPending || (RunFlags & RUN_ACTIVE))
        return;
    ReadWindowFields();
    if (RunRefused(upload))
        return;
    DisableRunControls();
    BeginRun();

    StartPending = 1;
    PumpPending(); // repaint the disabled controls before the thread blocks
    if (NeedsSearchNotice() && MainWindow)
        ShowSearchNotice();
    StartPending = 0;
    // A close request handled by the pump has destroyed the window; nothing
    // is open yet, and the queued quit request ends the program.
    if (!MainWindow) {
        SeatCloseSearchNotice();
        return;
    }

    if (OpenRun(upload) != RUN_STARTED)
        EnableRunControls();
}

static void Help(HWND window)
{
    // Shown normally: an application that honours the show state would
    // otherwise start with no visible window.
    INT_PTR result = (INT_PTR)ShellExecuteA(window, "open", HelpPath, nullptr, nullptr, SW_SHOWNORMAL);
    if (result <= 32)
        SeatMessageBox(HelpErrorText(result), "Error", SEAT_MB_ICONERROR);
}

static void CloseRequest(HWND window)
{
    if (RunFlags & RUN_ACTIVE) {
        int answer = SeatMessageBox("Communication in progress. Do you really want to exit?", "Confirm",
                                    SEAT_MB_OKCANCEL | SEAT_MB_ICONQUESTION);
        if (answer != SEAT_IDOK)
            return;
    }
    DestroyWindow(window);
}

static void OnCommand(HWND window, int id, int code)
{
    if (code == CBN_SELENDOK && id == ID_LINK_TYPE) {
        ReadLinkCombo();
        EnableItem(ID_DEVICE_ID, SelectedLinkType != LINK_IRDA);
        return;
    }
    if (code != BN_CLICKED || id < ID_BROWSE || id > ID_EXIT)
        return;
    switch (id) {
    case ID_BROWSE: Browse(window); break;
    case ID_CHECK: StartRun(false); break;
    case ID_UPLOAD: StartRun(true); break;
    case ID_HELP: Help(window); break;
    case ID_EXIT: CloseRequest(window); break;
    default: break;
    }
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        OnCreate(window, (const CREATESTRUCTA *)lParam);
        return 0;
    case WM_COMMAND:
        OnCommand(window, LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_CLOSE:
        CloseRequest(window);
        return 0;
    case WM_ACTIVATE:
        if (OnActivate(window, wParam))
            return 0;
        break;
    case WM_CTLCOLORSTATIC: {
        // Labels and read-only fields follow the window background: white
        // when the background is white, else the system's default.
        COLORREF sample = CLR_INVALID;
        HDC dc = GetDC(window);
        if (dc) {
            sample = GetPixel(dc, 4, 71 * LineHeight / 4);
            ReleaseDC(window, dc);
        }
        if (StaticBackgroundIsWhite(sample))
            return (LRESULT)GetStockObject(WHITE_BRUSH);
        break;
    }
    case WM_DESTROY:
        if (UiFont) {
            DeleteObject(UiFont); // harmless for the stock font
            UiFont = nullptr;
        }
        // Boxes shown from now on have no owner, and nothing writes to the
        // controls any more.
        MainWindow = nullptr;
        focusKept = focusStandIn = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
