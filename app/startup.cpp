#include "app/startup.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"

int ClassifyOsVersion(bool queried, unsigned platformId, unsigned major, unsigned minor, const char *csd)
{
    if (!queried)
        return 0;
    switch (platformId) {
    case 0: // Win32s
        return 1;
    case 1: // the 9x family
        if (major != 4)
            return 14;
        if (minor == 0)
            return 2;
        if (minor == 10) // 98 SE says " A " in the service-pack text
            return csd && csd[0] && csd[1] == 'A' ? 4 : 3;
        if (minor == 90)
            return 5;
        return 14;
    case 2: // the NT family
        if (major <= 4)
            return 6;
        if (major == 5)
            return minor == 0 ? 7 : minor == 1 ? 8 : minor == 2 ? 9 : 14;
        if (major == 6)
            return minor == 0 ? 10 : minor == 1 ? 11 : minor == 2 ? 12 : 14;
        if (major == 10 && minor == 0)
            return 13;
        return 14;
    default:
        return 14;
    }
}

static bool HasPrefix(const char *token, const char *prefix)
{
    for (; *prefix; prefix++, token++)
        if (FoldAscii(*token) != FoldAscii(*prefix))
            return false;
    return true;
}

static void ApplyLinkOption(const char *name)
{
    for (LinkType t = 0; t < LINK_TYPE_COUNT; t++) {
        if (!SameNoCase(name, LinkShortNames[t]))
            continue;
        SelectedLinkType = t;
        LinkFixed = 1;
        if (t == LINK_BLE && OsVersionCode < OS_CODE_BLE_MIN)
            ReportPrintf("!Bluetooth Low Energy (BLE) is not supported below Windows 8.1.\n");
        return;
    }
    ReportPrintf("!Unknown link type.\n");
}

void ApplyOptions(void)
{
    for (int j = 1; j < ArgCount && j < ARG_SLOTS; j++) {
        const char *token = ArgVector[j];
        if (HasPrefix(token, "L="))
            ApplyLinkOption(token + 2);
        else if (HasPrefix(token, "A="))
            CopyText(DeviceId, sizeof DeviceId, token + 2);
        else if (HasPrefix(token, "D="))
            ; // reserved: accepted in any slot, sets nothing
        else if (j == 1)
            CopyText(FirmwarePath, sizeof FirmwarePath, token);
        else
            ReportPrintf("!Unknown argument: %s.\n", token);
    }
    // IrDA finds its device itself; an identifier would only mislead.
    if (LinkFixed && SelectedLinkType == LINK_IRDA)
        DeviceId[0] = 0;
}
