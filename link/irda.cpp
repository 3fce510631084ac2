// Infrared link: IrCOMM in 9-wire mode over an IrDA stream socket. The first
// peer that discovery lists is used; IrDA takes no device identifier. The
// connected socket is read, written and closed by the stream operations it
// shares with the Bluetooth link (socket.cpp); the file ends with its table.
#include "link/irda.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "link/irda_params.h"
#include "link/link_ops.h"
#include "link/listing.h"
#include "link/socket.h"
#include "link/wsock.h"

#include <af_irda.h>

static_assert(sizeof(SOCKADDR_IRDA) == 32, "SOCKADDR_IRDA is 32 bytes");
static_assert(sizeof(IRDA_DEVICE_INFO) == 29, "IRDA_DEVICE_INFO is 29 bytes, byte-aligned");
static_assert(sizeof(IAS_QUERY) == 1356, "IAS_QUERY is 1356 bytes");
static_assert(offsetof(IAS_QUERY, irdaAttribType) == 324, "irdaAttribType at 324");
static_assert(offsetof(IAS_QUERY, irdaAttribute.irdaAttribOctetSeq.Len) == 328, "Len at 328");
static_assert(offsetof(IAS_QUERY, irdaAttribute.irdaAttribOctetSeq.OctetSeq) == 332, "OctetSeq at 332");
static_assert(sizeof(((IAS_QUERY *)0)->irdaAttribute.irdaAttribOctetSeq.OctetSeq) == IRCOMM_OCTETS_MAX,
              "the walk's bound is the record's room");
static_assert(AF_IRDA == 26 && SOL_IRLMP == 0xFF && IRLMP_ENUMDEVICES == 0x10 && IRLMP_IAS_QUERY == 0x12 &&
                  IRLMP_9WIRE_MODE == 0x16 && IAS_ATTRIB_OCTETSEQ == 2,
              "IrDA socket constants");

// The stack is told these lengths. The declared records are smaller (the
// device list has one entry, the query record 1356 bytes), so each is kept
// in a byte buffer of the told length and only read through the record.
enum { IRDA_DISCOVERY_BYTES = 152, IRDA_IAS_BYTES = 1385 };
union IrdaDiscovery {
    DEVICELIST list;
    unsigned char bytes[IRDA_DISCOVERY_BYTES];
};
union IrdaIasQuery {
    IAS_QUERY query;
    unsigned char bytes[IRDA_IAS_BYTES];
};
static_assert(sizeof(IrdaDiscovery) == 152, "discovery buffer: numDevice and five entries");
static_assert(sizeof(IrdaIasQuery) >= 1385, "IAS buffer");
static_assert(sizeof(ULONG) + 5 * sizeof(IRDA_DEVICE_INFO) <= IRDA_DISCOVERY_BYTES, "five entries fit");

static const char IrcommClass[] = "IrDA:IrCOMM";

// Log the failing call with its error, taken before the close, and give
// up the socket; false for OpenIrda to return.
static bool IrdaFail(SOCKET s, const char *what, int error)
{
    LogCallFailure(what, error);
    Wsock.closesocket(s);
    return false;
}

static bool IrdaRefuse(SOCKET s, const char *what)
{
    LogPrintf("!%s\n", what);
    Wsock.closesocket(s);
    return false;
}

// One discovery on s: 0 with found filled, or -1 with the socket library's
// last error telling why.
static int Discover(SOCKET s, IrdaDiscovery *found)
{
    memset(found, 0, sizeof *found);
    int length = IRDA_DISCOVERY_BYTES;
    return Wsock.getsockopt(s, SOL_IRLMP, IRLMP_ENUMDEVICES, (char *)found->bytes, &length) != 0 ? -1 : 0;
}

bool OpenIrda(char *transceiverId)
{
    if (transceiverId)
        transceiverId[0] = 0; // IrDA reports no transceiver id: the text stays empty
    LinkHandle = LINK_NONE;
    SOCKET s = Wsock.socket(AF_IRDA, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        LogCallFailure("socket: WSAGetLastError", Wsock.WSAGetLastError());
        return false;
    }

    // Discovery, once: whoever is in range now.
    IrdaDiscovery found;
    if (Discover(s, &found) != 0)
        return IrdaFail(s, "getsockopt 1: WSAGetLastError", Wsock.WSAGetLastError());
    int length;
    if (found.list.numDevice == 0)
        return IrdaRefuse(s, "getsockopt 1: No devices found");
    unsigned char peer[4];
    memcpy(peer, found.list.Device[0].irdaDeviceID, sizeof peer);
    snprintf(IrdaPeerId, sizeof IrdaPeerId, "%02X%02X%02X%02X", peer[0], peer[1], peer[2], peer[3]);

    // Does the peer's IrCOMM offer 9-wire mode?
    IrdaIasQuery ias;
    memset(&ias, 0, sizeof ias);
    memcpy(ias.query.irdaDeviceID, peer, sizeof peer);
    memcpy(ias.query.irdaClassName, IrcommClass, sizeof IrcommClass);
    memcpy(ias.query.irdaAttribName, "Parameters", sizeof "Parameters");
    length = IRDA_IAS_BYTES;
    if (Wsock.getsockopt(s, SOL_IRLMP, IRLMP_IAS_QUERY, (char *)ias.bytes, &length) != 0)
        return IrdaFail(s, "getsockopt 2: WSAGetLastError", Wsock.WSAGetLastError());
    uint32_t octets = ias.query.irdaAttribute.irdaAttribOctetSeq.Len;
    if (ias.query.irdaAttribType != IAS_ATTRIB_OCTETSEQ || octets < 3)
        return IrdaRefuse(s, "getsockopt 2: Peer's IAS database entry for IrCOMM is bad");
    if (!IrcommHas9Wire(ias.query.irdaAttribute.irdaAttribOctetSeq.OctetSeq, octets))
        return IrdaRefuse(s, "getsockopt 2: peer doesn't support 9 wire mode");

    int nineWire = 1;
    static_assert(sizeof nineWire == 4, "the option value is 4 bytes");
    if (Wsock.setsockopt(s, SOL_IRLMP, IRLMP_9WIRE_MODE, (const char *)&nineWire, sizeof nineWire) != 0)
        return IrdaFail(s, "setsockopt: WSAGetLastError", Wsock.WSAGetLastError());

    SOCKADDR_IRDA target;
    memset(&target, 0, sizeof target);
    target.irdaAddressFamily = AF_IRDA;
    memcpy(target.irdaDeviceID, peer, sizeof peer);
    memcpy(target.irdaServiceName, IrcommClass, sizeof IrcommClass);
    if (Wsock.connect(s, (const struct sockaddr *)&target, sizeof target) != 0)
        return IrdaFail(s, "connect: WSAGetLastError", Wsock.WSAGetLastError());
    LinkHandle = s;
    return true;
}

// ---- the list ------------------------------------------------------------

// The peers of one discovery, in its order (the open takes the first), on
// a socket of its own that is given back at once. No socket of the family:
// the system has no IrDA.
int ListIrdaDevices(LinkListVisitor visit, void *context)
{
    SOCKET s = Wsock.socket(AF_IRDA, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        LogCallFailure("socket: WSAGetLastError", Wsock.WSAGetLastError());
        return LIST_NO_LIBRARY;
    }
    IrdaDiscovery found;
    if (Discover(s, &found) != 0) {
        IrdaFail(s, "getsockopt 1: WSAGetLastError", Wsock.WSAGetLastError());
        return LIST_FAILED;
    }
    Wsock.closesocket(s);
    // The stack says how many; the buffer holds at most five.
    const ULONG room = (IRDA_DISCOVERY_BYTES - sizeof(ULONG)) / sizeof(IRDA_DEVICE_INFO);
    const ULONG count = found.list.numDevice < room ? found.list.numDevice : room;
    for (ULONG i = 0; i < count; i++) {
        IRDA_DEVICE_INFO info;
        memcpy(&info, found.bytes + sizeof(ULONG) + i * sizeof(IRDA_DEVICE_INFO), sizeof info);
        LinkListing device = {};
        device.link = LINK_IRDA;
        const unsigned char *id = info.irdaDeviceID;
        snprintf(device.id, sizeof device.id, "%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
        const size_t nameRoom = sizeof info.irdaDeviceName;
        const void *end = memchr(info.irdaDeviceName, 0, nameRoom);
        const size_t n = end ? (size_t)((const char *)end - (const char *)info.irdaDeviceName) : nameRoom;
        memcpy(device.name, info.irdaDeviceName, n);
        device.name[n] = 0;
        visit(context, &device);
    }
    return LIST_OK;
}

const LinkOps IrdaLinkOps = {
    OpenIrda,             // open
    SocketWaiting,        // waiting
    SocketReadByte,       // readByte
    SocketWrite,          // write
    SocketClose,          // close
    SocketErrorMeansGone, // lostLink
};
