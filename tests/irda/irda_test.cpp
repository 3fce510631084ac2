#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "link/irda.h"
#include "link/link.h"
#include "link/listing.h"
#include "link/wsock.h"
#include "tests/support/fake_winsock.h"

#include <af_irda.h>

namespace {

// A scripted IrDA stack on the shared fake Winsock: the peers discovery
// lists, the peer's IrCOMM "Parameters" answer, and an error for any one
// call.
using FakeWinsock::Fake;
using FakeWinsock::LogText;

enum Step { AT_NONE, AT_SOCKET, AT_DISCOVER, AT_QUERY, AT_NINE_WIRE, AT_CONNECT };

struct Peer {
    unsigned char id[4];
};

struct IrdaFake {
    Step failAt;
    int failError;
    std::vector<Peer> peers;
    unsigned long attribType;
    std::vector<unsigned char> octets;
    unsigned long len; // the Len the stack reports
    // record
    int discoverLength;
    int queryLength;
    unsigned char queryId[4];
    std::string queryClass, queryAttrib;
    int optionLevel, option, optionLength, optionValue;
    std::vector<unsigned char> connectAddress;
    int connectLength;
};

IrdaFake F;
const SOCKET TheSocket = (SOCKET)FakeWinsock::SocketValue(0); // the one socket the stack makes

int Fail() { return FakeWinsock::Fail(F.failError); }

int IrlmpGetsockopt(SOCKET s, int level, int name, char *value, int *length)
{
    EXPECT_EQ(TheSocket, s);
    EXPECT_EQ(SOL_IRLMP, level);
    if (name == IRLMP_ENUMDEVICES) {
        F.discoverLength = *length;
        if (F.failAt == AT_DISCOVER)
            return Fail();
        // The stack writes numDevice and as many 29-byte entries as fit.
        size_t fit = ((size_t)*length - 4) / sizeof(IRDA_DEVICE_INFO);
        ULONG n = (ULONG)std::min(fit, F.peers.size());
        memcpy(value, &n, 4);
        for (ULONG i = 0; i < n; i++) {
            IRDA_DEVICE_INFO info = {};
            memcpy(info.irdaDeviceID, F.peers[i].id, 4);
            snprintf(info.irdaDeviceName, sizeof info.irdaDeviceName, "peer %lu", (unsigned long)i);
            memcpy(value + 4 + i * sizeof info, &info, sizeof info);
        }
        return 0;
    }
    if (name == IRLMP_IAS_QUERY) {
        F.queryLength = *length;
        IAS_QUERY q;
        memcpy(&q, value, sizeof q);
        memcpy(F.queryId, q.irdaDeviceID, 4);
        F.queryClass.assign(q.irdaClassName, strnlen(q.irdaClassName, sizeof q.irdaClassName));
        F.queryAttrib.assign(q.irdaAttribName, strnlen(q.irdaAttribName, sizeof q.irdaAttribName));
        if (F.failAt == AT_QUERY)
            return Fail();
        q.irdaAttribType = F.attribType;
        q.irdaAttribute.irdaAttribOctetSeq.Len = F.len;
        memcpy(q.irdaAttribute.irdaAttribOctetSeq.OctetSeq, F.octets.data(),
               std::min(F.octets.size(), sizeof q.irdaAttribute.irdaAttribOctetSeq.OctetSeq));
        memcpy(value, &q, sizeof q);
        return 0;
    }
    ADD_FAILURE() << "unexpected option " << name;
    return SOCKET_ERROR;
}

int IrlmpSetsockopt(SOCKET s, int level, int name, const char *value, int length)
{
    EXPECT_EQ(TheSocket, s);
    F.optionLevel = level;
    F.option = name;
    F.optionLength = length;
    if (length == 4)
        memcpy(&F.optionValue, value, 4);
    return F.failAt == AT_NINE_WIRE ? Fail() : 0;
}

int IrdaConnect(SOCKET s, const struct sockaddr *name, int length)
{
    EXPECT_EQ(TheSocket, s);
    const unsigned char *b = (const unsigned char *)name;
    F.connectAddress.assign(b, b + sizeof(SOCKADDR_IRDA));
    F.connectLength = length;
    return F.failAt == AT_CONNECT ? Fail() : 0;
}

class Irda : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    // The link's open, as the socket it holds (LINK_NONE when none);
    // LinkHandle is left as it was.
    static LinkHandleValue Open()
    {
        const LinkHandleValue before = LinkHandle;
        LinkHandleValue s = OpenIrda(nullptr) ? LinkHandle : LINK_NONE;
        LinkHandle = before;
        return s;
    }
    void TearDown() override { FakeWinsock::Restore(); }
    static void Reset()
    {
        FakeWinsock::Install();
        Fake.getsockoptHook = IrlmpGetsockopt;
        Fake.setsockoptHook = IrlmpSetsockopt;
        Fake.connectHook = IrdaConnect;
        F = IrdaFake();
        F.peers = {{{0x11, 0x22, 0x33, 0x44}}, {{0x55, 0x66, 0x77, 0x88}}};
        F.attribType = IAS_ATTRIB_OCTETSEQ;
        F.octets = {0x00, 0x01, 0x04};
        F.len = 3;
    }
};

// Two peers in range: the first one is asked and connected to. What goes to
// the stack matches its records byte for byte.
TEST_F(Irda, OpensTheFirstPeerIn9WireMode)
{
    EXPECT_EQ((LinkHandleValue)TheSocket, Open());
    EXPECT_EQ(0, Fake.closes);
    EXPECT_EQ("", LogText);
    EXPECT_EQ((std::vector<int>{AF_IRDA, SOCK_STREAM, 0}), Fake.socketArgs);
    EXPECT_EQ(152, F.discoverLength);
    EXPECT_EQ(1385, F.queryLength);
    EXPECT_EQ(0, memcmp(F.queryId, "\x11\x22\x33\x44", 4));
    EXPECT_EQ("IrDA:IrCOMM", F.queryClass);
    EXPECT_EQ("Parameters", F.queryAttrib);
    EXPECT_EQ(SOL_IRLMP, F.optionLevel);
    EXPECT_EQ(IRLMP_9WIRE_MODE, F.option);
    EXPECT_EQ(4, F.optionLength);
    EXPECT_EQ(1, F.optionValue);
    EXPECT_EQ(32, F.connectLength);
    std::vector<unsigned char> expected(32, 0);
    expected[0] = 26; // AF_IRDA
    memcpy(&expected[2], "\x11\x22\x33\x44", 4);
    memcpy(&expected[6], "IrDA:IrCOMM", 11);
    EXPECT_EQ(expected, F.connectAddress);
}

// Every way the open fails: its line, no socket, and the socket closed once
// it exists. The number in a line is the failing call's own error.
struct FailCase {
    const char *what;
    Step failAt;
    std::vector<Peer> peers;
    unsigned long attribType;
    std::vector<unsigned char> octets;
    unsigned long len;
    const char *log;
};

const std::vector<Peer> Two = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};

const FailCase FailCases[] = {
    {"socket refused", AT_SOCKET, Two, 2, {0, 1, 4}, 3, "!socket: WSAGetLastError 10047\n"},
    {"discovery fails", AT_DISCOVER, Two, 2, {0, 1, 4}, 3, "!getsockopt 1: WSAGetLastError 10047\n"},
    {"nobody in range", AT_NONE, {}, 2, {0, 1, 4}, 3, "!getsockopt 1: No devices found\n"},
    {"IAS query fails", AT_QUERY, Two, 2, {0, 1, 4}, 3, "!getsockopt 2: WSAGetLastError 10047\n"},
    {"a 2-byte answer", AT_NONE, Two, 2, {0, 1, 4}, 2, "!getsockopt 2: Peer's IAS database entry for IrCOMM is bad\n"},
    {"an integer answer", AT_NONE, Two, IAS_ATTRIB_INT, {0, 1, 4}, 3,
     "!getsockopt 2: Peer's IAS database entry for IrCOMM is bad\n"},
    {"no such class", AT_NONE, Two, IAS_ATTRIB_NO_CLASS, {0, 1, 4}, 3,
     "!getsockopt 2: Peer's IAS database entry for IrCOMM is bad\n"},
    {"3-wire only", AT_NONE, Two, 2, {0, 1, 2}, 3, "!getsockopt 2: peer doesn't support 9 wire mode\n"},
    {"9-wire beyond Len", AT_NONE, Two, 2, {0, 1, 2, 1, 1, 0, 0, 1, 4}, 5,
     "!getsockopt 2: peer doesn't support 9 wire mode\n"},
    {"Len past the record, no 9-wire", AT_NONE, Two, 2, {1, 1, 4}, 60000,
     "!getsockopt 2: peer doesn't support 9 wire mode\n"},
    {"9-wire mode refused", AT_NINE_WIRE, Two, 2, {0, 1, 4}, 3, "!setsockopt: WSAGetLastError 10047\n"},
    {"connect fails", AT_CONNECT, Two, 2, {0, 1, 4}, 3, "!connect: WSAGetLastError 10047\n"},
};

TEST_F(Irda, FailuresCloseTheSocketWithTheirLine)
{
    for (const FailCase &c : FailCases) {
        SCOPED_TRACE(c.what);
        Reset();
        F.failAt = c.failAt;
        F.failError = WSAEAFNOSUPPORT;
        F.peers = c.peers;
        F.attribType = c.attribType;
        F.octets = c.octets;
        F.len = c.len;
        if (c.failAt == AT_SOCKET)
            Fake.socketErrors.push_back(F.failError);
        EXPECT_EQ(LINK_NONE, Open());
        EXPECT_EQ(c.log, LogText);
        EXPECT_EQ(c.failAt == AT_SOCKET ? 0 : 1, Fake.closes);
        EXPECT_TRUE(FakeWinsock::AllClosedBut(LINK_NONE)) << "the close was the stack's socket";
    }
}

// The parameter walk as the open sees it: the peer's Len, not the bytes
// behind it, decides.
TEST_F(Irda, ParametersDecide)
{
    F.octets = {0x01, 0x01, 0x00, 0x00, 0x01, 0x06};
    F.len = 6;
    EXPECT_EQ((LinkHandleValue)TheSocket, Open());
    Reset();
    F.octets = {0x00, 0x00, 0x04, 0x01, 0x00};
    F.len = 5;
    EXPECT_EQ(LINK_NONE, Open());
    EXPECT_EQ("!getsockopt 2: peer doesn't support 9 wire mode\n", LogText);
}

// The list: one discovery, every peer in its order (at most the five the
// buffer holds), the socket given back at once, no IAS query, no connect;
// no socket of the family means no IrDA, a failed discovery a failed list.
TEST_F(Irda, ListIsOneDiscovery)
{
    F.peers.clear();
    for (unsigned char i = 0; i < 7; i++)
        F.peers.push_back({{0xA0, 0x0B, 0x0C, i}});
    std::string got;
    auto take = [](void *context, const LinkListing *d) {
        *(std::string *)context += std::string(LinkShortNames[d->link]) + " " + d->id + " [" + d->name + "]\n";
    };
    EXPECT_EQ(LIST_OK, ListIrdaDevices(take, &got));
    EXPECT_EQ("ir A00B0C00 [peer 0]\nir A00B0C01 [peer 1]\nir A00B0C02 [peer 2]\nir A00B0C03 [peer 3]\n"
              "ir A00B0C04 [peer 4]\n",
              got);
    EXPECT_EQ(152, F.discoverLength);
    EXPECT_EQ(0, F.queryLength);
    EXPECT_TRUE(F.connectAddress.empty());
    EXPECT_EQ(1, Fake.closes);
    EXPECT_TRUE(FakeWinsock::AllClosedBut(LINK_NONE));

    struct Case {
        Step failAt;
        int result;
        const char *log;
    } cases[] = {
        {AT_SOCKET, LIST_NO_LIBRARY, "!socket: WSAGetLastError 10047\n"},
        {AT_DISCOVER, LIST_FAILED, "!getsockopt 1: WSAGetLastError 10047\n"},
    };
    for (const Case &c : cases) {
        Reset();
        F.failAt = c.failAt;
        F.failError = WSAEAFNOSUPPORT;
        if (c.failAt == AT_SOCKET)
            Fake.socketErrors.push_back(F.failError);
        got.clear();
        EXPECT_EQ(c.result, ListIrdaDevices(take, &got));
        EXPECT_EQ("", got);
        EXPECT_EQ(c.log, LogText);
        EXPECT_TRUE(FakeWinsock::AllClosedBut(LINK_NONE));
    }
}

// Through the link layer: the identifier plays no part and the transceiver
// id comes back empty.
TEST_F(Irda, OpenLinkGivesAnEmptyTransceiverId)
{
    CopyText(DeviceId, sizeof DeviceId, "00:11:22:33:44:55");
    char id[TRANSCEIVER_ID_SIZE] = "stale";
    EXPECT_TRUE(OpenLink(LINK_IRDA, id));
    EXPECT_STREQ("", id);
    EXPECT_EQ((LinkHandleValue)TheSocket, LinkHandle);
    EXPECT_EQ(LINK_IRDA, OpenLinkType);
    LinkHandle = LINK_NONE;
    CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
}

} // namespace
