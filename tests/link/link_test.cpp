// The link layer against a scripted driver and scripted sockets: reading one
// byte at a time, the failure lines, which failures mean a lost link, closing
// once, and InitComm's steps and clean-ups.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "link/ble_gatt.h"
#include "link/d2xx.h"
#include "link/link.h"
#include "link/link_ops.h"
#include "link/usb.h"
#include "link/wsock.h"
#include "platform/library.h"
#include "tests/support/fake_d2xx.h"
#include "tests/support/fake_winsock.h"

namespace {

// ---- scripted sockets ---------------------------------------------------------

// The shared fake Winsock, with the results of one connected socket's calls
// scripted here.
struct FakeSockets {
    int sendResult = 0, sendError = 0; // sendError 0: the last error is left alone
    int recvResult = 1, recvError = 0;
    u_long available = 0;
    int ioctlError = 0; // not 0: ioctlsocket fails with it
    int sends = 0, recvs = 0;
};
// The hooks are plain functions without a context argument, so they find the running test's
// sockets through this pointer. SetUp aims it at the fixture's member, and TearDown clears it only
// after the link has been closed.
FakeSockets *Sock;

// Result and error are scripted apart, unlike in ScriptedRecv, because a short send can come with
// an error of its own: sendResult 3 with WSAECONNRESET is a valid script. With sendError 0 the
// last error stays as it was, so a stale one remains visible to the code under test.
int ScriptedSend(SOCKET, const char *, int)
{
    Sock->sends++;
    if (Sock->sendError)
        FakeWinsock::Fake.lastError = Sock->sendError;
    return Sock->sendResult;
}
// An error wins over recvResult. Otherwise one byte, 0x42, is stored whatever length was asked
// for, which is enough because the link reads one byte per call.
int ScriptedRecv(SOCKET, char *buf, int)
{
    Sock->recvs++;
    if (Sock->recvError)
        return FakeWinsock::Fail(Sock->recvError);
    if (Sock->recvResult > 0)
        buf[0] = 0x42;
    return Sock->recvResult;
}
// On failure the count is left unwritten, so a caller that ignored the error would use whatever
// its variable held before.
int ScriptedPending(SOCKET, u_long *arg)
{
    if (Sock->ioctlError)
        return FakeWinsock::Fail(Sock->ioctlError);
    *arg = Sock->available;
    return 0;
}

// Each test starts with a USB link that looks open, though OpenLink never ran. The link layer
// keeps its state in globals, so the fixture sets them in SetUp and puts fixed values back in
// TearDown.
class Link : public ::testing::Test {
protected:
    FakeD2xx f;
    FakeSockets s;
    FakeWinsock::State &sockets = FakeWinsock::Fake;

    void SetUp() override
    {
        // The D2XX fake comes second and so takes the log and the sleeps.
        FakeWinsock::Install();
        sockets.socketError = WSAEAFNOSUPPORT; // no IrDA or Bluetooth stack here
        sockets.sendHook = ScriptedSend;
        sockets.recvHook = ScriptedRecv;
        sockets.pendingHook = ScriptedPending;
        InstallFakeD2xx(&f);
        Sock = &s;
        CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
        SelectedLinkType = LINK_USB;
        // The one listed device bears the text that InitComm logs as the default device
        // identifier, so an open by that identifier succeeds. Emptying the rows is how a test
        // makes the open fail.
        f.rows = {{0, "FT000001", "Tavirelo Sonder*", 0}};
        UseUsb();
    }
    void TearDown() override
    {
        // Closing comes first, while both fakes and Sock are still in place: it calls into the
        // driver or the socket library, depending on the link a test left open.
        CloseLink();
        RemoveFakeD2xx();
        FakeWinsock::Restore();
        Sock = nullptr;
        SelectedLinkType = LINK_BT;
        OpenLinkType = LINK_IRDA;
        FtStatus = 0;
    }
    // As if OpenLink had succeeded.
    void UseUsb()
    {
        OpenLinkType = LINK_USB;
        LinkHandle = f.handle;
    }
    // The USB handle that SetUp planted is overwritten, not closed, so no driver call is recorded.
    // The new handle comes from the fake Winsock, which counts its closing.
    void UseSocket(LinkType type)
    {
        OpenLinkType = type;
        LinkHandle = FakeWinsock::AddSocket();
    }
    // Gives each case of a table a clean start. The old link is closed against the old script,
    // then the fakes are reset in place, so the pointers to f and s stay good. SetUp is virtual,
    // so a test of Init gets Init's version. Script a case after this call, since everything set
    // before it is lost.
    void Fresh()
    {
        TearDown();
        f = FakeD2xx();
        s = FakeSockets();
        SetUp();
    }
};

// ---- reading -------------------------------------------------------------------

TEST_F(Link, ReadHandsOutOneByteAtATime)
{
    // Stepping by 7 modulo 256 makes neighbouring bytes differ and runs through all 256 values
    // before repeating, so a lost, doubled or swapped byte shows. For example, i = 37 gives 259,
    // stored as 3.
    for (int i = 0; i < 500; i++)
        f.rx.push_back((uint8_t)(i * 7));
    for (int i = 0; i < 500; i++) {
        uint8_t b = 0;
        ASSERT_EQ(1, ReadLink(&b)) << i;
        ASSERT_EQ((uint8_t)(i * 7), b) << i;
    }
    uint8_t b;
    // The 501st call finds the queue empty and returns 0 after asking for the count alone. That is
    // why there is one more FT_GetQueueStatus than FT_Read below.
    EXPECT_EQ(0, ReadLink(&b));
    EXPECT_EQ(500, f.Count("FT_Read 1"));
    EXPECT_EQ(500, f.Count("FT_Read"));
    EXPECT_EQ(501, f.Count("FT_GetQueueStatus"));
    EXPECT_EQ("", f.log);
}

TEST_F(Link, QueueStatusFailures)
{
    const struct {
        FT_STATUS status;
        int result;
        const char *line;
    } cases[] = {
        {FT_IO_ERROR, 0, ""}, // an unplugged bridge reads as silence
        {FT_DEVICE_NOT_OPENED, -1, "!FT_GetQueueStatus: 3\n"},
        {FT_INVALID_HANDLE, -1, "!FT_GetQueueStatus: 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        Fresh();
        // A byte is waiting, so a ReadLink that carried on after the failed count would reach
        // FT_Read and be caught. FtStatus must keep the raw status even in the case that reads as
        // silence.
        f.rx.push_back(1);
        f.fail["FT_GetQueueStatus"] = c.status;
        uint8_t b;
        EXPECT_EQ(c.result, ReadLink(&b));
        EXPECT_EQ(c.line, f.log);
        EXPECT_EQ(0, f.lostLink); // a failed count is never a lost link
        EXPECT_EQ(0, f.Count("FT_Read"));
        EXPECT_EQ(c.status, FtStatus);
    }
}

TEST_F(Link, FailedDriverReadIsALostLink)
{
    // Any status but FT_OK, not only the I/O error of an unplugged bridge.
    const struct {
        FT_STATUS status;
        const char *line;
    } cases[] = {
        {FT_IO_ERROR, "!FT_Read: 4\n"},
        {FT_INVALID_HANDLE, "!FT_Read: 1\n"},
        {FT_DEVICE_NOT_OPENED, "!FT_Read: 3\n"},
        {FT_OTHER_ERROR, "!FT_Read: 18\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        Fresh();
        f.rx.push_back(1);
        f.fail["FT_Read"] = c.status;
        uint8_t b;
        EXPECT_EQ(-1, ReadLink(&b));
        EXPECT_EQ(c.line, f.log);
        EXPECT_EQ(1, f.lostLink);
        // The failure line must be written before the lost link is signalled. The recorded event
        // has no line end, so the last character is cut: "!FT_Read: 4\n" is looked up as
        // "log:!FT_Read: 4".
        EXPECT_LT(f.Index(std::string("log:") + std::string(c.line, strlen(c.line) - 1)), f.Index("INT_DISC"));
    }
}

// ---- writing -------------------------------------------------------------------

TEST_F(Link, DriverWrites)
{
    const uint8_t frame[5] = {4, 0x12, 1, 2, 3};
    // The withheld bytes are taken off the count the driver reports: 5 less 2 gives the 3 in the
    // message. A short write fails the call but keeps the link, because the status itself was
    // FT_OK. A length of 0 never reaches the driver.
    const struct {
        const char *name;
        int length;
        DWORD withheld;
        FT_STATUS status;
        int result;
        const char *line;
        int lost;
        int calls;
    } cases[] = {
        {"nothing to write", 0, 0, FT_OK, 0, "", 0, 0},
        {"whole frame", 5, 0, FT_OK, 5, "", 0, 1},
        {"short write", 5, 2, FT_OK, -1, "!FT_Write: Too few bytes sent: 3\n", 0, 1},
        {"driver error", 5, 0, FT_IO_ERROR, -1, "!FT_Write: 4\n", 1, 1},
        {"invalid handle", 5, 0, FT_INVALID_HANDLE, -1, "!FT_Write: 1\n", 1, 1},
        {"not opened", 5, 0, FT_DEVICE_NOT_OPENED, -1, "!FT_Write: 3\n", 1, 1},
        {"other error", 5, 0, FT_OTHER_ERROR, -1, "!FT_Write: 18\n", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        f.writeWithheld = c.withheld;
        if (c.status)
            f.fail["FT_Write"] = c.status;
        EXPECT_EQ(c.result, WriteLink(c.length, frame));
        EXPECT_EQ(c.line, f.log);
        EXPECT_EQ(c.lost, f.lostLink);
        EXPECT_EQ(c.calls, f.Count("FT_Write"));
    }
    // A fresh fake starts with nothing sent, so tx can be compared with the whole frame.
    Fresh();
    ASSERT_EQ(5, WriteLink(5, frame));
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 5), f.tx);
}

// The five errors that mean the connection is gone, and their neighbours.
const struct {
    // The ones marked true are WSAENETRESET, WSAECONNABORTED, WSAECONNRESET, WSAENOTCONN and
    // WSAETIMEDOUT. The others must still fail the call and write their line, but leave the link
    // up.
    int error;
    bool gone;
} SocketErrors[] = {
    {10050, false}, {10051, false}, {10052, true},  {10053, true},  {10054, true},  {10055, false},
    {10056, false}, {10057, true},  {10058, false}, {10059, false}, {10060, true},  {10061, false},
};

TEST_F(Link, SocketFailuresAreALostLinkOnlyForTheFiveErrors)
{
    for (LinkType type : {LINK_IRDA, LINK_BT}) {
        for (const auto &c : SocketErrors) {
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(c.error));
            const std::string e = std::to_string(c.error);

            Fresh();
            UseSocket(type);
            // Without pending bytes ReadLink returns 0 before it calls recv, and the scripted
            // error would never be met.
            s.available = 3;
            s.recvError = c.error;
            uint8_t b;
            EXPECT_EQ(-1, ReadLink(&b));
            EXPECT_EQ("!recv: WSAGetLastError " + e + "\n", f.log);
            EXPECT_EQ(c.gone ? 1 : 0, f.lostLink);

            Fresh();
            UseSocket(type);
            s.sendResult = SOCKET_ERROR;
            s.sendError = c.error;
            EXPECT_EQ(-1, WriteLink(3, "abc"));
            EXPECT_EQ("!send: WSAGetLastError " + e + "\n", f.log);
            EXPECT_EQ(c.gone ? 1 : 0, f.lostLink);
        }
    }
}

TEST_F(Link, ShortSendIsJudgedByItsOwnError)
{
    // An error left over from an earlier call must not count.
    UseSocket(LINK_BT);
    // WSAECONNRESET is one of the five errors, so counting it here would report a lost link. The
    // scripted send leaves it standing, and WriteLink has to keep it out of the judgement itself.
    sockets.lastError = WSAECONNRESET;
    s.sendResult = 3;
    EXPECT_EQ(-1, WriteLink(5, "abcde"));
    EXPECT_EQ("!send: Too few bytes sent: 3\n", f.log);
    EXPECT_EQ(0, f.lostLink);

    Fresh();
    UseSocket(LINK_BT);
    s.sendResult = 3;
    // The same short count, but now send sets the error during the call, so it does count as a
    // lost link.
    s.sendError = WSAECONNRESET;
    EXPECT_EQ(-1, WriteLink(5, "abcde"));
    EXPECT_EQ(1, f.lostLink);

    Fresh();
    UseSocket(LINK_IRDA);
    // A write of nothing succeeds without a call to send.
    EXPECT_EQ(0, WriteLink(0, "abcde"));
    EXPECT_EQ(0, s.sends);
    s.sendResult = 5;
    EXPECT_EQ(5, WriteLink(5, "abcde"));
    EXPECT_EQ("", f.log);
}

TEST_F(Link, SocketCounts)
{
    UseSocket(LINK_IRDA);
    uint8_t b = 0;
    s.available = 0; // also what a socket whose peer has gone reports
    EXPECT_EQ(0, ReadLink(&b));
    EXPECT_EQ(0, s.recvs);

    s.available = 9;
    EXPECT_EQ(1, ReadLink(&b));
    EXPECT_EQ(0x42, b);

    s.ioctlError = WSAENOTSOCK;
    EXPECT_EQ(-1, ReadLink(&b));
    EXPECT_EQ("!ioctlsocket: WSAGetLastError 10038\n", f.log);
    EXPECT_EQ(0, f.lostLink);
    EXPECT_EQ(1, s.recvs);

    // A count that promised a byte the receive then did not give (the peer
    // closed the stream): nothing read, and nothing failed.
    s.ioctlError = 0;
    s.recvResult = 0;
    b = 0;
    EXPECT_EQ(0, ReadLink(&b));
    EXPECT_EQ(0, b);
    EXPECT_EQ(2, s.recvs);
    EXPECT_EQ(0, f.lostLink);
}

// ---- closing -------------------------------------------------------------------

TEST_F(Link, CloseLowersTheLinesFirstAndHappensOnce)
{
    // SetUp opens no library, so the flag is raised by hand to give CloseLink a clean-up to
    // perform.
    WinsockStarted = 1;
    CloseLink();
    EXPECT_EQ((std::vector<std::string>{"FT_ClrDtr", "FT_ClrRts", "FT_Close"}), f.Calls());
    for (uintptr_t h : f.handlesSeen)
        EXPECT_EQ(f.handle, h);
    EXPECT_EQ(LINK_NONE, LinkHandle);
    EXPECT_EQ(0, WinsockStarted);
    EXPECT_EQ(1, sockets.cleanups);
    // With the handle forgotten and the flag lowered, a second close finds nothing to do: the
    // driver events stay at three and the clean-ups at one.
    CloseLink();
    EXPECT_EQ(3u, f.events.size());
    EXPECT_EQ(1, sockets.cleanups);
    EXPECT_EQ("", f.log);

    Fresh();
    f.fail["FT_Close"] = FT_IO_ERROR;
    CloseLink();
    EXPECT_EQ("!FT_Close: 4\n", f.log);
    EXPECT_EQ(LINK_NONE, LinkHandle); // closed all the same

    Fresh();
    UseSocket(LINK_BT);
    // A failed closesocket is reported once and the handle is dropped anyway, so the next
    // CloseLink does not try the same socket again.
    sockets.closeError = WSAENOTSOCK;
    CloseLink();
    EXPECT_EQ("!closesocket: WSAGetLastError 10038\n", f.log);
    EXPECT_EQ(LINK_NONE, LinkHandle);
    EXPECT_EQ(1, sockets.closes);
    CloseLink();
    EXPECT_EQ(1, sockets.closes);
}

// ---- the tables ------------------------------------------------------------------

TEST(LinkOps, EachTypeHasAFullTableAndItsOwnLostLinkRule)
{
    for (unsigned type = 0; type < LINK_TYPE_COUNT; type++) {
        SCOPED_TRACE(type);
        const LinkOps *ops = LinkOpsFor((LinkType)type);
        ASSERT_NE(nullptr, ops);
        // The operations are reached through these pointers, so an entry left null would only show
        // when that link type was used.
        EXPECT_TRUE(ops->open && ops->waiting && ops->readByte && ops->write && ops->close && ops->lostLink);
    }
    // The two socket links share every operation but the open, and so their
    // lost-link rule: only the open tells whose table a type got.
    const struct {
        LinkType type;
        const LinkOps *table;
    } owners[] = {
        {LINK_IRDA, &IrdaLinkOps},
        {LINK_BT, &BtLinkOps},
        {LINK_USB, &UsbLinkOps},
        {LINK_BLE, &BleLinkOps},
    };
    for (const auto &o : owners) {
        SCOPED_TRACE(o.type);
        EXPECT_EQ(o.table, LinkOpsFor(o.type));
        // Every table is compared with the other three, so a table copied from another with its
        // open left unchanged is caught.
        for (const auto &other : owners) {
            if (other.table != o.table) {
                EXPECT_NE(other.table->open, o.table->open) << "as " << other.type;
            }
        }
    }
    // The error is in the numbering of the link that made it: a D2XX status for USB, a Winsock
    // error for the sockets. The same value can thus be judged differently, as FT_IO_ERROR is for
    // USB and BLE.
    const struct {
        LinkType type;
        int error;
        bool gone;
    } rules[] = {
        {LINK_USB, (int)FT_OK, false}, // a short write
        {LINK_USB, (int)FT_IO_ERROR, true},
        {LINK_USB, (int)FT_INVALID_HANDLE, true},
        {LINK_IRDA, WSAECONNRESET, true},
        {LINK_IRDA, WSAENOBUFS, false},
        {LINK_BT, WSAETIMEDOUT, true},
        {LINK_BT, 0, false},
        {LINK_BLE, WSAECONNRESET, false}, // never
        {LINK_BLE, (int)FT_IO_ERROR, false},
    };
    for (const auto &r : rules) {
        SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.error));
        EXPECT_EQ(r.gone, LinkOpsFor(r.type)->lostLink(r.error));
    }
}

TEST_F(Link, ATypeBeyondTheTablesTouchesNothing)
{
    // The first value past the tables and one far beyond them, so both an off-by-one bound and a
    // missing one would show.
    for (LinkType type : {(LinkType)LINK_TYPE_COUNT, (LinkType)0xFFFF}) {
        SCOPED_TRACE(type);
        Fresh();
        EXPECT_EQ(nullptr, LinkOpsFor(type));
        OpenLinkType = type;
        LinkHandle = f.handle; // as if something were open
        uint8_t b = 0;
        EXPECT_EQ(-1, WriteLink(3, "abc"));
        EXPECT_EQ(-1, ReadLink(&b));
        CloseLink();
        EXPECT_EQ(LINK_NONE, LinkHandle); // forgotten all the same

        char id[TRANSCEIVER_ID_SIZE] = "x";
        EXPECT_FALSE(OpenLink(type, id));
        // The requested type is recorded even though the open is refused, while the caller's id
        // buffer keeps its text.
        EXPECT_EQ(type, OpenLinkType);
        EXPECT_EQ(LINK_NONE, LinkHandle);
        EXPECT_STREQ("x", id);

        EXPECT_TRUE(f.Calls().empty());
        EXPECT_EQ("", f.log);
        EXPECT_EQ(0, f.lostLink);
        EXPECT_EQ(0, s.sends + s.recvs + sockets.closes);
    }
}

// ---- InitComm --------------------------------------------------------------------

class Init : public Link {
protected:
    // Takes away the handle that the base fixture planted, so InitComm starts with no link open.
    void SetUp() override
    {
        Link::SetUp();
        LinkHandle = LINK_NONE;
    }
};

TEST_F(Init, UsbRunFromOpenToClose)
{
    ASSERT_EQ(0, InitComm());
    // Only the start and the end of the log are compared. What stands between them can vary with
    // the machine, such as the line about a BluetoothAPIs.dll that does not load.
    EXPECT_EQ(0u, f.log.find("Link type: usb\nDevice identifier: Tavirelo Sonder*\n")) << f.log;
    const std::string report = "Transceiver id:\n\tFT000001\n";
    ASSERT_GE(f.log.size(), report.size());
    EXPECT_EQ(report, f.log.substr(f.log.size() - report.size()));
    EXPECT_EQ(LINK_USB, OpenLinkType);
    EXPECT_EQ(1, WinsockStarted); // started for every link type
    EXPECT_EQ(1, sockets.startups);

    f.rx.push_back(0x81);
    uint8_t b;
    EXPECT_EQ(2, WriteLink(2, "\x01\x00"));
    EXPECT_EQ(1, ReadLink(&b));
    CloseLink();
    EXPECT_EQ(LINK_NONE, LinkHandle);
    EXPECT_EQ(0, WinsockStarted);
    EXPECT_EQ(1, sockets.cleanups);
    // CloseLink lets go of the GATT library as well, even though the link was USB.
    EXPECT_EQ(nullptr, BleApi.module);
    // The driver's handle reached every call as it was handed out (all of
    // its 64 bits on x86_64).
    ASSERT_FALSE(f.handlesSeen.empty());
    for (uintptr_t h : f.handlesSeen)
        EXPECT_EQ(f.handle, h);
}

TEST_F(Init, TransceiverIdInParentheses)
{
    // An opening parenthesis makes the report drop the first and the last character, whatever the
    // last one is: "(AB12" becomes "AB1". A lone "(" gives an empty id.
    const struct {
        const char *serial;
        const char *shown;
    } cases[] = {
        {"FT000001", "FT000001"}, {"(12:34)", "12:34"}, {"(AB12", "AB1"}, {"(", ""}, {"()", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial);
        Fresh();
        LinkHandle = LINK_NONE;
        f.infoSerial = c.serial;
        ASSERT_EQ(0, InitComm());
        const std::string report = std::string("Transceiver id:\n\t") + c.shown + "\n";
        EXPECT_EQ(report, f.log.substr(f.log.size() - report.size()));
    }
}

TEST_F(Init, SocketLibraryThatDoesNotStart)
{
    // WSASYSNOTREADY is the 10091 in the expected line. InitComm must stop there, before any
    // driver call, and leave the started flag down because there is nothing to clean up.
    sockets.startupResult = WSASYSNOTREADY;
    EXPECT_EQ(1, InitComm());
    const std::string tail = "!WSAStartup: WSAGetLastError 10091\n!Cannot init communication library.\n\n";
    ASSERT_GE(f.log.size(), tail.size());
    EXPECT_EQ(tail, f.log.substr(f.log.size() - tail.size()));
    EXPECT_TRUE(f.Calls().empty());
    EXPECT_EQ(0, WinsockStarted);
    EXPECT_EQ(LINK_NONE, LinkHandle);
}

TEST_F(Init, FailedOpenReleasesEverything)
{
    // With no device listed the open fails with status 2, FT_DEVICE_NOT_FOUND. By then Winsock has
    // been started, so InitComm has to undo that itself before it returns 1.
    f.rows.clear();
    EXPECT_EQ(1, InitComm());
    const std::string tail = "!FT_OpenEx: 2\n!Cannot connect.\n\n";
    EXPECT_EQ(tail, f.log.substr(f.log.size() - tail.size()));
    EXPECT_EQ(LINK_NONE, LinkHandle);
    EXPECT_EQ(0, WinsockStarted);
    EXPECT_EQ(1, sockets.cleanups);
    EXPECT_EQ(nullptr, BleApi.module);

    size_t events = f.events.size();
    CloseLink(); // at program end: touches no link, says nothing
    EXPECT_EQ(events, f.events.size());
    EXPECT_EQ(1, sockets.cleanups);
}

TEST_F(Init, IrdaHasNoDeviceIdentifierLine)
{
    SelectedLinkType = LINK_IRDA;
    // The open fails because SetUp scripts WSAEAFNOSUPPORT for new sockets. The log lines checked
    // here are written before that.
    EXPECT_EQ(1, InitComm()); // no infrared here
    EXPECT_EQ(0u, f.log.find("Link type: ir\n"));
    EXPECT_EQ(std::string::npos, f.log.find("Device identifier:"));
}

TEST_F(Init, BleWithoutItsLibraryFailsQuietly)
{
    ASSERT_EQ(nullptr, BleApi.module);
    // OpenLink is called directly, without InitComm, so nothing has loaded the library. The type
    // is still recorded, although no handle is set.
    EXPECT_FALSE(OpenLink(LINK_BLE, nullptr));
    EXPECT_EQ("", f.log);
    EXPECT_EQ(LINK_NONE, LinkHandle);
    EXPECT_EQ(LINK_BLE, OpenLinkType);
}

// ---- BluetoothAPIs.dll ------------------------------------------------------------

TEST_F(Init, GattLibraryIsAllOrNothing)
{
    EXPECT_FALSE(LoadBleApiAt("C:\\no such folder\\BluetoothAPIs.dll"));
    EXPECT_EQ("!Cannot load library BluetoothAPIs.dll\n", f.log);
    EXPECT_EQ(nullptr, BleApi.module);

    // Cleared so that the second failure's line can be compared alone.
    f.log.clear();
    char kernel[MAX_PATH];
    UINT n = GetSystemDirectoryA(kernel, sizeof kernel);
    ASSERT_GT(n, 0u);
    strcat(kernel, "\\kernel32.dll"); // a library without the GATT functions
    EXPECT_FALSE(LoadBleApiAt(kernel));
    EXPECT_EQ("!Cannot find required BLE function in BluetoothAPIs.dll library\n", f.log);
    EXPECT_EQ(nullptr, BleApi.module);
    // A partly filled table would let a later call go through a pointer into a library no longer
    // held, so each slot must be null after the failure.
    for (size_t i = 0; i < BLE_API_COUNT; i++)
        EXPECT_EQ(nullptr, ProcSlot(&BleApi.procs, i));
}

// Run twice by ctest: as it is, where the system folder offers the library,
// and with the library switched off (PLINSOR_NO_BLE_DLL set), where a USB
// run must work all the same.
TEST_F(Init, UsbRunWithOrWithoutTheGattLibrary)
{
    // The variable's presence counts, not its value. The load failure must be logged exactly when
    // it is set, and the USB transceiver has to be reported in both runs.
    const bool absent = getenv("PLINSOR_NO_BLE_DLL") != nullptr;
    ASSERT_EQ(0, InitComm());
    const bool logged = f.log.find("!Cannot load library BluetoothAPIs.dll\n") != std::string::npos;
    EXPECT_EQ(absent, logged) << f.log;
    if (!absent) {
        EXPECT_NE(nullptr, BleApi.module) << f.log;
    }
    EXPECT_NE(std::string::npos, f.log.find("Transceiver id:\n\tFT000001\n"));
    CloseLink();
    EXPECT_EQ(nullptr, BleApi.module);
}

} // namespace
