/*
 * Gives the shared globals their start values and supplies a string copy that truncates instead of
 * overrunning.
 */
#include "core/state.h"

const char *const LinkShortNames[LINK_TYPE_COUNT] = {"ir", "bt", "usb", "ble"};
const char *const LinkDisplayNames[LINK_TYPE_COUNT + 1] = {"IrDA", "Bluetooth", "USB", "Bluetooth LE", ""};

static char emptyText[1];
// Every slot starts on the same empty string, so an unset one reads as text, not null.
char *ArgVector[ARG_SLOTS] = {emptyText, emptyText, emptyText, emptyText, emptyText};
int ArgCount = 1;

const char DefaultDeviceId[] = DEFAULT_DEVICE_ID;
char DeviceId[DEVICE_ID_SIZE] = DEFAULT_DEVICE_ID;
char FirmwarePath[FIRMWARE_PATH_SIZE];
LinkType SelectedLinkType = LINK_BT;
int LinkFixed;
int OsVersionCode;
char HelpPath[HELP_PATH_SIZE];
int RunFlags;

unsigned CopyText(char *dst, unsigned size, const char *src)
{
    if (!dst || size == 0)
        return 0;
    unsigned n = 0;
    // Leaves room for the terminator: size 4 with "abcde" stores "abc" and returns 3; a null src
    // stores "".
    if (src)
        while (n + 1 < size && src[n]) {
            dst[n] = src[n];
            n++;
        }
    dst[n] = 0;
    return n;
}
