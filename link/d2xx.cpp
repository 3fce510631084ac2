// Run-time loading of the D2XX driver library. The library is looked for by
// full path only, beside the program first (a bundled copy, or the simulated
// transceiver) and then in the system folder, where the driver package puts
// it; never by bare name, so the current folder and PATH play no part.
#include "link/d2xx.h"

#include <string.h>

#include "core/log.h"

// Every slot of D2xxApi, in order.
#define D2XX_SLOTS(X)                                                                              \
    X(FT_OpenEx) X(FT_CreateDeviceInfoList) X(FT_GetDeviceInfoDetail) X(FT_GetModemStatus)         \
    X(FT_ResetPort) X(FT_SetBaudRate) X(FT_SetDataCharacteristics) X(FT_SetFlowControl)            \
    X(FT_GetDeviceInfo) X(FT_SetDtr) X(FT_ClrDtr) X(FT_ClrRts) X(FT_Write) X(FT_Read)               \
    X(FT_GetQueueStatus) X(FT_Close)

#define D2XX_NAME(slot) #slot,
const char *const D2xxNames[D2XX_PROC_COUNT] = {D2XX_SLOTS(D2XX_NAME)};
#undef D2XX_NAME

D2xxApi D2xx;

static_assert(sizeof(D2xxApi) == D2XX_PROC_COUNT * sizeof(void (*)(void)), "one slot per name in D2xxNames");

static const char LibraryName[] = "FTD2XX.dll";

static bool TableFilled(const D2xxApi &t)
{
#define D2XX_FILLED(slot) &&t.slot
    return true D2XX_SLOTS(D2XX_FILLED);
#undef D2XX_FILLED
}

// GetProcAddress hands back a generic function pointer; the slot's own type
// is the one the driver exports.
template <typename T> static void Lookup(HMODULE module, const char *name, T &slot)
{
    slot = reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

// Loads the library at `path` and fills `t` from it; true when every function
// is there. On false nothing stays loaded.
static bool LoadFrom(const char *path, D2xxApi &t)
{
    HMODULE module = LoadLibraryA(path);
    if (!module)
        return false;
#define D2XX_LOOKUP(slot) Lookup(module, #slot, t.slot);
    D2XX_SLOTS(D2XX_LOOKUP)
#undef D2XX_LOOKUP
    if (TableFilled(t))
        return true;
    FreeLibrary(module);
    t = D2xxApi{};
    return false;
}

// folder + "\" + LibraryName into out; false when the folder is unknown or
// the result would not fit (a cut path names some other file).
static bool PathIn(const char *folder, size_t folderLength, char *out, size_t size)
{
    if (folderLength == 0 || folderLength + 1 + sizeof LibraryName > size)
        return false;
    memcpy(out, folder, folderLength);
    out[folderLength] = '\\';
    memcpy(out + folderLength + 1, LibraryName, sizeof LibraryName);
    return true;
}

int LoadD2xx(void)
{
    if (TableFilled(D2xx))
        return 0;

    char folder[MAX_PATH];
    char path[MAX_PATH];
    D2xxApi t{};

    // The program's folder. GetModuleFileNameA does not terminate a cut
    // result on XP, so a full buffer counts as unknown.
    DWORD n = GetModuleFileNameA(nullptr, folder, sizeof folder);
    if (n > 0 && n < sizeof folder) {
        folder[n] = 0;
        char *slash = strrchr(folder, '\\');
        if (slash && PathIn(folder, (size_t)(slash - folder), path, sizeof path) && LoadFrom(path, t)) {
            D2xx = t;
            return 0;
        }
    }

    n = GetSystemDirectoryA(folder, sizeof folder);
    if (n > 0 && n < sizeof folder && PathIn(folder, n, path, sizeof path) && LoadFrom(path, t)) {
        D2xx = t;
        return 0;
    }

    LogPrintf("!Cannot load library FTD2XX.dll\n");
    return -1;
}
