#include <gtest/gtest.h>

#include <string.h>

#include "core/state.h"
#include "link/bt.h"
#include "link/link_ops.h"
#include "link/listing.h"
#include "tests/support/fake_winsock.h"

using namespace FakeWinsock;

namespace {

const uint64_t A = 0x00A0A0A0A0A1ull, B = 0x00B0B0B0B0B2ull, C = 0x00C0C0C0C0C3ull, D = 0x00D0D0D0D0D4ull;
const char Name[] = "Tavirelo Sonder*";

class Bt : public ::testing::Test {
protected:
    void SetUp() override
    {
        Install();
        LastBtAddr = 0;
        CopyText(DeviceId, sizeof DeviceId, Name);
        memset(id, 0, sizeof id);
        place = 0x5A5A;
    }
    void TearDown() override
    {
        EXPECT_EQ(Fake.begun, Fake.ended) << "every lookup begun is ended";
        Restore();
        LinkAllocRefuse = nullptr;
        LastBtAddr = 0;
    }
    void Named(std::initializer_list<uint64_t> addresses)
    {
        for (uint64_t a : addresses)
            Fake.devices.push_back({Name, a, RECORD_OK});
    }
    // The link's open, as the socket it holds (LINK_NONE when none), that
    // socket also in place; LinkHandle is left as it was.
    LinkHandleValue Open()
    {
        const LinkHandleValue before = LinkHandle;
        FindAndOpenBt(id);
        place = LinkHandle;
        LinkHandle = before;
        return place;
    }

    char id[TRANSCEIVER_ID_SIZE];
    LinkHandleValue place;
};

Attempt Timeout() { return {FAIL_LATER, WSAETIMEDOUT, 2}; }
Attempt Refused() { return {FAIL_LATER, WSAECONNREFUSED, 0}; }
Attempt Works() { return {CONNECT_LATER, 0, 1}; }

std::string FoundLine(uint64_t a) { return std::string("Found device \"") + Name + "\": " + AddrText(a) + "\n"; }

// An address goes straight to the connection: no lookup. The connect address
// is the byte-packed 30-byte record with the serial-port service class and
// port 0, and the socket is non-blocking only while the connection is made.
TEST_F(Bt, AddressConnectsDirectly)
{
    CopyText(DeviceId, sizeof DeviceId, "00:11:22:33:44:55");
    Fake.script[0x001122334455ull] = {{CONNECT_LATER, 0, 3}};
    LinkHandleValue s = Open();

    ASSERT_NE(LINK_NONE, s);
    EXPECT_EQ(s, place);
    EXPECT_EQ(Fake.sockets[0].value, s);
    EXPECT_FALSE(Fake.sockets[0].nonBlocking);
    EXPECT_FALSE(Fake.connectWhileBlocking);
    EXPECT_EQ(0, Fake.begun);
    EXPECT_EQ((int)sizeof(SOCKADDR_BTH), Fake.stringToAddressLength);
    EXPECT_EQ(0x001122334455ull, LastBtAddr);
    EXPECT_STREQ("(00:11:22:33:44:55)", id);
    EXPECT_EQ(std::vector<DWORD>{64}, Fake.addressToStringRooms);
    EXPECT_FALSE(Fake.addressToStringBadInput);
    EXPECT_EQ((std::vector<int>{AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM}), Fake.socketArgs);
    EXPECT_EQ((std::vector<uint32_t>{2, 2, 2}), Sleeps);
    EXPECT_EQ("OpenBt: socket() call\nOpenBt: _connect() call\nReceive buffer: 8192 B\n", LogText);

    ASSERT_EQ(1u, Fake.connectAddresses.size());
    const unsigned char expected[30] = {32, 0,                                      // AF_BTH
                                        0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0, 0,    // btAddr at 2
                                        0x01, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, // service class at 10
                                        0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB,
                                        0, 0, 0, 0};                                  // port at 26
    EXPECT_EQ(std::vector<unsigned char>(expected, expected + 30), Fake.connectAddresses[0]);
    EXPECT_EQ(std::vector<int>{30}, Fake.connectLengths);
}

TEST_F(Bt, AddressFailureKeepsTheRememberedDevice)
{
    CopyText(DeviceId, sizeof DeviceId, "00:11:22:33:44:55");
    LastBtAddr = B;
    EXPECT_EQ(LINK_NONE, Open());
    EXPECT_EQ(LINK_NONE, place);
    EXPECT_EQ(B, LastBtAddr);
    EXPECT_STREQ("", id);
    EXPECT_TRUE(AllClosedBut(LINK_NONE));
    EXPECT_EQ(0, Fake.begun);
    EXPECT_EQ("OpenBt: socket() call\nOpenBt: _connect() call\n!connect: WSAGetLastError 10061\n", LogText);
}

// A conversion error other than the one a name gives is logged; the name
// search follows either way.
TEST_F(Bt, UnexpectedConversionErrorIsLoggedThenSearched)
{
    Fake.stringToAddressError = WSAEAFNOSUPPORT;
    Named({A});
    Fake.fallback = Works();
    ASSERT_NE(LINK_NONE, Open());
    EXPECT_EQ(0, LogText.find("!WSAStringToAddress: WSAGetLastError 10047\n" + FoundLine(A)));
}

// Which addresses are tried, in what order, and what is remembered after.
struct OrderCase {
    const char *what;
    uint64_t last;                                  // LastBtAddr before
    std::vector<uint64_t> devices;                  // all named Name, in lookup order
    std::map<uint64_t, std::deque<Attempt>> script; // unscripted addresses refuse
    std::deque<int> socketErrors;
    std::vector<uint64_t> connects;                 // connect calls in order
    size_t sockets;
    uint64_t opened; // 0 = the open fails
    uint64_t lastAfter;
};

const OrderCase OrderCases[] = {
    {"list order when nothing is remembered", 0, {A, B, C}, {{B, {Works()}}}, {}, {A, B}, 2, B, B},
    {"the remembered device goes first", B, {A, B, C}, {{B, {Works()}}}, {}, {B}, 1, B, B},
    {"the remembered device's time-out gets a second try, then the others", B, {A, B, C},
     {{B, {Timeout(), Timeout()}}, {A, {Works()}}}, {}, {B, B, A}, 2, A, A},
    {"the second try can succeed", B, {A, B}, {{B, {Timeout(), Works()}}}, {}, {B, B}, 1, B, B},
    {"other devices' time-outs get no second try", 0, {A, B}, {{A, {Timeout()}}, {B, {Timeout()}}}, {}, {A, B}, 2,
     0, 0},
    {"a remembered device refusing gets no second try", B, {A, B}, {{B, {Refused()}}}, {}, {B, A}, 2, 0, 0},
    {"WSAEINVAL gets a second try on any device", 0, {A, B}, {{A, {{FAIL_LATER, WSAEINVAL, 0}, Works()}}}, {},
     {A, A}, 1, A, A},
    {"all failing forgets the remembered device", B, {A, B, C}, {}, {}, {B, A, C}, 3, 0, 0},
    {"a remembered device not found is passed over", D, {A, B}, {{B, {Works()}}}, {}, {A, B}, 2, B, B},
    {"a dead socket library stops at once", C, {A, B, C}, {{C, {{FAIL_NOW, WSAENOTSOCK, 0}}}}, {}, {C}, 1, 0, 0},
    {"so does a socket() refused as not initialised", 0, {A, B}, {}, {WSANOTINITIALISED}, {}, 0, 0, 0},
    {"a socket() failure of another kind moves on", 0, {A, B}, {{B, {Works()}}}, {WSAEMFILE}, {B}, 1, B, B},
};

TEST_F(Bt, DevicesFoundByNameAreTriedInOrder)
{
    for (const OrderCase &c : OrderCases) {
        SCOPED_TRACE(c.what);
        Install();
        LastBtAddr = c.last;
        memset(id, 0, sizeof id);
        for (uint64_t a : c.devices)
            Fake.devices.push_back({Name, a, RECORD_OK});
        Fake.script = c.script;
        Fake.socketErrors = c.socketErrors;

        LinkHandleValue s = Open();
        EXPECT_EQ(c.connects, Fake.connects);
        EXPECT_EQ(c.sockets, Fake.sockets.size());
        EXPECT_EQ(c.lastAfter, LastBtAddr);
        EXPECT_EQ(s, place);
        EXPECT_EQ(1, Fake.begun);
        if (c.opened) {
            ASSERT_NE(LINK_NONE, s);
            EXPECT_EQ(AddrText(c.opened), id) << "the transceiver id is the address that answered";
            EXPECT_TRUE(AllClosedBut(s));
        } else {
            EXPECT_EQ(LINK_NONE, s);
            EXPECT_STREQ("", id);
            EXPECT_TRUE(AllClosedBut(LINK_NONE));
        }
    }
}

// The lines of a remembered device's two attempts; the last error the caller
// sees is the second attempt's, though the close cleared it.
TEST_F(Bt, SecondAttemptLines)
{
    LastBtAddr = B;
    Named({B});
    Fake.script[B] = {Timeout(), {FAIL_LATER, WSAEHOSTDOWN, 0}};
    EXPECT_EQ(LINK_NONE, Open());
    EXPECT_EQ(FoundLine(B) +
                  "OpenBt: socket() call\nOpenBt: _connect() call\n"
                  "!connect 1st trial: WSAGetLastError 10060\n"
                  "!connect 2nd trail: WSAGetLastError 10064\n",
              LogText);
    EXPECT_EQ(0u, LastBtAddr);

    Install();
    LinkHandleValue s = 0;
    EXPECT_EQ(LINK_NONE, OpenBt(&s, A));
    EXPECT_EQ(LINK_NONE, s);
    EXPECT_EQ(WSAECONNREFUSED, Fake.lastError);
    EXPECT_TRUE(Fake.sockets[0].closed);
}

// Names: the whole name, letters compared without case, nothing else folded
// and no wildcards; records without a usable name or address are passed over.
TEST_F(Bt, LookupCollectsTheDevicesOfTheName)
{
    Fake.devices = {
        {"tavirelo sonder*", A, RECORD_OK},  {"Tavirelo Sonder", 0x01, RECORD_OK},
        {"Tavirelo Sonder+", 0x02, RECORD_OK}, {Name, 0x03, NO_NAME},
        {Name, 0x04, NO_CSADDR},              {Name, 0x05, ZERO_CSADDRS},
        {Name, 0x06, SHORT_SOCKADDR},         {Name, 0x07, NAME_UNTERMINATED},
        {Name, 0x08, NAME_OUTSIDE},           {"TAVIRELO SONDER*", B, RECORD_OK},
    };
    unsigned count = 99;
    uint64_t list[BT_ADDR_SLOTS] = {};
    EXPECT_EQ(0, Name2AddrBt(&count, list));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(A, list[0]);
    EXPECT_EQ(B, list[1]);
    EXPECT_EQ(0u, list[2]);
    EXPECT_EQ(FoundLine(A) + FoundLine(B), LogText) << "the line names DeviceId, not the device's spelling";
    EXPECT_EQ(0x0112u, Fake.beginFlags);
    EXPECT_EQ((DWORD)sizeof(WSAQUERYSETA), Fake.beginSize);
    EXPECT_EQ((DWORD)NS_BTH, Fake.beginNameSpace);
    for (DWORD f : Fake.nextFlags)
        EXPECT_EQ(0x0112u, f);
    EXPECT_EQ(std::vector<DWORD>(2, 128), Fake.addressToStringRooms);
    EXPECT_FALSE(Fake.addressToStringBadInput);
}

// The list: every known device with an address, whatever its name, in the
// lookup's order, the address as the transceiver id is reported (without
// the parentheses); a record without a terminated name is listed without
// one. A failed lookup fails the list.
TEST_F(Bt, ListTakesEveryDeviceWithAnAddress)
{
    Fake.devices = {
        {"tavirelo sonder*", A, RECORD_OK}, {"Other \"q\"", B, RECORD_OK}, {Name, 0x04, NO_CSADDR},
        {Name, C, NAME_UNTERMINATED},        {Name, D, NAME_OUTSIDE},
    };
    std::string got;
    auto take = [](void *context, const LinkListing *d) {
        *(std::string *)context += std::string(LinkShortNames[d->link]) + " " + d->id + " [" + d->name + "]\n";
    };
    EXPECT_EQ(LIST_OK, ListBtDevices(take, &got));
    EXPECT_EQ("bt 00:A0:A0:A0:A0:A1 [tavirelo sonder*]\nbt 00:B0:B0:B0:B0:B2 [Other \"q\"]\n"
              "bt 00:C0:C0:C0:C0:C3 []\nbt 00:D0:D0:D0:D0:D4 []\n",
              got);
    EXPECT_EQ(0x0112u, Fake.beginFlags);
    EXPECT_EQ("", LogText);

    Install();
    Fake.devices = {{Name, A, RECORD_OK}, {Name, B, RECORD_OK}};
    Fake.nextFailError = WSAENETDOWN;
    Fake.nextFailAt = 3; // after the regrown buffer and the first result
    got.clear();
    EXPECT_EQ(LIST_FAILED, ListBtDevices(take, &got));
    EXPECT_EQ("bt 00:A0:A0:A0:A0:A1 [Tavirelo Sonder*]\n", got);
    EXPECT_EQ("!WSALookupServiceNext: WSALastError  10050\n", LogText);
}

TEST_F(Bt, MoreThan255Devices)
{
    for (uint64_t a = 1; a <= 300; a++)
        Fake.devices.push_back({Name, 0x0000AB0000000000ull + a, RECORD_OK});
    EXPECT_EQ(LINK_NONE, Open());
    ASSERT_EQ(255u, Fake.connects.size());
    for (size_t i = 0; i < 255; i++)
        EXPECT_EQ(0x0000AB0000000000ull + i + 1, Fake.connects[i]);
    size_t lines = 0;
    for (size_t at = 0; (at = LogText.find("Found device", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(300u, lines);
    EXPECT_NE(std::string::npos, LogText.find(FoundLine(0x0000AB0000000000ull + 300)));
}

// The result buffer is replaced by a zero-filled one of the asked length as
// often as the lookup asks; a provider that asks for no more room than it
// has ends the lookup as failed instead of looping.
struct RegrowCase {
    const char *what;
    std::deque<int> asks;     // above the size of the query record
    int result;
    std::vector<int> lengths; // buffer length of every Next call, above the record's size
    const char *log;
};

const RegrowCase RegrowCases[] = {
    {"asked three times", {40, 640, 1440}, 0, {0, 40, 640, 1440, 1440}, nullptr},
    {"asked for the same length", {0}, -1, {0}, "!WSALookupServiceNext: WSALastError  10014\n"},
    {"asked for less", {40, 30}, -1, {0, 40}, "!WSALookupServiceNext: WSALastError  10014\n"},
};

TEST_F(Bt, ResultBufferRegrows)
{
    const DWORD record = sizeof(WSAQUERYSETA);
    for (const RegrowCase &c : RegrowCases) {
        SCOPED_TRACE(c.what);
        Install();
        Named({A});
        for (int ask : c.asks)
            Fake.asks.push_back(record + ask);
        unsigned count = 0;
        uint64_t list[BT_ADDR_SLOTS] = {};
        EXPECT_EQ(c.result, Name2AddrBt(&count, list));
        std::vector<DWORD> lengths;
        for (int l : c.lengths)
            lengths.push_back(record + l);
        EXPECT_EQ(lengths, Fake.bufferLengths);
        EXPECT_FALSE(Fake.dirtyRegrownBuffer);
        EXPECT_EQ(Fake.begun, Fake.ended);
        EXPECT_EQ(c.log ? c.log : FoundLine(A), LogText);
    }
}

// The results that end a search without a connection, and their lines.
struct LookupFailCase {
    const char *what;
    bool noMatch;
    int beginError;
    bool nullHandle;
    int nextError;
    bool refuseList, refuseQuery, refuseRegrow;
    const char *log;
};

const LookupFailCase LookupFailCases[] = {
    {"no device of the name", true, 0, false, 0, false, false, false, ""},
    {"the lookup cannot start", false, WSASERVICE_NOT_FOUND, false, 0, false, false, false, ""},
    {"the lookup gives no handle", false, 0, true, 0, false, false, false, ""},
    {"the lookup fails on the way", false, 0, false, WSASYSCALLFAILURE, false, false, false,
     "!WSALookupServiceNext: WSALastError  10107\n"},
    {"no memory for the address list", false, 0, false, 0, true, false, false, ""},
    {"no memory for the query set", false, 0, false, 0, false, true, false,
     "!HeapAlloc: Unable to allocate memory for WSAQUERYSET\n"},
    {"no memory for a larger query set", false, 0, false, 0, false, false, true,
     "!HeapAlloc: Unable to reallocate memory for WSAQUERYSET\n"},
};

const LookupFailCase *RefuseCase;
bool RefuseAlloc(size_t bytes)
{
    if (bytes == BT_ADDR_SLOTS * 8)
        return RefuseCase->refuseList;
    if (bytes == sizeof(WSAQUERYSETA))
        return RefuseCase->refuseQuery;
    return RefuseCase->refuseRegrow;
}

TEST_F(Bt, SearchFailures)
{
    for (const LookupFailCase &c : LookupFailCases) {
        SCOPED_TRACE(c.what);
        Install();
        LastBtAddr = B;
        Fake.devices = {{"Tavirelo Mino", A, RECORD_OK}, {c.noMatch ? "Tavirelo Sonder" : Name, B, RECORD_OK}};
        Fake.beginResult = c.beginError;
        Fake.beginNullHandle = c.nullHandle;
        Fake.nextFailError = c.nextError;
        Fake.nextFailAt = 2;
        if (c.refuseRegrow)
            Fake.asks = {400};
        RefuseCase = &c;
        LinkAllocRefuse = RefuseAlloc;

        EXPECT_EQ(LINK_NONE, Open());
        EXPECT_EQ(LINK_NONE, place);
        EXPECT_EQ(B, LastBtAddr) << "a search that finds nothing leaves it";
        EXPECT_TRUE(Fake.connects.empty());
        EXPECT_EQ(c.log, LogText);
        EXPECT_EQ(Fake.begun, Fake.ended);
        LinkAllocRefuse = nullptr;
    }
    LogText.clear();
    uint64_t list[BT_ADDR_SLOTS];
    unsigned count;
    EXPECT_EQ(-1, Name2AddrBt(nullptr, list));
    EXPECT_EQ(-1, Name2AddrBt(&count, nullptr));
    EXPECT_EQ("!Name2AddrBt: NULL argument(s)\n!Name2AddrBt: NULL argument(s)\n", LogText);
}

// A failing address-to-text conversion logs its line; the open still
// succeeds with an empty transceiver id, and the "Found device" line ends
// with the error instead.
TEST_F(Bt, AddressTextFailure)
{
    Named({A});
    Fake.fallback = Works();
    Fake.addressToStringError = WSAEFAULT;
    strcpy(id, "stale");
    ASSERT_NE(LINK_NONE, Open());
    EXPECT_STREQ("", id);
    EXPECT_EQ(A, LastBtAddr);
    EXPECT_EQ("Found device \"Tavirelo Sonder*\": !WSAAddressToString: WSAGetLastError 10014\n"
              "OpenBt: socket() call\nOpenBt: _connect() call\nReceive buffer: 8192 B\n"
              "!WSAAddressToString: WSAGetLastError 10014\n",
              LogText);
}

// One connection attempt: how it ends, what error the caller sees, and the
// blocking mode the socket is left in.
struct ConnectCase {
    const char *what;
    Attempt attempt;
    int nbioError;
    int result;
    int lastError;     // after the call (when it fails)
    bool nonBlocking;  // left in non-blocking mode
    size_t sleeps;
};

const ConnectCase ConnectCases[] = {
    {"connected at once", {CONNECT_NOW, 0, 0}, 0, 0, 0, false, 0},
    {"connected after waiting", {CONNECT_LATER, 0, 4}, 0, 0, 0, false, 4},
    {"pending error from SO_ERROR", {FAIL_LATER, WSAETIMEDOUT, 1}, 0, -1, WSAETIMEDOUT, true, 1},
    {"connect fails at once", {FAIL_NOW, WSAEADDRINUSE, 0}, 0, -1, WSAEADDRINUSE, true, 0},
    {"select fails", {SELECT_FAILS, WSAENETDOWN, 2}, 0, -1, WSAENETDOWN, true, 2},
    {"non-blocking mode refused", {CONNECT_NOW, 0, 0}, WSAEINVAL, -1, WSAEINVAL, false, 0},
};

TEST_F(Bt, ConnectWait)
{
    for (const ConnectCase &c : ConnectCases) {
        SCOPED_TRACE(c.what);
        Install();
        SOCKET s = Wsock.socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
        Fake.script[A] = {c.attempt};
        Fake.nbioError = c.nbioError;
        SOCKADDR_BTH target = {};
        target.addressFamily = AF_BTH;
        target.btAddr = A;
        EXPECT_EQ(c.result, ConnectBt(s, &target));
        if (c.result) {
            EXPECT_EQ(c.lastError, Fake.lastError);
        }
        EXPECT_EQ(c.nonBlocking, Fake.sockets[0].nonBlocking);
        EXPECT_EQ(std::vector<uint32_t>(c.sleeps, 2), Sleeps);
        EXPECT_EQ(c.nbioError ? 0u : 1u, Fake.connects.size());
    }
}

} // namespace
