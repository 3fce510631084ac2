// The USB transceiver: a USB-serial bridge reached through the D2XX driver.
// OpenUsb finds it by serial number or by USB description, resets it when
// DSR asks for it, sets the line to 921600 baud 8N1 with RTS/CTS handshake
// and raises DTR. The open line is then read, written and closed through the
// same driver; the file ends with the USB link's table.
#include "link/usb.h"

#include <string.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/state.h"
#include "link/d2xx.h"
#include "link/link_ops.h"
#include "link/listing.h"

enum { CTS_WAIT_MS = 2 };         // a freshly opened bridge raises CTS within a tick or so
enum { RESET_SETTLE_MS = 20 };    // the bridge needs this long after FT_ResetPort
enum : ULONG { LINE_BAUD = 921600 };

uint32_t FtStatus;

// Every driver call's status is kept in FtStatus; true when the call
// succeeded.
static bool DriverOk(FT_STATUS status)
{
    FtStatus = status;
    return status == FT_OK;
}

// A failed open step: its line logged, and false for OpenUsb to return.
static bool NotOpened(const char *call, FT_STATUS status)
{
    LogCallFailure(call, status);
    return false;
}

// A failure once the device is open: close it first, then log.
static bool CloseAndFail(FT_HANDLE h, const char *call, FT_STATUS status)
{
    D2xx.FT_Close(h);
    return NotOpened(call, status);
}

// Bounded length of DeviceId (its buffer always holds a terminator, but the
// bound costs nothing).
static size_t DeviceIdLength(void)
{
    const void *end = memchr(DeviceId, 0, sizeof DeviceId);
    return end ? (size_t)((const char *)end - DeviceId) : sizeof DeviceId;
}

// Walks the driver's device list, row by row; each row, its serial number
// cut after 16 characters and its description after 64, goes to visit,
// which answers true to stop there. Logs the header and each row read.
// 1: stopped by visit; 0: every row seen; -1: a driver failure (logged).
static int WalkDeviceList(bool (*visit)(void *context, DWORD flags, const char *serial, const char *description),
                          void *context)
{
    DWORD count = 0;
    FT_STATUS st = D2xx.FT_CreateDeviceInfoList(&count);
    if (!DriverOk(st))
        return LogCallFailure("FT_CreateDeviceInfoList:", st);

    for (DWORD i = 0; i < count; i++) {
        DWORD flags = 0, type = 0, id = 0, locId = 0;
        FT_HANDLE rowHandle = nullptr;
        char rowSerial[FT_SERIAL_BUFFER] = {};
        char rowDescription[FT_DESCRIPTION_BUFFER] = {};
        st = D2xx.FT_GetDeviceInfoDetail(i, &flags, &type, &id, &locId, rowSerial, rowDescription, &rowHandle);
        if (!DriverOk(st))
            return LogCallFailure("FT_GetDeviceInfoDetail:", st);
        rowSerial[FT_SERIAL_CHARS] = 0;
        rowDescription[FT_DESCRIPTION_CHARS] = 0;
        if (i == 0)
            LogPrintf("FTDI USB devices checked (index: flags type id locId handle serNum desc):\n");
        // The row's handle is pointer-sized; the log keeps its low 32 bits
        // so that both builds write the same line.
        LogPrintf("%i: 0x%x 0x%x 0x%x 0x%x 0x%x %s \"%s\"\n", (int)i, (unsigned)flags, (unsigned)type,
                  (unsigned)id, (unsigned)locId, (unsigned)(uintptr_t)rowHandle, rowSerial, rowDescription);
        if (visit(context, flags, rowSerial, rowDescription))
            return 1;
    }
    return 0;
}

// The first row not already open whose description is exactly DeviceId.
static bool TakeByDescription(void *context, DWORD flags, const char *serial, const char *description)
{
    if ((flags & FT_FLAGS_OPENED) || strcmp(description, DeviceId) != 0)
        return false;
    memcpy((char *)context, serial, FT_SERIAL_CHARS + 1);
    return true;
}

// Scans the device list for the first row not already open whose
// description is exactly DeviceId. 1: found, serial filled; 0: no match;
// -1: a driver failure (logged).
static int FindByDescription(char *serial)
{
    return WalkDeviceList(TakeByDescription, serial);
}

bool OpenUsb(char *transceiverId)
{
    LinkHandle = LINK_NONE;
    if (!LoadD2xx())
        return false;

    FT_HANDLE h = nullptr;
    ULONG modem = 0;
    FT_STATUS st;

    if (DeviceIdLength() == USB_SERIAL_ID_LENGTH) {
        st = D2xx.FT_OpenEx(DeviceId, FT_OPEN_BY_SERIAL_NUMBER, &h);
        if (!DriverOk(st))
            return NotOpened("FT_OpenEx:", st);
        st = D2xx.FT_GetModemStatus(h, &modem);
        if (!DriverOk(st))
            return CloseAndFail(h, "FT_GetModemStatus:", st);
    } else {
        char serial[FT_SERIAL_CHARS + 1] = {};
        int found = FindByDescription(serial);
        if (found < 0)
            return false;
        if (found == 0)
            return NotOpened("FT_OpenEx:", FT_DEVICE_NOT_FOUND);
        st = D2xx.FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &h);
        if (!DriverOk(st))
            return NotOpened("FT_OpenEx:", st);

        // Give CTS a moment to come up; a device that keeps it low is still
        // opened (the handshake then holds our writes back).
        uint32_t deadline = NowMs() + CTS_WAIT_MS;
        do {
            st = D2xx.FT_GetModemStatus(h, &modem);
            if (!DriverOk(st))
                return CloseAndFail(h, "FT_GetModemStatus:", st);
        } while (!(modem & FT_MODEM_CTS) && !TimeReached(NowMs(), deadline));
        if (modem & FT_MODEM_CTS)
            LogPrintf("FT_GetModemStatus: 0x%x\n", (unsigned)modem);
    }

    // DSR up right after the open means the bridge wants a reset before it
    // is configured.
    if (modem & FT_MODEM_DSR) {
        LogPrintf("USB transceiver reset\n");
        st = D2xx.FT_ResetPort(h);
        if (!DriverOk(st))
            return CloseAndFail(h, "FT_ResetPort:", st);
        SleepMs(RESET_SETTLE_MS);
    }

    st = D2xx.FT_SetBaudRate(h, LINE_BAUD);
    if (!DriverOk(st))
        return CloseAndFail(h, "FT_SetBaudRate:", st);
    st = D2xx.FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    if (!DriverOk(st))
        return CloseAndFail(h, "FT_SetDataCharacteristics:", st);
    st = D2xx.FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0, 0);
    if (!DriverOk(st))
        return CloseAndFail(h, "FT_SetFlowControl:", st);

    if (transceiverId) {
        FT_DEVICE type = 0;
        DWORD id = 0;
        char serial[FT_SERIAL_BUFFER] = {};
        char description[FT_DESCRIPTION_BUFFER] = {};
        st = D2xx.FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr);
        if (!DriverOk(st))
            return CloseAndFail(h, "FT_GetDeviceInfo:", st);
        serial[FT_SERIAL_CHARS] = 0;
        CopyText(transceiverId, TRANSCEIVER_ID_SIZE, serial);
    }

    D2xx.FT_SetDtr(h);
    LinkHandle = (LinkHandleValue)h;
    return true;
}

// ---- the open line ---------------------------------------------------------
// The failure code each call leaves for the lost-link rule is the driver's
// status, also kept in FtStatus.

static long UsbWaiting(void)
{
    DWORD n = 0;
    FT_STATUS st = D2xx.FT_GetQueueStatus((FT_HANDLE)LinkHandle, &n);
    if (DriverOk(st))
        return (long)n;
    if (st == FT_IO_ERROR)
        return 0; // the driver's I/O error reads as silence; the reply timer notices
    return LogCallFailure("FT_GetQueueStatus:", st);
}

static int UsbReadByte(uint8_t *buffer, int *error)
{
    DWORD got = 0;
    FT_STATUS st = D2xx.FT_Read((FT_HANDLE)LinkHandle, buffer, 1, &got);
    if (!DriverOk(st)) {
        *error = (int)st;
        return LogCallFailure("FT_Read:", st);
    }
    return got ? 1 : 0;
}

static int UsbWrite(int length, const void *data, int *error)
{
    DWORD written = 0;
    FT_STATUS st = D2xx.FT_Write((FT_HANDLE)LinkHandle, const_cast<void *>(data), (DWORD)length, &written);
    if (!DriverOk(st)) {
        *error = (int)st;
        return LogCallFailure("FT_Write:", st);
    }
    if (written != (DWORD)length)
        return LogCallFailure("FT_Write: Too few bytes sent:", (long)written);
    return length;
}

// The lines go down before the handle does.
static int UsbClose(LinkHandleValue handle)
{
    FT_HANDLE h = (FT_HANDLE)handle;
    D2xx.FT_ClrDtr(h);
    D2xx.FT_ClrRts(h);
    FT_STATUS st = D2xx.FT_Close(h);
    if (!DriverOk(st))
        return LogCallFailure("FT_Close:", st);
    return 0;
}

// Any failed driver call: a short write with status 0 is not a lost link.
static bool UsbLinkLost(int status)
{
    return status != (int)FT_OK;
}

// ---- the list ------------------------------------------------------------

static bool TakeRow(void *context, DWORD flags, const char *serial, const char *description)
{
    ListingVisit &listing = *(ListingVisit *)context;
    LinkListing device = {};
    device.link = LINK_USB;
    CopyText(device.id, sizeof device.id, serial);
    CopyText(device.name, sizeof device.name, description);
    device.inUse = (flags & FT_FLAGS_OPENED) != 0;
    listing.visit(listing.context, &device);
    return false;
}

// The rows in the driver's order, which the search by description walks
// too; opening by serial number takes the one row of that serial.
int ListUsbDevices(LinkListVisitor visit, void *context)
{
    if (!LoadD2xx())
        return LIST_NO_LIBRARY;
    ListingVisit listing{visit, context};
    return WalkDeviceList(TakeRow, &listing) < 0 ? LIST_FAILED : LIST_OK;
}

const LinkOps UsbLinkOps = {
    OpenUsb, // open
    UsbWaiting,  // waiting
    UsbReadByte, // readByte
    UsbWrite,    // write
    UsbClose,    // close
    UsbLinkLost, // lostLink
};
