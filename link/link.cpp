// The link layer's shared steps: InitComm, and the dispatch of the five
// operations to the table of OpenLinkType (link_ops.h). A failed write or
// read whose failure the link's rule calls a lost connection becomes
// LINK_EVENT_LOST, raised here, before the -1 is returned.
#include "link/link.h"

#include <string.h>

#include "core/log.h"
#include "link/ble_gatt.h"
#include "link/link_ops.h"
#include "link/listing.h"
#include "link/wsock.h"

// ---- the disconnection rule ------------------------------------------------

bool SocketErrorMeansGone(int error)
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

// After a write or read returned -1: error is the failure code it left.
static void DisconnectionRule(const LinkOps *ops, int error)
{
    if (ops->lostLink(error))
        RaiseLinkEvent(LINK_EVENT_LOST);
}

// ---- the dispatch ----------------------------------------------------------

// In the order of the link type numbers.
static const LinkOps *const LinkOpsByType[] = {
    &IrdaLinkOps, // LINK_IRDA
    &BtLinkOps,   // LINK_BT
    &UsbLinkOps,  // LINK_USB
    &BleLinkOps,  // LINK_BLE
};
static_assert(sizeof LinkOpsByType / sizeof LinkOpsByType[0] == LINK_TYPE_COUNT, "one table per link type");
static_assert(LINK_IRDA == 0 && LINK_BT == 1 && LINK_USB == 2 && LINK_BLE == 3, "tables in link type order");

const LinkOps *LinkOpsFor(LinkType type)
{
    return type < LINK_TYPE_COUNT ? LinkOpsByType[type] : nullptr;
}

bool OpenLink(LinkType type, char *transceiverId)
{
    OpenLinkType = type;
    const LinkOps *ops = LinkOpsFor(type);
    bool open = ops && ops->open(transceiverId);
    if (!open)
        LinkHandle = LINK_NONE;
    return open;
}

int InitComm(void)
{
    LogPrintf("Link type: %s\n", SelectedLinkType < LINK_TYPE_COUNT ? LinkShortNames[SelectedLinkType] : "");
    if (SelectedLinkType != LINK_IRDA)
        LogPrintf("Device identifier: %s\n", DeviceId);

    LoadBleApi(); // whatever the link type; a failure is only logged

    if (!WinsockStarted) {
        WSADATA data;
        // WSAStartup reports its failure as its result; the last-error slot
        // is not set up yet.
        int error = Wsock.WSAStartup(MAKEWORD(2, 2), &data);
        if (error != 0) {
            LogCallFailure("WSAStartup: WSAGetLastError", error);
            ReportPrintf("!Cannot init communication library.\n\n"); // the report ends with an empty line
            return 1;
        }
    }
    WinsockStarted = 1;

    char transceiverId[TRANSCEIVER_ID_SIZE] = {};
    if (!OpenLink(SelectedLinkType, transceiverId)) {
        ReportPrintf("!Cannot connect.\n\n"); // the report ends with an empty line
        FreeBleApi();
        Wsock.WSACleanup(); // started just above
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
    CopyText(ReportedTransceiverId, sizeof ReportedTransceiverId, text);
    ReportPrintf("Transceiver id:\n\t%s\n", text);
    return 0;
}

int WriteLink(int length, const void *data)
{
    if (length == 0)
        return 0;
    if (length < 0 || !data)
        return -1;
    const LinkOps *ops = LinkOpsFor(OpenLinkType);
    if (!ops)
        return -1;

    int error = 0;
    int result = ops->write(length, data, &error);
    if (result == -1)
        DisconnectionRule(ops, error);
    return result;
}

int ReadLink(uint8_t *buffer)
{
    const LinkOps *ops = LinkOpsFor(OpenLinkType);
    if (!ops)
        return -1;

    // 1. How many bytes wait. A failed count is not a lost link.
    long count = ops->waiting();
    if (count < 0)
        return -1;
    if (count == 0)
        return 0;

    // 2. Exactly one byte, however many wait.
    int error = 0;
    int result = ops->readByte(buffer, &error);
    if (result == -1)
        DisconnectionRule(ops, error);
    return result;
}

void CloseLink(void)
{
    if (LinkHandle != LINK_NONE) {
        const LinkOps *ops = LinkOpsFor(OpenLinkType);
        if (ops)
            ops->close(LinkHandle);
        LinkHandle = LINK_NONE;
    }
    FreeBleApi();
    if (WinsockStarted) {
        Wsock.WSACleanup();
        WinsockStarted = 0;
    }
}

// ---- the lists ---------------------------------------------------------------

int ListLinkDevices(LinkType type, LinkListVisitor visit, void *context)
{
    if (type == LINK_USB)
        return ListUsbDevices(visit, context);
    if (type == LINK_BLE)
        return ListBleDevices(visit, context);
    if (type != LINK_BT && type != LINK_IRDA)
        return LIST_FAILED;
    // The socket links' searches need the socket library, started for them
    // alone unless a link holds it already.
    const bool started = WinsockStarted != 0;
    if (!started) {
        WSADATA data;
        int error = Wsock.WSAStartup(MAKEWORD(2, 2), &data);
        if (error != 0) {
            LogCallFailure("WSAStartup: WSAGetLastError", error);
            return LIST_NO_WINSOCK;
        }
    }
    const int result = type == LINK_BT ? ListBtDevices(visit, context) : ListIrdaDevices(visit, context);
    if (!started)
        Wsock.WSACleanup();
    return result;
}
