// Counting what the host process holds, from inside it. Under Wine 8 the
// system's own counters (GetGuiResources, GetProcessHandleCount) answer 0, so
// each figure has a second way that counts the objects one by one:
//   GDI objects  GetObjectType over every handle value a GDI table can hold
//                (65536: the handle's low word is its slot; Wine takes a
//                value without the upper word as that slot's handle);
//   windows      the top-level windows of this process (EnumWindows), their
//                descendants (EnumChildWindows) and its message-only windows;
//   handles      the system's handle list (NtQuerySystemInformation, class
//                16), the entries of this process;
//   heap         the busy blocks of every heap of the process (HeapWalk).
// Whichever way is used, it must first see an object made for the test and
// not see it once it is gone; otherwise the figure is not measured. The
// user32 and gdi32 functions are looked up in the copies already loaded:
// a process without them has no windows or GDI objects to count, and this
// DLL does not bring them into the link tests' console programs.
#include "sim/figures.h"

#include <windows.h>
#include <winternl.h>
#include <stdio.h>

namespace {

typedef DWORD(WINAPI *GetObjectTypeProc)(HGDIOBJ);
typedef DWORD(WINAPI *GetGuiResourcesProc)(HANDLE, DWORD);
typedef HBRUSH(WINAPI *CreateSolidBrushProc)(COLORREF);
typedef BOOL(WINAPI *DeleteObjectProc)(HGDIOBJ);
typedef BOOL(WINAPI *EnumWindowsProc)(WNDENUMPROC, LPARAM);
typedef BOOL(WINAPI *EnumChildWindowsProc)(HWND, WNDENUMPROC, LPARAM);
typedef DWORD(WINAPI *GetWindowThreadProcessIdProc)(HWND, LPDWORD);
typedef HWND(WINAPI *FindWindowExProc)(HWND, HWND, LPCSTR, LPCSTR);
typedef HWND(WINAPI *CreateWindowExProc)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                         LPVOID);
typedef BOOL(WINAPI *DestroyWindowProc)(HWND);
typedef BOOL(WINAPI *GetProcessHandleCountProc)(HANDLE, PDWORD);
typedef NTSTATUS(WINAPI *NtQuerySystemInformationProc)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

enum Way { WAY_UNTRIED, WAY_NONE, WAY_SYSTEM, WAY_COUNTED };
enum : DWORD { GDI_HANDLE_SLOTS = 0x10000 };
enum : ULONG { HANDLE_LIST_MAX = 64u << 20 };
const NTSTATUS STATUS_LENGTH_MISMATCH = (NTSTATUS)0xC0000004L;

struct Api {
    bool looked;
    GetObjectTypeProc getObjectType;
    GetGuiResourcesProc getGuiResources;
    CreateSolidBrushProc createSolidBrush;
    DeleteObjectProc deleteObject;
    EnumWindowsProc enumWindows;
    EnumChildWindowsProc enumChildWindows;
    GetWindowThreadProcessIdProc getWindowThreadProcessId;
    FindWindowExProc findWindowEx;
    CreateWindowExProc createWindowEx;
    DestroyWindowProc destroyWindow;
    GetProcessHandleCountProc getProcessHandleCount; // XP SP1 and later
    NtQuerySystemInformationProc ntQuerySystemInformation;
} A;

Way gdiWay, windowWay, handleWay, heapWay;

template <typename T> void Look(HMODULE m, const char *name, T *proc)
{
    *proc = m ? reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(GetProcAddress(m, name))) : nullptr;
}

void LookUp(void)
{
    if (A.looked)
        return;
    A.looked = true;
    HMODULE gdi = GetModuleHandleA("gdi32.dll");
    HMODULE user = GetModuleHandleA("user32.dll");
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    HMODULE nt = GetModuleHandleA("ntdll.dll");
    Look(gdi, "GetObjectType", &A.getObjectType);
    Look(gdi, "CreateSolidBrush", &A.createSolidBrush);
    Look(gdi, "DeleteObject", &A.deleteObject);
    Look(user, "GetGuiResources", &A.getGuiResources);
    Look(user, "EnumWindows", &A.enumWindows);
    Look(user, "EnumChildWindows", &A.enumChildWindows);
    Look(user, "GetWindowThreadProcessId", &A.getWindowThreadProcessId);
    Look(user, "FindWindowExA", &A.findWindowEx);
    Look(user, "CreateWindowExA", &A.createWindowEx);
    Look(user, "DestroyWindow", &A.destroyWindow);
    Look(kernel, "GetProcessHandleCount", &A.getProcessHandleCount);
    Look(nt, "NtQuerySystemInformation", &A.ntQuerySystemInformation);
}

// ---- GDI objects -----------------------------------------------------------

long GdiBySystem(void)
{
    return A.getGuiResources ? (long)A.getGuiResources(GetCurrentProcess(), GR_GDIOBJECTS) : -1;
}

long GdiByProbe(void)
{
    if (!A.getObjectType)
        return -1;
    long n = 0;
    for (UINT_PTR slot = 1; slot < GDI_HANDLE_SLOTS; slot++)
        if (A.getObjectType(reinterpret_cast<HGDIOBJ>(slot)))
            n++;
    return n;
}

long CountGdi(Way way)
{
    return way == WAY_SYSTEM ? GdiBySystem() : way == WAY_COUNTED ? GdiByProbe() : -1;
}

// ---- windows -----------------------------------------------------------------

struct WindowTally {
    DWORD pid;
    long n;
};

BOOL CALLBACK CountChild(HWND, LPARAM p)
{
    reinterpret_cast<WindowTally *>(p)->n++;
    return TRUE;
}

// One window of this process and all windows below it (EnumChildWindows
// walks the whole tree).
void CountTree(HWND h, WindowTally *t)
{
    DWORD pid = 0;
    A.getWindowThreadProcessId(h, &pid);
    if (pid != t->pid)
        return;
    t->n++;
    A.enumChildWindows(h, CountChild, reinterpret_cast<LPARAM>(t));
}

BOOL CALLBACK CountTopLevel(HWND h, LPARAM p)
{
    CountTree(h, reinterpret_cast<WindowTally *>(p));
    return TRUE;
}

long CountWindows(Way way)
{
    if (way != WAY_COUNTED)
        return -1;
    WindowTally t = {GetCurrentProcessId(), 0};
    A.enumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&t));
    // Message-only windows are no desktop's children; EnumWindows skips them.
    for (HWND h = A.findWindowEx(HWND_MESSAGE, nullptr, nullptr, nullptr); h;
         h = A.findWindowEx(HWND_MESSAGE, h, nullptr, nullptr))
        CountTree(h, &t);
    return t.n;
}

// ---- kernel handles ----------------------------------------------------------

long HandlesBySystem(void)
{
    DWORD n = 0;
    return A.getProcessHandleCount && A.getProcessHandleCount(GetCurrentProcess(), &n) ? (long)n : -1;
}

// The list of every process's handles, from pages of its own so that
// counting leaves the heaps as they were.
long HandlesFromList(void)
{
    if (!A.ntQuerySystemInformation)
        return -1;
    for (ULONG size = 256u << 10; size <= HANDLE_LIST_MAX; size *= 2) {
        void *buffer = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!buffer)
            return -1;
        ULONG needed = 0;
        NTSTATUS st = A.ntQuerySystemInformation(SystemHandleInformation, buffer, size, &needed);
        long n = -1;
        if (st >= 0) {
            const SYSTEM_HANDLE_INFORMATION *list = static_cast<const SYSTEM_HANDLE_INFORMATION *>(buffer);
            ULONG room = (size - (ULONG)offsetof(SYSTEM_HANDLE_INFORMATION, Handle)) / sizeof list->Handle[0];
            ULONG count = list->Count < room ? list->Count : room;
            // The owner is a 16-bit process id followed by a 16-bit field
            // that Windows leaves 0 for user-mode handles.
            const DWORD pid = GetCurrentProcessId() & 0xFFFF;
            n = 0;
            for (ULONG i = 0; i < count; i++)
                if ((list->Handle[i].OwnerPid & 0xFFFF) == pid)
                    n++;
        }
        VirtualFree(buffer, 0, MEM_RELEASE);
        if (st != STATUS_LENGTH_MISMATCH)
            return n;
    }
    return -1;
}

long CountHandles(Way way)
{
    return way == WAY_SYSTEM ? HandlesBySystem() : way == WAY_COUNTED ? HandlesFromList() : -1;
}

// ---- heap ------------------------------------------------------------------

int64_t HeapInUse(void)
{
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(sizeof heaps / sizeof heaps[0], heaps);
    if (count == 0 || count > sizeof heaps / sizeof heaps[0])
        return -1;
    int64_t bytes = 0;
    for (DWORD i = 0; i < count; i++) {
        if (!HeapLock(heaps[i]))
            return -1;
        PROCESS_HEAP_ENTRY e;
        e.lpData = nullptr;
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                bytes += e.cbData;
        DWORD error = GetLastError();
        HeapUnlock(heaps[i]);
        if (error != ERROR_NO_MORE_ITEMS)
            return -1;
    }
    return bytes;
}

// ---- choosing the ways -------------------------------------------------------

// A way counts when it sees one more object while the test object lives,
// and the old figure once it is gone. Another thread of the process may
// make or drop something meanwhile, so a miss is tried again.
enum { TRIES = 3 };

template <typename Make, typename Drop> bool Sees(long (*count)(Way), Way way, Make make, Drop drop)
{
    for (int i = 0; i < TRIES; i++) {
        long before = count(way);
        if (before < 0)
            return false;
        auto object = make();
        if (!object)
            return false;
        long during = count(way);
        drop(object);
        long after = count(way);
        if (during == before + 1 && after == before)
            return true;
    }
    return false;
}

template <typename Make, typename Drop> Way Choose(long (*count)(Way), Make make, Drop drop)
{
    if (Sees(count, WAY_SYSTEM, make, drop))
        return WAY_SYSTEM;
    if (Sees(count, WAY_COUNTED, make, drop))
        return WAY_COUNTED;
    return WAY_NONE;
}

// The test objects of each count.
HBRUSH MakeBrush(void) { return A.createSolidBrush(RGB(1, 2, 3)); }
void DropBrush(HBRUSH b) { A.deleteObject(b); }
// A hidden top-level window: never shown, so never activated.
HWND MakeWindow(void)
{
    return A.createWindowEx(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}
void DropWindow(HWND h) { A.destroyWindow(h); }
HANDLE MakeEvent(void) { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
void DropEvent(HANDLE h) { CloseHandle(h); }

void ChooseWays(void)
{
    if (gdiWay != WAY_UNTRIED)
        return;
    LookUp();
    gdiWay = windowWay = handleWay = heapWay = WAY_NONE;

    if (A.getObjectType && A.createSolidBrush && A.deleteObject)
        gdiWay = Choose(CountGdi, MakeBrush, DropBrush);
    // Windows have only the counted way (CountWindows answers -1 for the other).
    if (A.enumWindows && A.enumChildWindows && A.getWindowThreadProcessId && A.findWindowEx && A.createWindowEx &&
        A.destroyWindow)
        windowWay = Choose(CountWindows, MakeWindow, DropWindow);
    handleWay = Choose(CountHandles, MakeEvent, DropEvent);

    // The block must show with its size, give or take the heap's rounding.
    for (int i = 0; i < TRIES && heapWay == WAY_NONE; i++) {
        int64_t before = HeapInUse();
        void *block = before >= 0 ? HeapAlloc(GetProcessHeap(), 0, 4096) : nullptr;
        if (!block)
            break;
        int64_t during = HeapInUse();
        HeapFree(GetProcessHeap(), 0, block);
        int64_t after = HeapInUse();
        if (during - before >= 4096 && during - before <= 4096 + 64 && after == before)
            heapWay = WAY_COUNTED;
    }
}

} // namespace

void MeasureProcess(ProcessFigures *f)
{
    ChooseWays();
    f->gdiObjects = CountGdi(gdiWay);
    f->windows = CountWindows(windowWay);
    f->handles = CountHandles(handleWay);
    f->heapBytes = heapWay == WAY_COUNTED ? HeapInUse() : -1;
}

static int PutFigure(char *text, unsigned size, const char *name, long long value)
{
    return value < 0 ? snprintf(text, size, "%s -", name) : snprintf(text, size, "%s %lld", name, value);
}

void FormatFigures(const ProcessFigures *f, char *text, unsigned size)
{
    const struct {
        const char *name;
        long long value;
    } parts[] = {
        {"gdi", f->gdiObjects},
        {"windows", f->windows},
        {"handles", f->handles},
        {"heap", f->heapBytes},
    };
    unsigned at = 0;
    text[0] = 0;
    for (const auto &p : parts) {
        if (at >= size)
            break;
        if (at > 0 && at + 1 < size)
            text[at++] = ' ';
        int n = PutFigure(text + at, size - at, p.name, p.value);
        if (n < 0)
            break;
        at += (unsigned)n;
    }
}
