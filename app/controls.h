// The main window's controls, described once: the window builds them from
// this table, and the routing of reports finds in it the label a reported
// result begins with.
#pragma once
#include <stdint.h>

struct ControlRow {
    int32_t id; // 0 ends the table
    const char *className;
    uint32_t style;
    int32_t x, y;          // x in AvgCharWidth units, y in half LineHeight units
    int32_t width, height; // same units
    const char *text;
    const char *const *list; // COMBOBOX/LISTBOX entries ended by "", else null
};

extern const ControlRow ControlTable[];

enum {
    ID_FIRMWARE_FRAME = 101, ID_FIRMWARE_LABEL = 102, ID_FIRMWARE_PATH = 103, ID_BROWSE = 104,
    ID_DEVICE_FRAME = 110, ID_HARDWARE_LABEL = 111, ID_HARDWARE = 112,
    ID_BOOTLOADER_LABEL = 113, ID_BOOTLOADER = 114, ID_OLD_FIRMWARE_LABEL = 115, ID_OLD_FIRMWARE = 116,
    ID_NEW_FIRMWARE_LABEL = 117, ID_NEW_FIRMWARE = 118, ID_PROGRESS = 119,
    ID_CHECK = 120, ID_UPLOAD = 121, ID_HELP = 122, ID_EXIT = 123,
    ID_LINK_FRAME = 124, ID_LINK_LABEL = 125, ID_LINK_TYPE = 126, ID_DEVICE_ID_LABEL = 127, ID_DEVICE_ID = 128,
    ID_TRANSCEIVER_LABEL = 130, ID_TRANSCEIVER = 131,
};

// The fields a run fills; the window empties them as a run starts and at an
// error during one.
enum { RESULT_FIELD_COUNT = 5 };
extern const int ResultFieldIds[RESULT_FIELD_COUNT];

// The label a reported text begins with: the first label of the table
// whose caption begins text and that an edit field follows, the field being
// the row after it; null when there is none. A label's own caption finds
// that label again, as no caption of the table begins another.
const ControlRow *ResultLabel(const char *text);
