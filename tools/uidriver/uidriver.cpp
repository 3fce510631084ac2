// uidriver VERB [ARGS] [VERB [ARGS]]...
//
// Drives the loader's main window from outside, for the end-to-end tests.
// Verbs run in order in one process (a Wine process takes a while to start).
// Each prints one line per result, easy to split on blanks; a verb that
// times out or finds nothing prints "fail ..." and ends the program with 1.
//
//   wait-window SECS         the main window exists      -> window 0x...
//   wait-gone SECS           the main window is gone     -> gone
//   set-field ID TEXT        set a control's text
//   get-field ID             -> field ID TEXT   (\n \r \t \\ escaped)
//   select-link NAME         select a link-type entry, as the user does
//   click ID                 post a button click (handlers show modal boxes)
//   close                    post the close request
//   wait-box SECS            a message box or dialog    -> box CAPTION|TEXT
//   no-box SECS              no box appears             -> nobox
//   answer-box OK|CANCEL     press a button of the box
//   wait-enabled ID SECS     control enabled            -> enabled ID 1
//   enabled ID               -> enabled ID 0|1
//   progress                 -> progress N
//   focus                    the control with the keyboard focus -> focus ID
//   state                    every field, the link, the bar and the enables
//   resources                -> resources gdi N user N handles N private N
//   sleep MS
//   record FILE ARGS...      (as a program started by the shell) writes the
//                            show state it was given and its arguments to FILE
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HWND mainWindow;
static DWORD targetPid;

static int Fail(const char *what, const char *detail)
{
    printf("fail %s %s\n", what, detail ? detail : "");
    fflush(stdout);
    exit(1);
}

static void PrintEscaped(const char *s)
{
    for (; *s; s++) {
        switch (*s) {
        case '\n': fputs("\\n", stdout); break;
        case '\r': fputs("\\r", stdout); break;
        case '\t': fputs("\\t", stdout); break;
        case '\\': fputs("\\\\", stdout); break;
        default: putchar(*s);
        }
    }
}

static HWND FindMain(void)
{
    HWND w = FindWindowA("WindowsApp", nullptr);
    if (w) {
        mainWindow = w;
        GetWindowThreadProcessId(w, &targetPid);
    }
    return w;
}

static HWND Main(void)
{
    if (!mainWindow || !IsWindow(mainWindow))
        if (!FindMain())
            Fail("no-window", "");
    return mainWindow;
}

static HWND Item(int id)
{
    HWND item = GetDlgItem(Main(), id);
    if (!item) {
        char n[16];
        snprintf(n, sizeof n, "%d", id);
        Fail("no-control", n);
    }
    return item;
}

// A visible dialog-class window (message box or open-file dialog) of the
// loader: owned by its window, or unowned before the window exists.
struct BoxSearch {
    HWND found;
};
static BOOL CALLBACK FindBoxProc(HWND w, LPARAM p)
{
    char cls[32];
    if (!IsWindowVisible(w) || !GetClassNameA(w, cls, sizeof cls) || strcmp(cls, "#32770") != 0)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId() || (targetPid && pid != targetPid))
        return TRUE;
    ((BoxSearch *)p)->found = w;
    return FALSE;
}

static HWND FindBox(void)
{
    if (!targetPid)
        FindMain();
    BoxSearch s = {nullptr};
    EnumWindows(FindBoxProc, (LPARAM)&s);
    return s.found;
}

// The box text: the static control 0xFFFF of a message box, else the first
// static with text.
struct TextSearch {
    char text[2048];
};
static BOOL CALLBACK FindTextProc(HWND w, LPARAM p)
{
    char cls[32];
    TextSearch *t = (TextSearch *)p;
    if (GetClassNameA(w, cls, sizeof cls) && lstrcmpiA(cls, "Static") == 0 &&
        !(GetWindowLongA(w, GWL_STYLE) & SS_ICON) && GetWindowTextA(w, t->text, sizeof t->text) > 0)
        return FALSE;
    t->text[0] = 0;
    return TRUE;
}

static void BoxText(HWND box, char *text, int size)
{
    text[0] = 0;
    HWND s = GetDlgItem(box, 0xFFFF);
    if (s && GetWindowTextA(s, text, size) > 0)
        return;
    TextSearch t;
    t.text[0] = 0;
    EnumChildWindows(box, FindTextProc, (LPARAM)&t);
    lstrcpynA(text, t.text, size);
}

static bool WaitFor(double secs, bool (*ready)(void))
{
    DWORD start = GetTickCount();
    for (;;) {
        if (ready())
            return true;
        if (GetTickCount() - start >= (DWORD)(secs * 1000))
            return false;
        Sleep(20);
    }
}

static bool WindowReady(void) { return FindMain() != nullptr && IsWindowVisible(mainWindow); }
static bool WindowGone(void) { return !mainWindow || !IsWindow(mainWindow); }
static bool BoxReady(void) { return FindBox() != nullptr; }
static int waitedId;
static bool ItemEnabled(void) { return IsWindowEnabled(Item(waitedId)) != 0; }

static void PrintField(int id)
{
    char text[1024];
    text[0] = 0;
    // WM_GETTEXT crosses processes for edit and combo controls.
    SendMessageTimeoutA(Item(id), WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, nullptr);
    printf("field %d ", id);
    PrintEscaped(text);
    putchar('\n');
}

static void PrintResources(void)
{
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, targetPid);
    if (!p)
        Fail("open-process", "");
    DWORD gdi = GetGuiResources(p, GR_GDIOBJECTS), user = GetGuiResources(p, GR_USEROBJECTS);
    // Not on XP before its first service pack: looked up at run time.
    typedef BOOL(WINAPI * HandleCountProc)(HANDLE, PDWORD);
    HandleCountProc handleCount =
        (HandleCountProc)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcessHandleCount");
    DWORD handles = 0;
    long long shownHandles = -1;
    if (handleCount && handleCount(p, &handles))
        shownHandles = handles;
    PROCESS_MEMORY_COUNTERS_EX mem;
    memset(&mem, 0, sizeof mem);
    mem.cb = sizeof mem;
    unsigned long long priv = 0;
    if (GetProcessMemoryInfo(p, (PROCESS_MEMORY_COUNTERS *)&mem, sizeof mem))
        // Both are the process's commit charge; Wine fills only PagefileUsage.
        priv = mem.PrivateUsage ? mem.PrivateUsage : mem.PagefileUsage;
    FILETIME created, exited, kernel, user2;
    unsigned long long cpu100ns = 0;
    if (GetProcessTimes(p, &created, &exited, &kernel, &user2))
        cpu100ns = (((unsigned long long)kernel.dwHighDateTime << 32) | kernel.dwLowDateTime) +
                   (((unsigned long long)user2.dwHighDateTime << 32) | user2.dwLowDateTime);
    printf("resources gdi %lu user %lu handles %lld private %llu cpu_ms %llu\n", gdi, user, shownHandles, priv,
           cpu100ns / 10000);
    CloseHandle(p);
}

static int IntArg(char **argv, int i, int argc)
{
    if (i >= argc)
        Fail("missing-argument", argv[i - 1]);
    return atoi(argv[i]);
}

static const char *TextArg(char **argv, int i, int argc)
{
    if (i >= argc)
        Fail("missing-argument", argv[i - 1]);
    return argv[i];
}

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc >= 3 && !strcmp(argv[1], "record")) {
        // Stands in for the application associated with a file type.
        STARTUPINFOA si;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        GetStartupInfoA(&si);
        FILE *f = fopen(argv[2], "w");
        if (!f)
            return 1;
        fprintf(f, "show %d", (si.dwFlags & STARTF_USESHOWWINDOW) ? (int)si.wShowWindow : -1);
        for (int i = 3; i < argc; i++)
            fprintf(f, " %s", argv[i]);
        fputc('\n', f);
        fclose(f);
        return 0;
    }
    for (int i = 1; i < argc;) {
        const char *verb = argv[i++];
        if (!strcmp(verb, "wait-window")) {
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, WindowReady))
                Fail("timeout", verb);
            printf("window 0x%llx\n", (unsigned long long)(uintptr_t)mainWindow);
        } else if (!strcmp(verb, "wait-gone")) {
            double secs = atof(TextArg(argv, i++, argc));
            if (!mainWindow)
                FindMain();
            if (!WaitFor(secs, WindowGone))
                Fail("timeout", verb);
            puts("gone");
        } else if (!strcmp(verb, "set-field")) {
            int id = IntArg(argv, i++, argc);
            const char *text = TextArg(argv, i++, argc);
            SendMessageTimeoutA(Item(id), WM_SETTEXT, 0, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, nullptr);
        } else if (!strcmp(verb, "get-field")) {
            PrintField(IntArg(argv, i++, argc));
        } else if (!strcmp(verb, "select-link")) {
            const char *name = TextArg(argv, i++, argc);
            HWND list = Item(126);
            DWORD_PTR index = (DWORD_PTR)CB_ERR;
            SendMessageTimeoutA(list, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)name, SMTO_ABORTIFHUNG, 5000, &index);
            if ((LRESULT)index == CB_ERR)
                Fail("no-entry", name);
            SendMessageTimeoutA(list, CB_SETCURSEL, index, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
            // What the list sends its parent when the user accepts a choice.
            SendMessageTimeoutA(Main(), WM_COMMAND, MAKEWPARAM(126, CBN_SELENDOK), (LPARAM)list, SMTO_ABORTIFHUNG,
                                5000, nullptr);
        } else if (!strcmp(verb, "click")) {
            int id = IntArg(argv, i++, argc);
            PostMessageA(Main(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)Item(id));
        } else if (!strcmp(verb, "close")) {
            PostMessageA(Main(), WM_CLOSE, 0, 0);
        } else if (!strcmp(verb, "wait-box")) {
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, BoxReady))
                Fail("timeout", verb);
            Sleep(50); // let the box finish building its controls
            HWND box = FindBox();
            char caption[256], text[2048];
            caption[0] = 0;
            if (box)
                GetWindowTextA(box, caption, sizeof caption);
            BoxText(box, text, sizeof text);
            printf("box ");
            PrintEscaped(caption);
            putchar('|');
            PrintEscaped(text);
            putchar('\n');
        } else if (!strcmp(verb, "no-box")) {
            double secs = atof(TextArg(argv, i++, argc));
            if (WaitFor(secs, BoxReady)) {
                char caption[256];
                GetWindowTextA(FindBox(), caption, sizeof caption);
                Fail("box", caption);
            }
            puts("nobox");
        } else if (!strcmp(verb, "answer-box")) {
            const char *button = TextArg(argv, i++, argc);
            int id = !strcmp(button, "OK") ? IDOK : !strcmp(button, "CANCEL") ? IDCANCEL : 0;
            if (!id)
                Fail("bad-button", button);
            HWND box = FindBox();
            if (!box)
                Fail("no-box", "");
            HWND b = GetDlgItem(box, id);
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)b);
            // Wait until this box has gone, so the next verb sees the next one.
            DWORD start = GetTickCount();
            while (IsWindow(box) && GetTickCount() - start < 5000)
                Sleep(20);
        } else if (!strcmp(verb, "wait-enabled")) {
            waitedId = IntArg(argv, i++, argc);
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, ItemEnabled))
                Fail("timeout", verb);
            printf("enabled %d 1\n", waitedId);
        } else if (!strcmp(verb, "enabled")) {
            int id = IntArg(argv, i++, argc);
            printf("enabled %d %d\n", id, IsWindowEnabled(Item(id)) ? 1 : 0);
        } else if (!strcmp(verb, "focus")) {
            GUITHREADINFO gti;
            memset(&gti, 0, sizeof gti);
            gti.cbSize = sizeof gti;
            DWORD thread = GetWindowThreadProcessId(Main(), nullptr);
            int id = 0;
            if (GetGUIThreadInfo(thread, &gti) && gti.hwndFocus)
                id = gti.hwndFocus == Main() ? -1 : GetDlgCtrlID(gti.hwndFocus);
            printf("focus %d\n", id);
        } else if (!strcmp(verb, "progress")) {
            DWORD_PTR pos = 0;
            SendMessageTimeoutA(Item(119), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos);
            printf("progress %d\n", (int)pos);
        } else if (!strcmp(verb, "state")) {
            static const int fields[] = {103, 126, 128, 112, 131, 114, 116, 118};
            for (int id : fields)
                PrintField(id);
            DWORD_PTR pos = 0;
            SendMessageTimeoutA(Item(119), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos);
            printf("progress %d\n", (int)pos);
            static const int ids[] = {103, 104, 120, 121, 122, 123, 126, 128};
            for (int id : ids)
                printf("enabled %d %d\n", id, IsWindowEnabled(Item(id)) ? 1 : 0);
        } else if (!strcmp(verb, "rect")) {
            // Client-relative rectangle of a control: left top width height.
            int id = IntArg(argv, i++, argc);
            RECT r;
            GetWindowRect(Item(id), &r);
            MapWindowPoints(HWND_DESKTOP, Main(), (POINT *)&r, 2);
            printf("rect %d %ld %ld %ld %ld\n", id, r.left, r.top, r.right - r.left, r.bottom - r.top);
        } else if (!strcmp(verb, "window-rect")) {
            RECT r;
            GetWindowRect(Main(), &r);
            char title[256];
            GetWindowTextA(Main(), title, sizeof title);
            printf("window-rect %ld %ld %ld %ld %s\n", r.left, r.top, r.right - r.left, r.bottom - r.top, title);
        } else if (!strcmp(verb, "resources")) {
            Main();
            PrintResources();
        } else if (!strcmp(verb, "sleep")) {
            Sleep((DWORD)IntArg(argv, i++, argc));
        } else {
            Fail("unknown-verb", verb);
        }
    }
    return 0;
}
