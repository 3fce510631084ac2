// Classic Bluetooth link. DeviceId is either an address, connected to
// directly, or a device name, looked up among the devices the system's
// Bluetooth stack reports; each device of that name is then tried in turn,
// the one connected last in this process first. The connected socket is read,
// written and closed by the stream operations it shares with the IrDA link
// (socket.cpp); the file ends with its table.
#include "link/bt.h"

#include <string.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/state.h"
#include "link/bt_records.h"
#include "link/link_ops.h"
#include "link/listing.h"
#include "link/socket.h"
#include "link/wsock.h"

#include <ws2bth.h>

// The platform's record is byte-packed: btAddr sits at 2, not at 8. A copy
// with natural alignment would send the address to the wrong place.
static_assert(sizeof(SOCKADDR_BTH) == 30, "SOCKADDR_BTH is 30 bytes");
static_assert(offsetof(SOCKADDR_BTH, btAddr) == 2, "btAddr at 2");
static_assert(offsetof(SOCKADDR_BTH, serviceClassId) == 10, "serviceClassId at 10");
static_assert(offsetof(SOCKADDR_BTH, port) == 26, "port at 26");
static_assert(AF_BTH == 32 && NS_BTH == 16 && BTHPROTO_RFCOMM == 3, "Bluetooth socket constants");
static_assert(sizeof(SOCKET) == sizeof(LinkHandleValue), "sockets are kept pointer-sized");
static_assert(INVALID_SOCKET == LINK_NONE, "no socket is the link layer's none");

// The walk over a lookup result (bt_records.cpp) reads these records through
// layouts of its own: they must be the platform's, on both builds.
static_assert(sizeof(BtQuerySet) == sizeof(WSAQUERYSETA), "WSAQUERYSETA size");
static_assert(offsetof(BtQuerySet, lpszServiceInstanceName) == offsetof(WSAQUERYSETA, lpszServiceInstanceName),
              "WSAQUERYSETA lpszServiceInstanceName");
static_assert(offsetof(BtQuerySet, dwNumberOfCsAddrs) == offsetof(WSAQUERYSETA, dwNumberOfCsAddrs),
              "WSAQUERYSETA dwNumberOfCsAddrs");
static_assert(offsetof(BtQuerySet, lpcsaBuffer) == offsetof(WSAQUERYSETA, lpcsaBuffer), "WSAQUERYSETA lpcsaBuffer");
static_assert(sizeof(((WSAQUERYSETA *)nullptr)->dwNumberOfCsAddrs) == sizeof(uint32_t), "DWORD is 32 bits");
static_assert(sizeof(BtCsAddrInfo) == sizeof(CSADDR_INFO), "CSADDR_INFO size");
static_assert(offsetof(BtCsAddrInfo, RemoteAddr) == offsetof(CSADDR_INFO, RemoteAddr), "CSADDR_INFO RemoteAddr");
static_assert(sizeof(BtSocketAddress) == sizeof(SOCKET_ADDRESS), "SOCKET_ADDRESS size");
static_assert(offsetof(BtSocketAddress, lpSockaddr) == offsetof(SOCKET_ADDRESS, lpSockaddr),
              "SOCKET_ADDRESS lpSockaddr");
static_assert(offsetof(BtSocketAddress, iSockaddrLength) == offsetof(SOCKET_ADDRESS, iSockaddrLength),
              "SOCKET_ADDRESS iSockaddrLength");
static_assert(sizeof(((SOCKET_ADDRESS *)nullptr)->iSockaddrLength) == sizeof(int32_t), "INT is 32 bits");
static_assert(sizeof(SOCKADDR_BTH) == BT_SOCKADDR_SIZE && offsetof(SOCKADDR_BTH, btAddr) == BT_SOCKADDR_ADDRESS_AT &&
                  sizeof(((SOCKADDR_BTH *)nullptr)->btAddr) == 8,
              "SOCKADDR_BTH as the walk reads it");

uint64_t LastBtAddr;

// LUP_CONTAINERS | LUP_RETURN_NAME | LUP_RETURN_ADDR: the devices the stack
// knows now, without forcing an inquiry (no cache flush).
static const DWORD BT_LOOKUP_FLAGS = LUP_CONTAINERS | LUP_RETURN_NAME | LUP_RETURN_ADDR;
static_assert(BT_LOOKUP_FLAGS == 0x0112, "lookup flags");

// The Serial Port Profile service class, 00001101-0000-1000-8000-00805F9B34FB.
// Defined here: the platform headers only declare it.
static const GUID SerialPortClass = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

enum { BT_ID_ROOM = TRANSCEIVER_ID_SIZE, BT_LOG_ROOM = 128 };

// The platform's text for an address, into text[room]; 0, or the error of
// the conversion. The text is always terminated and empty on failure.
static int BtAddrText(uint64_t address, char *text, DWORD room)
{
    SOCKADDR_BTH sa;
    memset(&sa, 0, sizeof sa);
    sa.addressFamily = AF_BTH;
    sa.btAddr = address;
    memset(text, 0, room);
    DWORD length = room;
    if (Wsock.WSAAddressToStringA((LPSOCKADDR)&sa, sizeof sa, nullptr, text, &length) != 0) {
        int error = Wsock.WSAGetLastError();
        text[0] = 0;
        return error;
    }
    text[room - 1] = 0;
    return 0;
}

static void WriteTransceiverId(char *transceiverId, uint64_t address)
{
    if (!transceiverId)
        return;
    int error = BtAddrText(address, transceiverId, BT_ID_ROOM);
    if (error)
        LogCallFailure("WSAAddressToString: WSAGetLastError", error);
}

// Errors after which no other device is worth a try: the socket library
// itself is unusable.
static bool BtLibraryGone(int error)
{
    return error == WSAENOTSOCK || error == WSANOTINITIALISED;
}

bool FindAndOpenBt(char *transceiverId)
{
    LinkHandle = LINK_NONE;

    SOCKADDR_BTH parsed;
    memset(&parsed, 0, sizeof parsed);
    INT parsedLength = sizeof parsed;
    if (Wsock.WSAStringToAddressA(DeviceId, AF_BTH, nullptr, (LPSOCKADDR)&parsed, &parsedLength) == 0) {
        uint64_t address = parsed.btAddr;
        if (OpenBt(&LinkHandle, address) == LINK_NONE)
            return false;
        LastBtAddr = address;
        WriteTransceiverId(transceiverId, address);
        return true;
    }
    int error = Wsock.WSAGetLastError();
    if (error != WSAEINVAL) // a device name gives WSAEINVAL
        LogCallFailure("WSAStringToAddress: WSAGetLastError", error);

    uint64_t *list = (uint64_t *)LinkAlloc(BT_ADDR_SLOTS * sizeof(uint64_t));
    if (!list)
        return false;
    unsigned count = 0;
    if (Name2AddrBt(&count, list) != 0) {
        LinkFree(list);
        return false;
    }

    bool remembered = false;
    for (unsigned i = 0; i < count; i++)
        if (LastBtAddr != 0 && list[i] == LastBtAddr)
            remembered = true;
    if (remembered) {
        if (OpenBt(&LinkHandle, LastBtAddr) != LINK_NONE) {
            WriteTransceiverId(transceiverId, LastBtAddr);
            LinkFree(list);
            return true;
        }
        if (BtLibraryGone(Wsock.WSAGetLastError())) {
            LastBtAddr = 0;
            LinkFree(list);
            return false;
        }
    }
    for (unsigned i = 0; i < count; i++) {
        if (list[i] == LastBtAddr)
            continue; // tried first, above, or not in the list at all
        if (OpenBt(&LinkHandle, list[i]) != LINK_NONE) {
            LastBtAddr = list[i];
            WriteTransceiverId(transceiverId, list[i]);
            LinkFree(list);
            return true;
        }
        if (BtLibraryGone(Wsock.WSAGetLastError()))
            break;
    }
    LastBtAddr = 0;
    LinkFree(list);
    return false;
}

// One lookup of the devices the system knows (BT_LOOKUP_FLAGS): visit gets
// each result and the size of its buffer. 0 when the lookup ran to its end
// or found nothing to begin with; -1 when it failed (logged).
static int LookupBt(void (*visit)(void *context, const void *result, size_t size), void *context)
{
    DWORD size = sizeof(WSAQUERYSETA);
    WSAQUERYSETA *query = (WSAQUERYSETA *)LinkAlloc(size);
    if (!query) {
        LogPrintf("!%s\n", "HeapAlloc: Unable to allocate memory for WSAQUERYSET");
        return -1;
    }
    query->dwSize = sizeof(WSAQUERYSETA);
    query->dwNameSpace = NS_BTH;

    HANDLE lookup = nullptr;
    if (Wsock.WSALookupServiceBeginA(query, BT_LOOKUP_FLAGS, &lookup) == 0 && lookup) {
        for (;;) {
            DWORD length = size;
            if (Wsock.WSALookupServiceNextA(lookup, BT_LOOKUP_FLAGS, &length, query) == 0) {
                visit(context, query, size);
                continue;
            }
            int error = Wsock.WSAGetLastError();
            if (error == WSA_E_NO_MORE)
                break;
            // A provider that asks for no more room than it has would be
            // asked again for ever: count it as a failed lookup.
            if (error == WSAEFAULT && length > size) {
                LinkFree(query);
                size = length;
                query = (WSAQUERYSETA *)LinkAlloc(size);
                if (!query) {
                    LogPrintf("!%s\n", "HeapAlloc: Unable to reallocate memory for WSAQUERYSET");
                    Wsock.WSALookupServiceEnd(lookup);
                    return -1;
                }
                continue;
            }
            LinkFree(query);
            LogCallFailure("WSALookupServiceNext: WSALastError ", error);
            Wsock.WSALookupServiceEnd(lookup);
            return -1;
        }
        Wsock.WSALookupServiceEnd(lookup);
    }
    LinkFree(query);
    return 0;
}

namespace {
struct NameSearch {
    unsigned *count;
    uint64_t *addrList;
    unsigned found;
};
} // namespace

// A result of the lookup for Name2AddrBt: kept and logged when its name is
// DeviceId.
static void TakeNamed(void *context, const void *result, size_t size)
{
    NameSearch &search = *(NameSearch *)context;
    uint64_t address = 0;
    if (!BtResultNameMatches(result, size, DeviceId) || !BtResultAddress(result, size, &address))
        return;
    search.found++;
    if (*search.count < BT_ADDR_KEPT)
        search.addrList[(*search.count)++] = address;
    LogPrintf("Found device \"%s\": ", DeviceId);
    char text[BT_LOG_ROOM];
    int error = BtAddrText(address, text, sizeof text);
    if (error)
        LogCallFailure("WSAAddressToString: WSAGetLastError", error);
    else
        LogPrintf("%s\n", text);
}

int Name2AddrBt(unsigned *count, uint64_t *addrList)
{
    if (!count || !addrList) {
        LogPrintf("!%s\n", "Name2AddrBt: NULL argument(s)");
        return -1;
    }
    *count = 0;
    NameSearch search{count, addrList, 0};
    if (LookupBt(TakeNamed, &search) != 0)
        return -1;
    return search.found ? 0 : -1;
}

// A result of the lookup for ListBtDevices: every one with an address.
static void TakeListed(void *context, const void *result, size_t size)
{
    ListingVisit &listing = *(ListingVisit *)context;
    uint64_t address = 0;
    if (!BtResultAddress(result, size, &address))
        return;
    LinkListing device = {};
    device.link = LINK_BT;
    if (BtAddrText(address, device.id, sizeof device.id) != 0)
        return;
    // As the transceiver id is reported: without the parentheses.
    size_t n = strlen(device.id);
    if (n >= 2 && device.id[0] == '(' && device.id[n - 1] == ')') {
        memmove(device.id, device.id + 1, n - 2);
        device.id[n - 2] = 0;
    }
    BtResultName(result, size, device.name, sizeof device.name);
    listing.visit(listing.context, &device);
}

int ListBtDevices(LinkListVisitor visit, void *context)
{
    ListingVisit listing{visit, context};
    return LookupBt(TakeListed, &listing) == 0 ? LIST_OK : LIST_FAILED;
}

LinkHandleValue OpenBt(LinkHandleValue *socketPlace, uint64_t address)
{
    if (!socketPlace)
        return LINK_NONE;
    SOCKADDR_BTH target;
    memset(&target, 0, sizeof target);
    target.addressFamily = AF_BTH;
    target.btAddr = address;
    target.serviceClassId = SerialPortClass;
    target.port = 0; // the platform finds the RFCOMM channel from the class

    LogPrintf("OpenBt: socket() call\n");
    SOCKET s = Wsock.socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
    *socketPlace = s;
    if (s == INVALID_SOCKET) {
        LogCallFailure("socket: WSAGetLastError", Wsock.WSAGetLastError());
        return LINK_NONE;
    }

    LogPrintf("OpenBt: _connect() call\n");
    if (ConnectBt(s, &target) != 0) {
        int error = Wsock.WSAGetLastError();
        const char *what = "connect: WSAGetLastError";
        bool connected = false;
        // WSAEINVAL, and a time-out to the device that answered last time,
        // are worth a second try on the same socket.
        if (error == WSAEINVAL || (error == WSAETIMEDOUT && address == LastBtAddr)) {
            LogPrintf("!connect 1st trial: WSAGetLastError %i\n", error);
            connected = ConnectBt(s, &target) == 0;
            if (!connected) {
                error = Wsock.WSAGetLastError();
                what = "connect 2nd trail: WSAGetLastError";
            }
        }
        if (!connected) {
            Wsock.closesocket(s);
            *socketPlace = LINK_NONE;
            LogCallFailure(what, error);
            // Set after the close and the log line, so that the caller still
            // sees why this address failed.
            Wsock.WSASetLastError(error);
            return LINK_NONE;
        }
    }
    int receiveBuffer = 0;
    int optionLength = sizeof receiveBuffer;
    if (Wsock.getsockopt(s, SOL_SOCKET, SO_RCVBUF, (char *)&receiveBuffer, &optionLength) == 0)
        LogPrintf("Receive buffer: %li B\n", (long)receiveBuffer);
    return s;
}

static bool SocketInSet(SOCKET s, const fd_set *set)
{
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; i++)
        if (set->fd_array[i] == s)
            return true;
    return false;
}

int ConnectBt(LinkHandleValue handle, const struct _SOCKADDR_BTH *address)
{
    SOCKET s = (SOCKET)handle;
    u_long mode = 1;
    if (Wsock.ioctlsocket(s, FIONBIO, &mode) != 0)
        return -1;
    if (Wsock.connect(s, (const struct sockaddr *)address, sizeof(SOCKADDR_BTH)) != 0) {
        if (Wsock.WSAGetLastError() != WSAEWOULDBLOCK)
            return -1; // left non-blocking: the caller closes it or tries again
        // No limit of our own: the platform ends the attempt one way or the
        // other. Zero-timeout polls with short sleeps keep it from spinning.
        for (;;) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            TIMEVAL now = {0, 0};
            int ready = Wsock.select(0, nullptr, &writable, &failed, &now);
            if (ready == 0) {
                SleepMs(2);
                continue;
            }
            if (ready == SOCKET_ERROR)
                return -1;
            if (SocketInSet(s, &failed)) {
                int pending = 0;
                int length = sizeof pending;
                if (Wsock.getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&pending, &length) == 0)
                    Wsock.WSASetLastError(pending);
                return -1;
            }
            break;
        }
    }
    mode = 0;
    Wsock.ioctlsocket(s, FIONBIO, &mode);
    return 0;
}

const LinkOps BtLinkOps = {
    FindAndOpenBt,        // open
    SocketWaiting,        // waiting
    SocketReadByte,       // readByte
    SocketWrite,          // write
    SocketClose,          // close
    SocketErrorMeansGone, // lostLink
};
