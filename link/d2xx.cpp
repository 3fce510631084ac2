// Run-time loading of the D2XX driver library. The library is looked for by
// full path only, beside the program first (a bundled copy, or the simulated
// transceiver) and then in the system folder, where the driver package puts
// it; never by bare name, so the current folder and PATH play no part.
#include "link/d2xx.h"

#include "core/log.h"
#include "platform/library.h"

const char *const D2xxNames[D2XX_PROC_COUNT] = {D2XX_SLOTS(PROC_NAME)};

PROC_TABLE_CHECKS(D2xxApi, D2XX_SLOTS, D2xxNames)

D2xxApi D2xx;

static const char LibraryName[] = "FTD2XX.dll";

// Fills `t` from a freshly loaded copy; true when every function is there.
// On false nothing stays loaded.
static bool LoadFrom(HMODULE module, D2xxApi &t)
{
    if (!module)
        return false;
    if (FillProcTable(module, D2xxNames, t, MISS_GO_ON))
        return true;
    FreeLibrary(module);
    t = D2xxApi{};
    return false;
}

bool LoadD2xx(void)
{
    if (ProcTableFull(D2xx))
        return true;

    D2xxApi t{};
    if (LoadFrom(LoadLibraryBesideProgram(LibraryName), t) || LoadFrom(LoadSystemLibrary(LibraryName), t)) {
        D2xx = t;
        return true;
    }

    LogPrintf("!Cannot load library FTD2XX.dll\n");
    return false;
}
