// The main window's controls. Styles are the Windows values: 0x7 group box,
// 0x4002 right-aligned label with end ellipsis, 0x10080 tab-stop edit with
// horizontal scrolling, 0x880 read-only edit without tab stop, 0x10000
// tab-stop button, 0x10003 tab-stop drop-down list. Child and visible are
// added when the window creates them.
#include "app/controls.h"
#include "core/state.h"

#include <string.h>

const ControlRow ControlTable[] = {
    {ID_FIRMWARE_FRAME, "BUTTON", 0x7, 1, 1, 58, 16, "Firmware", nullptr},
    {ID_FIRMWARE_LABEL, "STATIC", 0x4002, 3, 4, 15, 2, "&Firmware file:", nullptr},
    {ID_FIRMWARE_PATH, "EDIT", 0x10080, 19, 4, 38, 2, "", nullptr},
    {ID_BROWSE, "BUTTON", 0x10000, 19, 8, 8, 3, "&Browse", nullptr},
    {ID_LINK_FRAME, "BUTTON", 0x7, 1, 18, 58, 12, "Link", nullptr},
    {ID_LINK_LABEL, "STATIC", 0x4002, 3, 21, 15, 2, "&Link type:", nullptr},
    {ID_LINK_TYPE, "COMBOBOX", 0x10003, 19, 21, 18, 15, "Bluetooth", LinkDisplayNames},
    {ID_DEVICE_ID_LABEL, "STATIC", 0x4002, 3, 26, 15, 2, "Device &id:", nullptr},
    {ID_DEVICE_ID, "EDIT", 0x10080, 19, 26, 18, 2, "", nullptr},
    {ID_DEVICE_FRAME, "BUTTON", 0x7, 1, 31, 58, 23, "Device", nullptr},
    {ID_HARDWARE_LABEL, "STATIC", 0x4002, 3, 34, 15, 2, "Hardware:", nullptr},
    {ID_HARDWARE, "EDIT", 0x880, 19, 34, 38, 2, "", nullptr},
    {ID_TRANSCEIVER_LABEL, "STATIC", 0x4002, 3, 38, 15, 2, "Transceiver id:", nullptr},
    {ID_TRANSCEIVER, "EDIT", 0x880, 19, 38, 38, 2, "", nullptr},
    {ID_BOOTLOADER_LABEL, "STATIC", 0x4002, 3, 42, 15, 2, "Bootloader:", nullptr},
    {ID_BOOTLOADER, "EDIT", 0x880, 19, 42, 38, 2, "", nullptr},
    {ID_OLD_FIRMWARE_LABEL, "STATIC", 0x4002, 3, 46, 15, 2, "Old firmware:", nullptr},
    {ID_OLD_FIRMWARE, "EDIT", 0x880, 19, 46, 38, 2, "", nullptr},
    {ID_NEW_FIRMWARE_LABEL, "STATIC", 0x4002, 3, 50, 15, 2, "New firmware:", nullptr},
    {ID_NEW_FIRMWARE, "EDIT", 0x880, 19, 50, 38, 2, "", nullptr},
    {ID_PROGRESS, "msctls_progress32", 0x0, 2, 56, 56, 2, "", nullptr},
    {ID_CHECK, "BUTTON", 0x10000, 2, 61, 8, 3, "&Check", nullptr},
    {ID_UPLOAD, "BUTTON", 0x10000, 18, 61, 8, 3, "&Upload", nullptr},
    {ID_HELP, "BUTTON", 0x10000, 34, 61, 8, 3, "&Help", nullptr},
    {ID_EXIT, "BUTTON", 0x10000, 50, 61, 8, 3, "E&xit", nullptr},
    {0, "", 0, 0, 0, 0, 0, "", nullptr},
};

const int ResultFieldIds[RESULT_FIELD_COUNT] = {ID_HARDWARE, ID_TRANSCEIVER, ID_BOOTLOADER, ID_OLD_FIRMWARE,
                                               ID_NEW_FIRMWARE};

const ControlRow *ResultLabel(const char *text)
{
    for (const ControlRow *row = ControlTable; row->id != 0; row++) {
        if (strcmp(row->className, "STATIC") != 0)
            continue;
        if (strncmp(text, row->text, strlen(row->text)) != 0)
            continue;
        const ControlRow *next = row + 1;
        if (next->id != 0 && strcmp(next->className, "EDIT") == 0)
            return row;
        if (next->id == 0)
            break;
        row = next; // the search goes on after the control the label names
    }
    return nullptr;
}
