// The link stand-ins' settings file. The stand-ins do not all live beside
// the program (the Bluetooth LE ones go into the system folder), so the file
// is looked for beside the program, not beside the DLL.
#include "sim/links_start.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

bool LinksStart(const char *dllName, LinksSettings *s)
{
    DWORD saved = GetLastError();
    StandinName(dllName, dllName, false);
    LinksDefaults(s);
    char path[SIM_PATH_SIZE];
    char error[300] = "";
    bool ok = StandinSettingsPath("PLINSOR_LINKS_CONFIG", nullptr, "links-sim.cfg", path);
    if (!ok)
        snprintf(error, sizeof error, "PLINSOR_LINKS_CONFIG is longer than %u characters", SIM_PATH_SIZE - 1);
    else if (path[0] && !LinksReadSettings(path, s, error, sizeof error))
        ok = false;
    if (!ok) {
        // Nothing of a broken file applies but its transcript, so that the
        // reason can be read there.
        char transcript[SIM_PATH_SIZE];
        memcpy(transcript, s->transcript, sizeof transcript);
        LinksDefaults(s);
        memcpy(s->transcript, transcript, sizeof transcript);
    }
    if (!s->blockTimeSet)
        s->device.blockWriteMs = s->timing ? 10 : 0; // a block's flash programming time
    StandinOpenTranscript(s->transcript, true);
    if (ok)
        StandinNote("settings %s\n", path[0] ? path : "(defaults)");
    else
        StandinSettingsRefused(dllName, path, error);
    SetLastError(saved);
    return ok;
}
