// Loading libraries by full path, and filling tables of their functions.
#include "platform/library.h"

bool ProcSlotsFull(const void *table, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (!ProcSlot(table, i))
            return false;
    return true;
}

bool FillProcSlots(HMODULE module, const char *const names[], size_t count, void *table, ProcMiss miss)
{
    bool full = true;
    for (size_t i = 0; i < count; i++) {
        PlatProc proc = ProcSlot(table, i);
        if (!proc && module) {
            // GetProcAddress hands back a generic function pointer; the
            // slot's own type is the one the library exports.
            proc = reinterpret_cast<PlatProc>(GetProcAddress(module, names[i]));
            memcpy((char *)table + i * sizeof proc, &proc, sizeof proc);
        }
        if (!proc) {
            full = false;
            if (miss == MISS_STOP)
                break;
        }
    }
    return full;
}

bool JoinLibraryPath(const char *folder, size_t folderLength, const char *name, char *out, size_t size)
{
    size_t nameSize = strlen(name) + 1;
    if (folderLength == 0 || folderLength >= size || nameSize > size - folderLength - 1)
        return false;
    memcpy(out, folder, folderLength);
    out[folderLength] = '\\';
    memcpy(out + folderLength + 1, name, nameSize);
    return true;
}

HMODULE LoadSystemLibrary(const char *name)
{
    char folder[MAX_PATH];
    char path[MAX_PATH];
    // The length without terminator when it fits, the size needed when not.
    UINT n = GetSystemDirectoryA(folder, sizeof folder);
    if (n == 0 || n >= sizeof folder || !JoinLibraryPath(folder, n, name, path, sizeof path))
        return nullptr;
    return LoadLibraryA(path);
}

HMODULE LoadLibraryBesideProgram(const char *name)
{
    char folder[MAX_PATH];
    char path[MAX_PATH];
    // GetModuleFileNameA does not terminate a cut result on XP, so a full
    // buffer counts as unknown.
    DWORD n = GetModuleFileNameA(nullptr, folder, sizeof folder);
    if (n == 0 || n >= sizeof folder)
        return nullptr;
    folder[n] = 0;
    const char *slash = strrchr(folder, '\\');
    if (!slash || !JoinLibraryPath(folder, (size_t)(slash - folder), name, path, sizeof path))
        return nullptr;
    return LoadLibraryA(path);
}

void HardenDllSearch(void)
{
    // Drop the current folder from the DLL search order. It is where users
    // keep downloads, images and the settings file; a DLL placed there must
    // never be picked up. XP before SP1 lacks the call, hence the lookup.
    typedef BOOL(WINAPI * SetDllDirectoryProc)(LPCSTR);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel)
        return;
    SetDllDirectoryProc set = reinterpret_cast<SetDllDirectoryProc>(
        reinterpret_cast<PlatProc>(GetProcAddress(kernel, "SetDllDirectoryA")));
    if (set)
        set("");
}
