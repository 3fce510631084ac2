// The OS seam on Windows: plain ANSI Win32 calls, all present on Windows XP.
#include "platform/platform.h"

#include <windows.h>

// Maps each platform call onto its Win32 counterpart, with the HANDLE itself as the PlatFile.
// CreateFileA reports failure as INVALID_HANDLE_VALUE, which is turned into null here, so the
// functions that take a handle need only test for null. Paths go to the system unchanged.
static PlatFile FromHandle(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : (PlatFile)h; }

PlatFile PlatOpenRead(const char *path)
{
    // Sharing only reads means the open fails while someone has the file open for writing,
    // including through PlatOpenAppend.
    return FromHandle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

PlatFile PlatOpenAppend(const char *path, int *inUse)
{
    // OPEN_ALWAYS keeps existing content, but the position starts at 0, so the caller seeks to the
    // end to append.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (inUse)
        *inUse = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    return FromHandle(h);
}

int PlatRead(PlatFile f, void *buf, uint32_t n, uint32_t *done)
{
    DWORD got = 0;
    // At the end of a file ReadFile succeeds with 0 bytes, so the result is 1 with *done 0.
    BOOL ok = f && ReadFile((HANDLE)f, buf, n, &got, nullptr);
    *done = ok ? got : 0;
    return ok ? 1 : 0;
}

int PlatWrite(PlatFile f, const void *buf, uint32_t n, uint32_t *done)
{
    DWORD put = 0;
    BOOL ok = f && WriteFile((HANDLE)f, buf, n, &put, nullptr);
    *done = ok ? put : 0;
    return ok ? 1 : 0;
}

int PlatSeek(PlatFile f, int64_t offset, int whence)
{
    LARGE_INTEGER d;
    d.QuadPart = offset;
    return f && SetFilePointerEx((HANDLE)f, d, nullptr, whence == PLAT_SEEK_END ? FILE_END : FILE_BEGIN);
}

int PlatSize(PlatFile f, uint64_t *size)
{
    LARGE_INTEGER s;
    if (!f || !GetFileSizeEx((HANDLE)f, &s))
        return 0;
    *size = (uint64_t)s.QuadPart;
    return 1;
}

int PlatIsDisk(PlatFile f) { return f && GetFileType((HANDLE)f) == FILE_TYPE_DISK; }

void PlatClose(PlatFile f)
{
    if (f)
        CloseHandle((HANDLE)f);
}

int PlatMove(const char *from, const char *to) { return MoveFileA(from, to) != 0; }
int PlatDelete(const char *path) { return DeleteFileA(path) != 0; }
int PlatExists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
int PlatCreateFolder(const char *path) { return CreateDirectoryA(path, nullptr) != 0; }

static int FileIdentity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    // Access 0 asks for attributes only, so files others have open can still be examined.
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BOOL ok = GetFileInformationByHandle(h, info);
    CloseHandle(h);
    return ok != 0;
}

int PlatSameFile(const char *a, const char *b)
{
    // Equal names, ignoring case, need no opening, but the file must still exist.
    if (lstrcmpiA(a, b) == 0)
        return PlatExists(a);
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!FileIdentity(a, &ia) || !FileIdentity(b, &ib))
        return 0;
    // A file index is unique only within its volume, so the serial number is compared too.
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

uint32_t PlatCurrentDir(char *buf, uint32_t size)
{
    DWORD n = GetCurrentDirectoryA(size, buf);
    // For a folder text 7 characters long, size 8 gives 7; size 7 gives 8, the size needed, and so
    // ends in 0.
    if (n == 0 || n >= size) { // failed, or did not fit (only the size needed was returned)
        if (size)
            buf[0] = 0;
        return 0;
    }
    return n;
}

uint32_t PlatGetEnv(const char *name, char *buf, uint32_t size)
{
    return GetEnvironmentVariableA(name, buf, size);
}

void PlatLocalTime(PlatTime *t)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    t->year = st.wYear;
    t->month = st.wMonth;
    t->day = st.wDay;
    t->hour = st.wHour;
    t->minute = st.wMinute;
    t->second = st.wSecond;
}

// Wraps after about 49.7 days; unsigned subtraction still gives the right difference across one
// wrap.
uint32_t PlatTickCount(void) { return GetTickCount(); }
void PlatSleep(uint32_t ms) { Sleep(ms); }
