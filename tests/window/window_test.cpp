// The real main window under Wine: creation state, layout against the
// table, the link list, reading the fields, the refusals of the commands,
// the pump and its quit request, a close during the pump, the notice, the
// progress bar held over a poll pass.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <string.h>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/window/seat.h"
#include "core/log.h"
#include "core/state.h"
#include "app/window/window.h"
#include "link/link.h"
#include "platform/platform.h"
#include "core/seat.h"
#include "tests/support/divert_boxes.h"

static std::vector<std::string> logLines, boxes;
static void Tap(const char *text, size_t n) { logLines.emplace_back(text, n); }
static int Box(const char *text, const char *caption, unsigned type)
{
    boxes.push_back(std::string(caption) + "|" + text + "|" + std::to_string(type));
    return SEAT_IDOK;
}

struct Window : ::testing::Test {
    HWND w = nullptr;
    static void SetUpTestSuite() { MeasureUiFont(); }
    void SetUp() override
    {
        logLines.clear();
        boxes.clear();
        LogTap = Tap;
        DivertBoxes(Box);
        CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
        CopyText(FirmwarePath, sizeof FirmwarePath, "fw.bin");
        SelectedLinkType = LINK_BT;
        LinkFixed = 0;
        OsVersionCode = 11;
        RunFlags = 0;
    }
    // Hidden unless a test needs pixels: under Wine without a window
    // manager, every shown window costs two seconds when it is destroyed.
    void Open(int show = SW_HIDE)
    {
        if (!UiFont)
            MeasureUiFont();
        w = CreateMainWindow(show);
        ASSERT_TRUE(w);
        Drain();
    }
    // Handles what is queued; a quit request is taken off (and counted).
    int Drain()
    {
        int quits = 0;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quits++;
                continue;
            }
            DispatchWindowMessage(&m);
        }
        return quits;
    }
    void TearDown() override
    {
        if (MainWindow)
            DestroyWindow((HWND)MainWindow);
        Drain();
        UnregisterClassA("WindowsApp", GetModuleHandleA(nullptr));
        MainWindow = nullptr;
        LogTap = nullptr;
        DivertBoxes(nullptr);
    }
    std::string Text(int id)
    {
        char t[512];
        GetDlgItemTextA(w, id, t, sizeof t);
        return t;
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(w, id)) != 0; }
    void Command(int id, int code)
    {
        SendMessageA(w, WM_COMMAND, MAKEWPARAM(id, code), (LPARAM)GetDlgItem(w, id));
    }
    void SelectLink(const char *name)
    {
        HWND list = GetDlgItem(w, ID_LINK_TYPE);
        SendMessageA(list, CB_SETCURSEL, SendMessageA(list, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)name), 0);
        Command(ID_LINK_TYPE, CBN_SELENDOK);
    }
};

TEST_F(Window, CreationFollowsTheStateAndTheTable)
{
    LinkFixed = 1;
    SelectedLinkType = LINK_USB;
    CopyText(DeviceId, sizeof DeviceId, "FT123456");
    Open();
    EXPECT_EQ(w, (HWND)MainWindow);
    char title[64], cls[32];
    GetWindowTextA(w, title, sizeof title);
    GetClassNameA(w, cls, sizeof cls);
    EXPECT_STREQ("Tavirelo Firmware Loader " PLINSOR_VERSION, title);
    EXPECT_STREQ("WindowsApp", cls);
    LONG style = GetWindowLongA(w, GWL_STYLE), ex = GetWindowLongA(w, GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_CONTROLPARENT);
    EXPECT_EQ((LONG)(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                                                      WS_MAXIMIZEBOX | WS_THICKFRAME));
    RECT wr;
    GetWindowRect(w, &wr);
    EXPECT_EQ(62 * AvgCharWidth, wr.right - wr.left);
    EXPECT_EQ(71 * LineHeight / 2, wr.bottom - wr.top);

    EXPECT_EQ("fw.bin", Text(ID_FIRMWARE_PATH));
    EXPECT_EQ("USB", Text(ID_LINK_TYPE));
    EXPECT_EQ("FT123456", Text(ID_DEVICE_ID));
    EXPECT_FALSE(Enabled(ID_LINK_TYPE));
    EXPECT_TRUE(Enabled(ID_DEVICE_ID));
    EXPECT_EQ(4, SendDlgItemMessageA(w, ID_LINK_TYPE, CB_GETCOUNT, 0, 0));

    // Every control where the table puts it, with its caption and the font.
    int made = 0;
    for (const ControlRow *row = ControlTable; row->id; row++, made++) {
        HWND c = GetDlgItem(w, row->id);
        ASSERT_TRUE(c) << row->id;
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(HWND_DESKTOP, w, (POINT *)&r, 2);
        PixelRect want = ControlRect(row, AvgCharWidth, LineHeight);
        EXPECT_EQ(want.left, r.left) << row->id;
        EXPECT_EQ(want.top, r.top) << row->id;
        EXPECT_EQ(want.width, r.right - r.left) << row->id;
        if (strcmp(row->className, "COMBOBOX") != 0) { // a closed list shows one line only
            EXPECT_EQ(want.height, r.bottom - r.top) << row->id;
        }
        EXPECT_EQ((HFONT)SendMessageA(c, WM_GETFONT, 0, 0), UiFont) << row->id;
        if (strcmp(row->className, "BUTTON") == 0 || strcmp(row->className, "STATIC") == 0) {
            EXPECT_EQ(row->text, Text(row->id)) << row->id;
        }
        LONG exStyle = GetWindowLongA(c, GWL_EXSTYLE);
        EXPECT_EQ(strcmp(row->className, "EDIT") == 0, (exStyle & WS_EX_CLIENTEDGE) != 0) << row->id;
    }
    EXPECT_EQ(25, made);
}

TEST_F(Window, LinkListAndDeviceField)
{
    Open();
    EXPECT_EQ("Bluetooth", Text(ID_LINK_TYPE));
    EXPECT_TRUE(Enabled(ID_LINK_TYPE));
    SelectLink("IrDA");
    EXPECT_EQ(LINK_IRDA, SelectedLinkType);
    EXPECT_FALSE(Enabled(ID_DEVICE_ID));
    SelectLink("Bluetooth LE");
    EXPECT_EQ(LINK_BLE, SelectedLinkType);
    EXPECT_TRUE(Enabled(ID_DEVICE_ID));
    // Only the accepted selection counts, and only clicks of buttons.
    SendDlgItemMessageA(w, ID_LINK_TYPE, CB_SETCURSEL, 2, 0);
    Command(ID_LINK_TYPE, CBN_SELCHANGE);
    EXPECT_EQ(LINK_BLE, SelectedLinkType);
    Command(ID_CHECK, BN_DOUBLECLICKED);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Window, FieldsAreReadWithTheirFullRoom)
{
    Open();
    std::string path(255, 'p'), id(127, 'i');
    SetDlgItemTextA(w, ID_FIRMWARE_PATH, path.c_str());
    SetDlgItemTextA(w, ID_DEVICE_ID, id.c_str());
    ReadWindowFields();
    EXPECT_EQ(path, FirmwarePath);
    EXPECT_EQ(id, DeviceId);

    SetDlgItemTextA(w, ID_DEVICE_ID, "");
    ReadWindowFields();
    EXPECT_STREQ("Tavirelo Sonder*", DeviceId);
    EXPECT_EQ("Tavirelo Sonder*", Text(ID_DEVICE_ID));

    SelectLink("IrDA"); // the identifier is not read for IrDA
    SetDlgItemTextA(w, ID_DEVICE_ID, "ignored");
    ReadWindowFields();
    EXPECT_STREQ("Tavirelo Sonder*", DeviceId);
}

TEST_F(Window, CommandsRefuseBeforeAnythingHappens)
{
    Open();
    SelectLink("Bluetooth LE");
    Command(ID_CHECK, BN_CLICKED);
    Command(ID_UPLOAD, BN_CLICKED);
    SelectLink("USB");
    SetDlgItemTextA(w, ID_FIRMWARE_PATH, "");
    Command(ID_UPLOAD, BN_CLICKED);
    std::vector<std::string> want = {
        "Error|Bluetooth Low Energy (BLE) is not supported below Windows 8.1.|16",
        "Error|Bluetooth Low Energy (BLE) is not supported below Windows 8.1.|16",
        "Warning|Firmware file should be specified.|48"};
    EXPECT_EQ(want, boxes);
    EXPECT_TRUE(logLines.empty()); // neither refusal is logged
    EXPECT_TRUE(Enabled(ID_CHECK) && Enabled(ID_UPLOAD) && Enabled(ID_BROWSE) && Enabled(ID_EXIT));
}

TEST_F(Window, PumpKeepsTheQuitRequest)
{
    Open();
    PostMessageA(w, WM_NULL, 0, 0);
    PostQuitMessage(7);
    PumpPending();
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ((UINT)WM_QUIT, m.message);
    EXPECT_EQ(7u, m.wParam);
}

TEST_F(Window, CloseWhilePumpingStopsTheCommand)
{
    Open();
    PostMessageA(w, WM_CLOSE, 0, 0); // no run yet, so no confirmation
    SelectLink("USB");
    Command(ID_CHECK, BN_CLICKED);
    EXPECT_EQ(nullptr, MainWindow);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(0, StartPending);
    EXPECT_EQ(0, RunFlags);
    EXPECT_EQ(LINK_NONE, LinkHandle);
    // Only the run separator reached the log: the link was never opened.
    EXPECT_EQ(std::vector<std::string>{"\n"}, logLines);
    EXPECT_EQ(1, Drain());
}

TEST_F(Window, CloseRequestAsksDuringARun)
{
    Open();
    RunFlags = RUN_ACTIVE;
    DivertBoxes([](const char *text, const char *caption, unsigned type) -> int {
        boxes.push_back(std::string(caption) + "|" + text + "|" + std::to_string(type));
        return boxes.size() == 1 ? SEAT_IDCANCEL : SEAT_IDOK;
    });
    SendMessageA(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(w));
    Command(ID_EXIT, BN_CLICKED);
    EXPECT_FALSE(IsWindow(w));
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Confirm|Communication in progress. Do you really want to exit?|33", boxes[0]);
    EXPECT_EQ(1, Drain());
    RunFlags = 0;
}

TEST_F(Window, LabelsGetWhiteOnAWhiteWindow)
{
    Open(SW_SHOWNORMAL);
    // Other programs' windows share the test display: stay on top of them.
    SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    UpdateWindow(w);
    HDC dc = GetDC(w);
    COLORREF sample = GetPixel(dc, 4, 71 * LineHeight / 4);
    ReleaseDC(w, dc);
    HWND label = GetDlgItem(w, ID_HARDWARE_LABEL);
    HDC ldc = GetDC(label);
    LRESULT brush = SendMessageA(w, WM_CTLCOLORSTATIC, (WPARAM)ldc, (LPARAM)label);
    ReleaseDC(label, ldc);
    if (StaticBackgroundIsWhite(sample)) {
        EXPECT_EQ((LRESULT)GetStockObject(WHITE_BRUSH), brush);
    } else {
        EXPECT_NE((LRESULT)GetStockObject(WHITE_BRUSH), brush);
    }
    // The window background is the menu colour, white in a default Wine.
    EXPECT_EQ(GetSysColor(COLOR_MENU), sample);
}

TEST_F(Window, SearchNoticeShowsAndCloses)
{
    Open();
    HWND notice = ShowSearchNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice, (HWND)SearchNotice);
    char title[32];
    GetWindowTextA(notice, title, sizeof title);
    EXPECT_STREQ("Please wait", title);
    EXPECT_EQ(w, GetWindow(notice, GW_OWNER));
    EXPECT_FALSE(GetWindowLongA(notice, GWL_STYLE) & WS_SYSMENU);
    RECT r;
    GetWindowRect(notice, &r);
    EXPECT_EQ(44 * AvgCharWidth, r.right - r.left);
    EXPECT_EQ(8 * LineHeight, r.bottom - r.top);
    SeatCloseSearchNotice();
    EXPECT_EQ(nullptr, SearchNotice);
    EXPECT_FALSE(IsWindow(notice));
    // Registered once: a second notice works too, and goes with its owner.
    notice = ShowSearchNotice();
    ASSERT_TRUE(notice);
    DestroyWindow(w);
    EXPECT_EQ(nullptr, SearchNotice);
    EXPECT_FALSE(IsWindow(notice));
}

// A box's modal loop answers other threads' messages: this thread reads the
// bar while the box is up, then presses OK.
struct BarUnderBox {
    DWORD thread;
    HWND bar;
    int seen = -1;
};
static BOOL CALLBACK FindShownBox(HWND w, LPARAM found)
{
    char cls[32];
    if (IsWindowVisible(w) && GetClassNameA(w, cls, sizeof cls) && strcmp(cls, "#32770") == 0) {
        *(HWND *)found = w;
        return FALSE;
    }
    return TRUE;
}
static DWORD WINAPI ReadBarUnderBox(void *arg)
{
    BarUnderBox *b = (BarUnderBox *)arg;
    HWND box = nullptr;
    for (int i = 0; i < 500 && !box; i++) {
        Sleep(10);
        EnumThreadWindows(b->thread, FindShownBox, (LPARAM)&box);
    }
    if (!box)
        return 0;
    DWORD_PTR pos = 0;
    if (SendMessageTimeoutA(b->bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 5000, &pos))
        b->seen = (int)pos;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(box, IDOK));
    return 0;
}

TEST_F(Window, HeldProgressMovesBeforeAnythingElseTheSeatShows)
{
    Open();
    HWND bar = GetDlgItem(w, ID_PROGRESS);
    auto position = [bar] { return (int)SendMessageA(bar, PBM_GETPOS, 0, 0); };

    HoldProgress(true);
    SeatSetProgress(40, 0, 0);
    SeatSetProgress(50, 0, 0);
    EXPECT_EQ(0, position()); // held: the bar has not moved yet
    HoldProgress(false);
    EXPECT_EQ(50, position()); // the last position, at the hold's end

    HoldProgress(true);
    SeatSetProgress(60, 0, 0);
    SeatShowResult("Hardware:", "x");
    EXPECT_EQ(60, position());
    SeatSetProgress(70, 0, 0);
    SeatCloseSearchNotice();
    EXPECT_EQ(70, position());

    // An error during a pass empties the bar and shows a box: the box comes
    // up over the emptied bar.
    SeatSetProgress(0, 0, 0);
    DivertBoxes(nullptr);
    BarUnderBox b{GetCurrentThreadId(), bar};
    HANDLE reader = CreateThread(nullptr, 0, ReadBarUnderBox, &b, 0, nullptr);
    ASSERT_TRUE(reader);
    SeatMessageBox("held", "Error", SEAT_MB_OK);
    WaitForSingleObject(reader, 10000);
    CloseHandle(reader);
    HoldProgress(false);
    EXPECT_EQ(0, b.seen);
}
