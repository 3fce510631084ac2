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
//   answer-box OK|CANCEL     press a button of the box, wait until it is gone
//                                 -> answered MS (the performance counter at the press)
//   wait-enabled ID SECS     control enabled            -> enabled ID 1
//   wait-disabled ID SECS    control disabled           -> enabled ID 0
//   wait-focus ID SECS       the focus on the control   -> focus ID
//   wait-field ID SECS TEXT  the control's text is TEXT -> field ID TEXT
//   wait-progress N SECS     the bar from N to 99, before any box or a full bar
//                                                       -> progress P
//   wait-box-or-enabled ID SECS
//                            a box, or else the control enabled (the end
//                            of a run without a further box)
//                                                 -> box CAPTION|TEXT or enabled ID 1
//   wait-window-or-box SECS  the main window, or a box before it
//                                                 -> window 0x... or box CAPTION|TEXT
//   enabled ID               -> enabled ID 0|1
//   progress                 -> progress N
//   focus                    the control with the keyboard focus -> focus ID
//   state                    every field, the link, the bar and the enables
//   resources                -> resources gdi N user N handles N private N
//   sleep MS                 only where the time itself is what a case tests
//
// A wait that reaches its bound prints what it saw last ("fail timeout
// wait-focus: focus 0"), so that a failed case explains itself.
//   record FILE ARGS...      (as a program started by the shell) writes the
//                            show state it was given and its arguments to FILE
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <stdarg.h>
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
static bool ItemDisabled(void) { return IsWindowEnabled(Item(waitedId)) == 0; }

static void FieldText(int id, char *text, int size)
{
    text[0] = 0;
    // WM_GETTEXT crosses processes for edit and combo controls.
    SendMessageTimeoutA(Item(id), WM_GETTEXT, size, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, nullptr);
}

static void PrintField(int id)
{
    char text[1024];
    FieldText(id, text, sizeof text);
    printf("field %d ", id);
    PrintEscaped(text);
    putchar('\n');
}

static int Progress(void)
{
    DWORD_PTR pos = 0;
    SendMessageTimeoutA(Item(119), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos);
    return (int)pos;
}

// The control with the keyboard focus: its id, -1 for the window itself, 0
// for none.
static int FocusId(void)
{
    GUITHREADINFO gti;
    memset(&gti, 0, sizeof gti);
    gti.cbSize = sizeof gti;
    DWORD thread = GetWindowThreadProcessId(Main(), nullptr);
    if (GetGUIThreadInfo(thread, &gti) && gti.hwndFocus)
        return gti.hwndFocus == Main() ? -1 : GetDlgCtrlID(gti.hwndFocus);
    return 0;
}

// A box is ready, as a user sees it, once its buttons exist, a message
// box's text is set, and it and its controls have been drawn (no part of
// them waits to be painted): what drawing it creates in the loader's
// process is then there, run after run.
static HWND builtBox;
static BOOL CALLBACK ChildDrawnProc(HWND w, LPARAM p)
{
    if (IsWindowVisible(w) && GetUpdateRect(w, nullptr, FALSE)) {
        *(bool *)p = false;
        return FALSE;
    }
    return TRUE;
}
static bool BoxBuilt(void)
{
    if (!IsWindow(builtBox))
        return true; // gone again: nothing more to wait for
    if (!GetDlgItem(builtBox, IDOK) && !GetDlgItem(builtBox, IDCANCEL))
        return false;
    HWND s = GetDlgItem(builtBox, 0xFFFF);
    if (s && GetWindowTextLengthA(s) == 0)
        return false;
    bool drawn = !GetUpdateRect(builtBox, nullptr, FALSE);
    if (drawn)
        EnumChildWindows(builtBox, ChildDrawnProc, (LPARAM)&drawn);
    return drawn;
}

static bool BuiltBoxGone(void) { return !IsWindow(builtBox); }

static void AwaitBuilt(HWND box)
{
    builtBox = box;
    WaitFor(5, BoxBuilt);
}

static void PrintBox(HWND box)
{
    AwaitBuilt(box);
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
}

// The performance counter in ms: the clock of the simulated links'
// transcripts, the same in every process.
static double NowMs(void)
{
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)(c.QuadPart / f.QuadPart) * 1000.0 + (double)(c.QuadPart % f.QuadPart) * 1000.0 / (double)f.QuadPart;
}

// Ends the program after a wait that reached its bound, with what it saw.
static void FailSeen(const char *verb, const char *fmt, ...)
{
    char seen[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(seen, sizeof seen, fmt, ap);
    va_end(ap);
    HWND box = FindBox();
    printf("fail timeout %s: %s", verb, seen);
    if (box) {
        fputs("; ", stdout);
        PrintBox(box);
    } else {
        puts("; no box");
    }
    fflush(stdout);
    exit(1);
}

// The bar part of the way, not yet full: what a run in progress shows. A box
// or a full bar first ends the wait too, and fails it.
static int progressWanted, progressSeen;
static bool ProgressOrBox(void)
{
    progressSeen = Progress();
    return progressSeen >= progressWanted || BoxReady();
}
static bool BoxOrEnabled(void) { return BoxReady() || ItemEnabled(); }
static bool WindowOrBox(void) { return WindowReady() || BoxReady(); }
static int focusWanted;
static bool FocusReached(void) { return FocusId() == focusWanted; }
static const char *fieldWanted;
static bool FieldReached(void)
{
    char text[1024];
    FieldText(waitedId, text, sizeof text);
    return strcmp(text, fieldWanted) == 0;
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
                FailSeen(verb, "%s", mainWindow ? "window hidden" : "no window");
            printf("window 0x%llx\n", (unsigned long long)(uintptr_t)mainWindow);
        } else if (!strcmp(verb, "wait-window-or-box")) {
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, WindowOrBox))
                FailSeen(verb, "%s", mainWindow ? "window hidden" : "no window");
            if (WindowReady())
                printf("window 0x%llx\n", (unsigned long long)(uintptr_t)mainWindow);
            else
                PrintBox(FindBox());
        } else if (!strcmp(verb, "wait-gone")) {
            double secs = atof(TextArg(argv, i++, argc));
            if (!mainWindow)
                FindMain();
            if (!WaitFor(secs, WindowGone))
                FailSeen(verb, "window 0x%llx still open", (unsigned long long)(uintptr_t)mainWindow);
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
                FailSeen(verb, "progress %d", mainWindow ? Progress() : -1);
            PrintBox(FindBox());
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
            AwaitBuilt(box);
            HWND b = GetDlgItem(box, id);
            double pressed = NowMs();
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)b);
            // Wait until this box has gone, so the next verb sees the next one.
            if (!WaitFor(30, BuiltBoxGone))
                Fail("box-stays", button);
            printf("answered %.3f\n", pressed);
        } else if (!strcmp(verb, "wait-enabled")) {
            waitedId = IntArg(argv, i++, argc);
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, ItemEnabled))
                FailSeen(verb, "enabled %d 0, progress %d", waitedId, Progress());
            printf("enabled %d 1\n", waitedId);
        } else if (!strcmp(verb, "wait-disabled")) {
            waitedId = IntArg(argv, i++, argc);
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, ItemDisabled))
                FailSeen(verb, "enabled %d 1", waitedId);
            printf("enabled %d 0\n", waitedId);
        } else if (!strcmp(verb, "wait-box-or-enabled")) {
            waitedId = IntArg(argv, i++, argc);
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, BoxOrEnabled))
                FailSeen(verb, "enabled %d 0, progress %d", waitedId, Progress());
            if (HWND box = FindBox())
                PrintBox(box);
            else
                printf("enabled %d 1\n", waitedId);
        } else if (!strcmp(verb, "wait-focus")) {
            focusWanted = IntArg(argv, i++, argc);
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, FocusReached))
                FailSeen(verb, "focus %d", FocusId());
            printf("focus %d\n", focusWanted);
        } else if (!strcmp(verb, "wait-field")) {
            waitedId = IntArg(argv, i++, argc);
            double secs = atof(TextArg(argv, i++, argc));
            fieldWanted = TextArg(argv, i++, argc);
            if (!WaitFor(secs, FieldReached)) {
                char text[1024];
                FieldText(waitedId, text, sizeof text);
                FailSeen(verb, "field %d %s", waitedId, text);
            }
            PrintField(waitedId);
        } else if (!strcmp(verb, "wait-progress")) {
            progressWanted = IntArg(argv, i++, argc);
            double secs = atof(TextArg(argv, i++, argc));
            if (!WaitFor(secs, ProgressOrBox))
                FailSeen(verb, "progress %d", Progress());
            // The bar that jumps to its end, or a box first, never moved
            // while the run went on.
            if (progressSeen < progressWanted || progressSeen >= 100)
                FailSeen("wait-progress (not seen part of the way)", "progress %d", progressSeen);
            printf("progress %d\n", progressSeen);
        } else if (!strcmp(verb, "enabled")) {
            int id = IntArg(argv, i++, argc);
            printf("enabled %d %d\n", id, IsWindowEnabled(Item(id)) ? 1 : 0);
        } else if (!strcmp(verb, "focus")) {
            printf("focus %d\n", FocusId());
        } else if (!strcmp(verb, "progress")) {
            printf("progress %d\n", Progress());
        } else if (!strcmp(verb, "state")) {
            static const int fields[] = {103, 126, 128, 112, 131, 114, 116, 118};
            for (int id : fields)
                PrintField(id);
            printf("progress %d\n", Progress());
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
