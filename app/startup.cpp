#include "app/startup.h"
#include "app/args.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"

#include <string.h>

int ClassifyOsVersion(bool queried, unsigned platformId, unsigned major, unsigned minor, const char *csd)
{
    // OS_UNKNOWN is 0, below OS_XP, so OsVersionRefused turns it away.
    if (!queried)
        return OS_UNKNOWN;
    switch (platformId) {
    case 0: // Win32s
        return OS_WIN32S;
    case 1: // the 9x family
        if (major != 4)
            return OS_NEWER;
        if (minor == 0)
            return OS_WIN95;
        // csd[0] is tested first so that an empty text is not read beyond its terminator.
        if (minor == 10) // 98 SE says " A " in the service-pack text
            return csd && csd[0] && csd[1] == 'A' ? OS_WIN98_SE : OS_WIN98;
        if (minor == 90)
            return OS_WINME;
        return OS_NEWER;
    case 2: // the NT family
        if (major <= 4)
            return OS_NT4;
        if (major == 5)
            return minor == 0 ? OS_WIN2000 : minor == 1 ? OS_XP : minor == 2 ? OS_XP64_2003 : OS_NEWER;
        // An answer of 6.3 becomes OS_NEWER (14), which still passes the comparison with
        // OS_CODE_BLE_MIN (12).
        if (major == 6)
            return minor == 0 ? OS_VISTA : minor == 1 ? OS_WIN7 : minor == 2 ? OS_WIN8 : OS_NEWER;
        if (major == 10 && minor == 0)
            return OS_WIN10;
        return OS_NEWER;
    default:
        return OS_NEWER;
    }
}

static void ApplyLinkOption(const char *name)
{
    for (LinkType t = 0; t < LINK_TYPE_COUNT; t++) {
        if (!SameNoCase(name, LinkShortNames[t]))
            continue;
        SelectedLinkType = t;
        LinkFixed = 1;
        // The link stays selected after this report; RunRefused compares the class again when a
        // run is requested.
        if (t == LINK_BLE && OsVersionCode < OS_CODE_BLE_MIN)
            ReportPrintf("!Bluetooth Low Energy (BLE) is not supported below Windows 8.1.\n");
        return;
    }
    ReportPrintf("!Unknown link type.\n");
}

void ApplyOptions(const char *const *options, int count)
{
    // Prefixes are tested before the slot number, so an option in slot 0 is not taken for the
    // image. A repeated A= overwrites the earlier one.
    for (int j = 0; j < count && j < ARG_SLOTS - 1; j++) {
        const char *token = options[j];
        if (HasPrefixNoCase(token, "L="))
            ApplyLinkOption(token + 2);
        else if (HasPrefixNoCase(token, "A="))
            CopyText(DeviceId, sizeof DeviceId, token + 2);
        else if (HasPrefixNoCase(token, "D="))
            ; // reserved: accepted in any slot, sets nothing
        else if (j == 0)
            CopyText(FirmwarePath, sizeof FirmwarePath, token);
        else
            ReportPrintf("!Unknown argument: %s.\n", token);
    }
    // IrDA finds its device itself; an identifier would only mislead.
    if (LinkFixed && SelectedLinkType == LINK_IRDA)
        DeviceId[0] = 0;
}

void TakeStartOptions(bool lineTaken)
{
    if (!lineTaken) {
        ReportPrintf("!Command line too long.\n");
        return;
    }
    if (ArgCount <= 1) {
        int count = ReadConfig();
        ArgCount = count > 1 ? count : 1;
    }
    if (ArgCount > 1)
        ApplyOptions(ArgVector + 1, ArgCount - 1);
}

void ReportWindowLog(int opened)
{
    if (opened != LOG_IN_USE && opened != LOG_NOT_OPENED)
        return;
    const char *why = opened == LOG_IN_USE ? "The shared log is in use by another program."
                                           : "The shared log cannot be opened.";
    if (LogPath[0])
        ReportPrintf("%s This window's log is %s.\n", why, LogPath);
    else
        ReportPrintf("%s This window keeps no log.\n", why);
}

static int HexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsFullBtAddressText(const char *id)
{
    const char *p = id;
    if (*p == '(')
        p++;
    // Six pairs and five colons make 17 characters, exactly what the loop consumes, so it cannot
    // run past the terminator.
    if (strlen(p) < 17)
        return false;
    for (int pair = 0; pair < 6; pair++) {
        if (pair > 0) {
            if (*p != ':')
                return false;
            p++;
        }
        if (!HexDigit(p[0]) || !HexDigit(p[1]))
            return false;
        p += 2;
    }
    // One colon and then one bracket may follow the last pair; any other trailing text, such as a
    // device name, gives false.
    if (*p == ':')
        p++;
    if (*p == ')')
        p++;
    return *p == 0;
}
