// The link layer's operations: one switch on OpenLinkType each. IrDA and
// classic Bluetooth share the socket branches; USB goes to the D2XX driver;
// Bluetooth LE to its own link. A failure that means the connection is gone
// becomes INT_DISC for the state machine, raised before the -1 is returned.
#include "link/link.h"

#include <string.h>

#include "core/log.h"
#include "link/ble.h"
#include "link/bt.h"
#include "link/d2xx.h"
#include "link/irda.h"
#include "link/usb.h"
#include "link/wsock.h"
#include "platform/library.h"
#include "protocol/machine.h"

// ---- BluetoothAPIs.dll -----------------------------------------------------

const char *const BleApiNames[BLE_API_COUNT] = {BLE_GATT_SLOTS(PROC_NAME)};

static_assert(sizeof(BleGattApi) == BLE_API_COUNT * sizeof(void (*)(void)), "one slot per name in BleApiNames");
#define BLE_GATT_AT(slot) offsetof(BleGattApi, slot),
static_assert(ProcSlotsInOrder({BLE_GATT_SLOTS(BLE_GATT_AT)}), "BLE_GATT_SLOTS in the order of BleGattApi");
#undef BLE_GATT_AT

static void FreeBleApi(void)
{
    if (!BleApi.module)
        return;
    FreeLibrary((HMODULE)BleApi.module);
    BleApi = BleApiState{};
}

// Takes a freshly loaded copy of the library (or null): all nine entry
// points or nothing, with the reason logged.
static bool TakeBleApi(HMODULE module)
{
    if (!module) {
        LogPrintf("!Cannot load library BluetoothAPIs.dll\n");
        return false;
    }
    BleApi.module = module;
    BleApi.procs = BleGattApi{};
    if (!FillProcTable(module, BleApiNames, BleApi.procs, MISS_STOP)) {
        LogPrintf("!Cannot find required BLE function in BluetoothAPIs.dll library\n");
        FreeBleApi();
        return false;
    }
    return true;
}

bool LoadBleApi(const char *path)
{
    return TakeBleApi(path ? LoadLibraryA(path) : nullptr);
}

// The GATT library is a system DLL: it is only ever taken from the system
// folder, by full path.
static void LoadSystemBleApi(void)
{
    TakeBleApi(LoadSystemLibrary("BluetoothAPIs.dll"));
}

// ---- the disconnection rule ------------------------------------------------

static bool SocketErrorMeansGone(int error)
{
    switch (error) {
    case WSAENETRESET:    // 10052
    case WSAECONNABORTED: // 10053
    case WSAECONNRESET:   // 10054
    case WSAENOTCONN:     // 10057
    case WSAETIMEDOUT:    // 10060
        return true;
    default:
        return false;
    }
}

// After a failed write or read. socketError is the socket library's last
// error for the socket links and ignored otherwise.
static void DisconnectionRule(int socketError)
{
    bool gone;
    switch (OpenLinkType) {
    case LINK_USB:
        gone = FtStatus != FT_OK; // a short write with status 0 is not a lost link
        break;
    case LINK_BLE:
        gone = false;
        break;
    default:
        gone = SocketErrorMeansGone(socketError);
        break;
    }
    if (gone)
        RaiseLinkEvent(INT_DISC);
}

// ---- the five operations ---------------------------------------------------

bool OpenLink(LinkType type, char *transceiverId)
{
    OpenLinkType = type;
    bool open = false;
    switch (type) {
    case LINK_IRDA:
        if (transceiverId)
            transceiverId[0] = 0;
        LinkHandle = OpenIrda();
        open = LinkHandle != LINK_NONE;
        break;
    case LINK_BT:
        open = FindAndOpenBt(transceiverId, &LinkHandle) != LINK_NONE;
        break;
    case LINK_USB:
        open = OpenUsb(&LinkHandle, transceiverId) != -1;
        break;
    case LINK_BLE:
        if (!BleApi.module)
            break; // InitComm has logged why
        LinkHandle = LINK_NONE;
        OpenBleLink(transceiverId);
        open = LinkHandle != LINK_NONE;
        break;
    default:
        break;
    }
    if (!open)
        LinkHandle = LINK_NONE;
    return open;
}

int InitComm(void)
{
    LogPrintf("Link type: %s\n", SelectedLinkType < LINK_TYPE_COUNT ? LinkShortNames[SelectedLinkType] : "");
    if (SelectedLinkType != LINK_IRDA)
        LogPrintf("Device identifier: %s\n", DeviceId);

    if (!BleApi.module)
        LoadSystemBleApi();

    if (!WinsockStarted) {
        WSADATA data;
        // WSAStartup reports its failure as its result; the last-error slot
        // is not set up yet.
        int error = Wsock.WSAStartup(MAKEWORD(2, 2), &data);
        if (error != 0) {
            LogPrintf("!%s %i\n", "WSAStartup: WSAGetLastError", error);
            ReportPrintf("%s\n", "!Cannot init communication library.\n");
            return 1;
        }
    }
    WinsockStarted = 1;

    char transceiverId[TRANSCEIVER_ID_SIZE] = {};
    if (!OpenLink(SelectedLinkType, transceiverId)) {
        ReportPrintf("%s\n", "!Cannot connect.\n");
        FreeBleApi();
        if (WinsockStarted)
            Wsock.WSACleanup();
        WinsockStarted = 0;
        return 1;
    }
    transceiverId[TRANSCEIVER_ID_SIZE - 1] = 0;

    // An address in parentheses is reported without them. The last
    // character goes whatever it is, but only when there is one after the
    // "(": a lone "(" reports an empty text.
    const char *text = transceiverId;
    if (transceiverId[0] == '(') {
        text = transceiverId + 1;
        size_t n = strlen(text);
        if (n > 0)
            transceiverId[n] = 0; // the last character of text, at transceiverId[1 + n - 1]
    }
    ReportPrintf("Transceiver id:\n\t%s\n", text);
    return 0;
}

int WriteLink(int length, const void *data)
{
    if (length == 0)
        return 0;
    if (length < 0 || !data)
        return -1;

    int result;
    int socketError = 0;
    switch (OpenLinkType) {
    case LINK_USB: {
        DWORD written = 0;
        FT_STATUS st = D2xx.FT_Write((FT_HANDLE)LinkHandle, const_cast<void *>(data), (DWORD)length, &written);
        FtStatus = st;
        if (st != FT_OK) {
            LogPrintf("!%s %i\n", "FT_Write:", (int)st);
            result = -1;
        } else if (written != (DWORD)length) {
            LogPrintf("!%s %i\n", "FT_Write: Too few bytes sent:", (int)written);
            result = -1;
        } else {
            result = length;
        }
        break;
    }
    case LINK_BLE:
        result = WriteBle(length, data) == length ? length : -1;
        break;
    default: {
        // A short send sets no error of its own; clear the slot so that the
        // rule below judges this send and not some earlier call.
        Wsock.WSASetLastError(0);
        int n = Wsock.send((SOCKET)LinkHandle, (const char *)data, length, 0);
        if (n == SOCKET_ERROR) {
            socketError = Wsock.WSAGetLastError();
            LogPrintf("!%s %i\n", "send: WSAGetLastError", socketError);
            result = -1;
        } else if (n != length) {
            socketError = Wsock.WSAGetLastError();
            LogPrintf("!%s %i\n", "send: Too few bytes sent:", n);
            result = -1;
        } else {
            result = length;
        }
        break;
    }
    }
    if (result == -1)
        DisconnectionRule(socketError);
    return result;
}

int ReadLink(uint8_t *buffer)
{
    if (OpenLinkType == LINK_BLE)
        return ReadBle(buffer); // its own contract, and never a lost-link event

    // 1. How many bytes wait. A failed count is not a lost link.
    long count;
    if (OpenLinkType == LINK_USB) {
        DWORD n = 0;
        FT_STATUS st = D2xx.FT_GetQueueStatus((FT_HANDLE)LinkHandle, &n);
        FtStatus = st;
        if (st == FT_OK)
            count = (long)n;
        else if (st == FT_IO_ERROR)
            count = 0; // the driver's I/O error reads as silence; the reply timer notices
        else {
            LogPrintf("!%s %i\n", "FT_GetQueueStatus:", (int)st);
            count = -1;
        }
    } else {
        u_long n = 0;
        if (Wsock.ioctlsocket((SOCKET)LinkHandle, FIONREAD, &n) == SOCKET_ERROR) {
            LogPrintf("!%s %i\n", "ioctlsocket: WSAGetLastError", Wsock.WSAGetLastError());
            count = -1;
        } else {
            count = (long)n;
        }
    }
    if (count < 0)
        return -1;
    if (count == 0)
        return 0;

    // 2. Exactly one byte, however many wait.
    int result;
    int socketError = 0;
    if (OpenLinkType == LINK_USB) {
        DWORD got = 0;
        FT_STATUS st = D2xx.FT_Read((FT_HANDLE)LinkHandle, buffer, 1, &got);
        FtStatus = st;
        if (st != FT_OK) {
            LogPrintf("!%s %i\n", "FT_Read:", (int)st);
            result = -1;
        } else {
            result = got ? 1 : 0;
        }
    } else {
        int r = Wsock.recv((SOCKET)LinkHandle, (char *)buffer, 1, 0);
        if (r == SOCKET_ERROR) {
            socketError = Wsock.WSAGetLastError();
            LogPrintf("!%s %i\n", "recv: WSAGetLastError", socketError);
            result = -1;
        } else {
            result = r > 0 ? 1 : 0;
        }
    }
    if (result == -1)
        DisconnectionRule(socketError);
    return result;
}

void CloseLink(void)
{
    if (LinkHandle != LINK_NONE) {
        switch (OpenLinkType) {
        case LINK_USB: {
            FT_HANDLE h = (FT_HANDLE)LinkHandle;
            D2xx.FT_ClrDtr(h);
            D2xx.FT_ClrRts(h);
            FT_STATUS st = D2xx.FT_Close(h);
            FtStatus = st;
            if (st != FT_OK)
                LogPrintf("!%s %i\n", "FT_Close:", (int)st);
            break;
        }
        case LINK_BLE:
            CloseBle(LinkHandle);
            break;
        default:
            if (Wsock.closesocket((SOCKET)LinkHandle) == SOCKET_ERROR)
                LogPrintf("!%s %i\n", "closesocket: WSAGetLastError", Wsock.WSAGetLastError());
            break;
        }
        LinkHandle = LINK_NONE;
    }
    FreeBleApi();
    if (WinsockStarted) {
        Wsock.WSACleanup();
        WinsockStarted = 0;
    }
}
