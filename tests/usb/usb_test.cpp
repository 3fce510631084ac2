// Opening the USB transceiver against a scripted driver: the two ways of
// finding it, the CTS wait, the DSR reset, the line settings, every failure,
// pointer-sized handles and driver texts that fill their fields. The last
// tests load the driver library for real: none lies beside this program, and
// then one that lacks a function.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <algorithm>

#include "core/log.h"
#include "core/state.h"
#include "link/ble_gatt.h"
#include "link/d2xx.h"
#include "link/link.h"
#include "link/listing.h"
#include "link/usb.h"
#include "platform/library.h"
#include "tests/support/files.h"
#include "tests/support/fake_d2xx.h"

namespace {

// Written as the fake records them, in the order the open has to make them: the arguments are
// bits, stop, parity, then flow, xon, xoff.
const std::vector<std::string> ConfigureCalls = {
    "FT_SetBaudRate 921600",
    "FT_SetDataCharacteristics 8 0 0",
    "FT_SetFlowControl 0x100 0 0",
};

const char Header[] = "FTDI USB devices checked (index: flags type id locId handle serNum desc):\n";

// The link's open, as 0 (opened) or -1 (not).
int OpenResult(char *transceiverId) { return OpenUsb(transceiverId) ? 0 : -1; }

// Gives each test a fresh fake, no open link and the default device identifier. Tests that loop
// over cases repeat this by hand: TearDown, a new FakeD2xx assigned to f, then SetUp.
class UsbOpen : public ::testing::Test {
protected:
    FakeD2xx f;
    char id[TRANSCEIVER_ID_SIZE];

    void SetUp() override
    {
        InstallFakeD2xx(&f);
        LinkHandle = LINK_NONE;
        // Filled without a terminator, so a string comparison on id can only succeed when the open
        // wrote both the text and its end.
        memset(id, 'x', sizeof id);
        CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
    }
    void TearDown() override
    {
        // Must happen before f is destroyed, because the installed hooks and Fake point at it.
        RemoveFakeD2xx();
        LinkHandle = LINK_NONE;
        CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
    }
    void SetId(const std::string &text) { CopyText(DeviceId, sizeof DeviceId, text.c_str()); }
    int Open() { return OpenResult(id); }
    void ExpectOpen()
    {
        EXPECT_EQ(f.handle, LinkHandle);
        for (uintptr_t h : f.handlesSeen)
            EXPECT_EQ(f.handle, h) << "a handle was cut or changed";
        // DTR has to be the very last driver call, after all settings have been made.
        EXPECT_EQ("FT_SetDtr", f.Calls().back());
    }
    void ExpectClosedAndFailed()
    {
        EXPECT_EQ(LINK_NONE, LinkHandle);
        // Covers the whole run: DTR must not have been raised at any time before the failure.
        EXPECT_EQ(0, f.Count("FT_SetDtr"));
    }
};

TEST_F(UsbOpen, EightCharactersAreASerialNumberAndSkipTheList)
{
    SetId("FT000001");
    f.extraSerials = {"FT000001"};
    // The row carries another serial, so only extraSerials can let this open succeed; a look at
    // the list would show up among the calls.
    f.rows = {{0, "FT000009", "Tavirelo Sonder*", 0}};
    f.infoSerial = "FT000001";
    ASSERT_EQ(0, Open());
    std::vector<std::string> want = {"FT_OpenEx FT000001", "FT_GetModemStatus"};
    want.insert(want.end(), ConfigureCalls.begin(), ConfigureCalls.end());
    want.insert(want.end(), {"FT_GetDeviceInfo", "FT_SetDtr"});
    EXPECT_EQ(want, f.Calls());
    EXPECT_EQ("", f.log); // no device list, and no CTS line on this path
    EXPECT_STREQ("FT000001", id);
    ExpectOpen();
}

TEST_F(UsbOpen, EightCharacterDescriptionCanOnlyBeASerialNumber)
{
    // The text equals the row's description but not its serial, so the fake answers
    // FT_DEVICE_NOT_FOUND, the 2 in the log. The single call shows that the open does not fall
    // back to the list.
    SetId("Sonder12");
    f.rows = {{0, "FT000001", "Sonder12", 0}};
    EXPECT_EQ(-1, Open());
    EXPECT_EQ(std::vector<std::string>{"FT_OpenEx Sonder12"}, f.Calls());
    EXPECT_EQ("!FT_OpenEx: 2\n", f.log);
    ExpectClosedAndFailed();
}

TEST_F(UsbOpen, NoIdWantedMeansNoDeviceInfo)
{
    f.rows = {{0, "FT000001", "Tavirelo Sonder*", 0}};
    ASSERT_EQ(0, OpenResult(nullptr));
    // Compares whole events, because Count matches prefixes and would take in the
    // FT_GetDeviceInfoDetail calls of the list search.
    EXPECT_EQ(0, std::count(f.events.begin(), f.events.end(), "FT_GetDeviceInfo"));
    EXPECT_EQ("FT_SetDtr", f.Calls().back());
}

struct ListCase {
    const char *name;
    const char *deviceId;
    std::vector<FakeRow> rows;
    const char *opened; // serial opened, null when none matches
    // Rows read until the search stopped, the matching one included.
    int rowsLogged;
};

TEST_F(UsbOpen, DescriptionPicksTheFirstFreeExactMatch)
{
    const char *S = "Tavirelo Sonder*";
    const ListCase cases[] = {
        {"two of one description", S, {{0, "FTA", S, 0}, {0, "FTB", S, 0}}, "FTA", 1},
        {"held open elsewhere is passed over", S, {{1, "FTA", S, 0x5000}, {0, "FTB", S, 0}}, "FTB", 2},
        {"held open and no other", S, {{1, "FTA", S, 0x5000}}, nullptr, 1},
        {"none attached", S, {}, nullptr, 0},
        {"whole text, case-sensitive", S, {{0, "FTA", "tavirelo sonder*", 0}, {0, "FTB", "Tavirelo Sonder", 0}}, nullptr, 2},
        {"asterisk stands for itself", S, {{0, "FTA", "Tavirelo Sonder+", 0}, {0, "FTB", S, 0}}, "FTB", 2},
        {"later rows are not read", "Other", {{0, "FTA", "Other", 0}, {0, "FTB", "Other", 0}, {0, "FTC", "Other", 0}}, "FTA", 1},
        {"empty id, empty description", "", {{0, "FTA", "x", 0}, {0, "FTB", "", 0}}, "FTB", 2},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: SetUp puts the default identifier back, so SetId has to come after
        // it, and the rows have to be set after f is replaced.
        TearDown();
        f = FakeD2xx();
        SetUp();
        SetId(c.deviceId);
        f.rows = c.rows;
        int r = Open();
        EXPECT_EQ(c.rowsLogged, f.Count("FT_GetDeviceInfoDetail"));
        // Compares two truths: the header opens the log when at least one row was read, and must
        // not when the list is empty.
        EXPECT_EQ(c.rowsLogged > 0, f.log.find(Header) == 0) << f.log;
        int lines = 0;
        // Each row line holds ": 0x" once, after its index, and so does the CTS line after the
        // call's name; the other numbers follow a plain space. Two rows and an opened device
        // therefore give 3.
        for (size_t at = 0; (at = f.log.find(": 0x", at)) != std::string::npos; at++)
            lines++;
        EXPECT_EQ(c.rowsLogged + (c.opened ? 1 : 0), lines) << f.log; // rows, plus the CTS line
        if (c.opened) {
            EXPECT_EQ(0, r);
            EXPECT_EQ(1, f.Count("FT_OpenEx"));
            EXPECT_EQ(1, f.Count(std::string("FT_OpenEx ") + c.opened));
            ExpectOpen();
        } else {
            EXPECT_EQ(-1, r);
            // The driver is not asked to open anything when no row matches, yet the log reads as
            // if FT_OpenEx had failed with 2.
            EXPECT_EQ(0, f.Count("FT_OpenEx"));
            // The expected line is 14 characters long; on a shorter log the subtraction below
            // would wrap and substr would throw.
            EXPECT_GE(f.log.size(), 14u);
            EXPECT_EQ("!FT_OpenEx: 2\n", f.log.substr(f.log.size() - 14)) << f.log;
            ExpectClosedAndFailed();
        }
    }
}

TEST_F(UsbOpen, RowsAreLoggedWithTheHandlesLow32Bits)
{
    // Row 0 is held open, so row 1 is the one opened while both are logged. On x86_64 the handle
    // 0x123456789AB0 is logged as 0x56789ab0.
    f.rows = {{1, "FT00000A", "Tavirelo Sonder*", f.handle}, {0, "FT00000B", "Tavirelo Sonder*", 0}};
    f.modem = 0x6000; // line-status bits ride along in the value and are logged with it
    ASSERT_EQ(0, Open());
    char row0[128];
    snprintf(row0, sizeof row0, "0: 0x1 0x5 0x4036001 0x111 0x%x FT00000A \"Tavirelo Sonder*\"\n",
             (unsigned)(f.handle & 0xFFFFFFFFu));
    // The fake reports the location as 0x111 plus the index, hence 0x112 for row 1. The modem
    // value 0x6000 with CTS (0x10) added gives 0x6010.
    EXPECT_EQ(std::string(Header) + row0 + "1: 0x0 0x5 0x4036001 0x112 0x0 FT00000B \"Tavirelo Sonder*\"\n" +
                  "FT_GetModemStatus: 0x6010\n",
              f.log);
}

TEST_F(UsbOpen, DriverTextsThatFillTheirFieldsStopThere)
{
    // Exactly as long as the driver's fields, 16 and 64 bytes, so the fake writes no terminator
    // and the junk follows directly. A reader that looks for a zero would carry "JUNK" into the
    // text.
    const std::string serial16 = "ABCDEFGHIJKLMNOP";
    const std::string description64(64, 'D');
    SetId(description64);
    f.rows = {{0, serial16, description64, 0}};
    f.extraSerials = {serial16};
    f.infoSerial = "QRSTUVWXYZ123456";
    f.junkAfterFields = "JUNK"; // stale bytes right after each field
    ASSERT_EQ(0, Open());
    EXPECT_NE(std::string::npos, f.log.find(" " + serial16 + " \"" + description64 + "\"\n")) << f.log;
    // Count would accept extra characters after the serial; that there are none follows from the
    // open having succeeded, as the fake opens only serials it knows.
    EXPECT_EQ(1, f.Count("FT_OpenEx " + serial16));
    EXPECT_STREQ("QRSTUVWXYZ123456", id);
}

// The list: every row in the driver's order, open or not, its texts cut at
// their fields; the driver is asked for its list and nothing else, and a
// failed row ends the list as a failure.
TEST_F(UsbOpen, ListAsksForTheRowsOnly)
{
    const std::string serial16 = "ABCDEFGHIJKLMNOP", description64(64, 'D');
    f.rows = {{1, "FT00000A", "Tavirelo Sonder*", f.handle}, {0, serial16, description64, 0}, {0, "", "", 0}};
    f.junkAfterFields = "JUNK";
    std::string got;
    // Captures nothing, so that it converts to a plain function pointer; the string to append to
    // travels through context.
    auto take = [](void *context, const LinkListing *d) {
        *(std::string *)context += std::string(LinkShortNames[d->link]) + " " + d->id + " [" + d->name + "]" +
                                   (d->inUse ? " in use" : "") + "\n";
    };
    EXPECT_EQ(LIST_OK, ListUsbDevices(take, &got));
    EXPECT_EQ("usb FT00000A [Tavirelo Sonder*] in use\nusb " + serial16 + " [" + description64 + "]\nusb  []\n", got);
    const std::vector<std::string> calls = {"FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail 0",
                                            "FT_GetDeviceInfoDetail 1", "FT_GetDeviceInfoDetail 2"};
    // The exact list of calls also proves that no device was opened for its texts.
    EXPECT_EQ(calls, f.Calls());
    EXPECT_EQ(LINK_NONE, LinkHandle);

    got.clear();
    // The failure applies to every index, so it strikes at row 0, and nothing may reach the
    // callback.
    f.fail["FT_GetDeviceInfoDetail"] = 4;
    EXPECT_EQ(LIST_FAILED, ListUsbDevices(take, &got));
    EXPECT_EQ("", got);
    EXPECT_NE(std::string::npos, f.log.find("!FT_GetDeviceInfoDetail: 4\n")) << f.log;
}

TEST_F(UsbOpen, CtsIsAwaitedBrieflyButNotRequired)
{
    // CTS at once, at the second reading, and never. In the last case the open must still succeed,
    // without a status line in the log.
    const struct {
        int ctsFromRead;
        bool logged;
    } cases[] = {{1, true}, {2, true}, {0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ctsFromRead);
        TearDown();
        f = FakeD2xx();
        SetUp();
        f.rows = {{0, "FTA", "Tavirelo Sonder*", 0}};
        f.ctsFromRead = c.ctsFromRead;
        ASSERT_EQ(0, Open());
        EXPECT_EQ(c.logged, f.log.find("FT_GetModemStatus: 0x10\n") != std::string::npos) << f.log;
        EXPECT_GE(f.modemReads, 1);
        EXPECT_LE(f.modemReads, 3); // about 2 ms of ticks, one tick per reading here
        if (c.ctsFromRead > 0) {
            // The wait must end at the first reading with CTS; further readings would raise the
            // count above ctsFromRead.
            EXPECT_EQ(c.ctsFromRead, f.modemReads);
        }
    }
}

TEST_F(UsbOpen, DsrResetsTheBridgeBeforeItIsConfigured)
{
    // One identifier for each way of finding the device: eight characters go straight to
    // FT_OpenEx, the longer text goes through the list.
    for (const char *deviceId : {"FT000001", "Tavirelo Sonder*"}) {
        SCOPED_TRACE(deviceId);
        TearDown();
        f = FakeD2xx();
        SetUp();
        SetId(deviceId);
        f.extraSerials = {"FT000001"};
        f.rows = {{0, "FT000001", "Tavirelo Sonder*", 0}};
        f.modem = FT_MODEM_DSR;
        ASSERT_EQ(0, Open());
        int reset = f.Index("log:USB transceiver reset\n");
        // Checked before use, since Index gives -1 when the line is absent and the offsets below
        // would then mean nothing.
        ASSERT_GE(reset, 0) << f.log;
        EXPECT_LT(f.Index("FT_GetModemStatus"), reset);
        // Index finds the first match, so these consecutive positions fix the sequence: log line,
        // reset, 20 ms sleep, first line setting. Nothing may come between, not even another modem
        // reading.
        EXPECT_EQ(reset + 1, f.Index("FT_ResetPort"));
        EXPECT_EQ(reset + 2, f.Index("sleep 20"));
        EXPECT_EQ(reset + 3, f.Index("FT_SetBaudRate"));
        ExpectOpen();
    }
}

TEST_F(UsbOpen, EveryFailureIsLoggedAndLeavesNothingOpen)
{
    const struct {
        const char *call;
        FT_STATUS status;
        bool opened; // the device was open when the call failed
    } cases[] = {
        {"FT_CreateDeviceInfoList", 18, false}, {"FT_GetDeviceInfoDetail", 4, false},
        {"FT_OpenEx", 3, false},                {"FT_GetModemStatus", 4, true},
        {"FT_ResetPort", 4, true},              {"FT_SetBaudRate", 1, true},
        {"FT_SetDataCharacteristics", 6, true}, {"FT_SetFlowControl", 4, true},
        {"FT_GetDeviceInfo", 4, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        TearDown();
        f = FakeD2xx();
        SetUp();
        f.rows = {{0, "FTA", "Tavirelo Sonder*", 0}};
        // DSR makes the open take the reset path; without it FT_ResetPort would not be called and
        // its case could not fail.
        f.modem = FT_MODEM_DSR;
        f.fail[c.call] = c.status;
        EXPECT_EQ(-1, Open());
        const std::string line = "log:!" + std::string(c.call) + ": " + std::to_string(c.status) + "\n";
        // The failure line must be the last event, logged in one piece. This stops the test on a
        // mismatch because the check for FT_Close below counts back from the end.
        ASSERT_EQ(line, f.events.back()) << f.log;
        // FT_Close succeeds in the fake and runs after the failing call, so this also checks that
        // closing does not overwrite the status.
        EXPECT_EQ(c.status, FtStatus);
        if (c.opened) {
            EXPECT_EQ(1, f.Count("FT_Close"));
            EXPECT_EQ("FT_Close", f.events[f.events.size() - 2]); // closed before the line
        } else {
            EXPECT_EQ(0, f.Count("FT_Close"));
        }
        ExpectClosedAndFailed();
    }
}

TEST(UsbLibrary, MissingDriverFailsTheOpenAndTheConnect)
{
    FakeD2xx f;
    InstallFakeD2xx(&f);
    // Empties only the driver table; the fake's clock, log and box hooks stay in place.
    D2xx = D2xxApi{}; // nothing loaded: the real search runs, and finds nothing
    SelectedLinkType = LINK_USB;
    CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);

    LinkHandle = LINK_NONE;
    EXPECT_EQ(-1, OpenResult(nullptr));
    EXPECT_EQ("!Cannot load library FTD2XX.dll\n", f.log);
    EXPECT_EQ(LINK_NONE, LinkHandle);

    f.log.clear();
    EXPECT_EQ(1, InitComm());
    // Only the start and the end of the log are compared, so lines between them are allowed.
    EXPECT_EQ(0u, f.log.find("Link type: usb\nDevice identifier: Tavirelo Sonder*\n")) << f.log;
    const std::string tail = "!Cannot load library FTD2XX.dll\n!Cannot connect.\n\n";
    ASSERT_GE(f.log.size(), tail.size());
    EXPECT_EQ(tail, f.log.substr(f.log.size() - tail.size())) << f.log;
    EXPECT_EQ(LINK_NONE, LinkHandle);
    // A failed USB connection must not have started Winsock or loaded the Bluetooth LE library on
    // the way.
    EXPECT_EQ(0, WinsockStarted);
    EXPECT_EQ(nullptr, BleApi.module);

    f.log.clear();
    CloseLink(); // nothing is held: nothing to do or say
    EXPECT_EQ("", f.log);
    RemoveFakeD2xx();
    // Outside the fixture nothing resets this, so it is put back for the tests that follow.
    SelectedLinkType = LINK_BT;
}

// A driver library that lacks one function is refused as a missing one is,
// and not kept loaded: the copy of the simulated FTD2XX.dll that offers all
// but FT_Close lies beside this program for this test only.
TEST(UsbLibrary, DriverLackingAFunctionIsRefused)
{
    const std::string beside = ProgramFolder() + "FTD2XX.dll";
    // FALSE lets the copy replace a file left over from an interrupted run.
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "lacking\\FTD2XX.dll").c_str(), beside.c_str(), FALSE));
    FakeD2xx f;
    InstallFakeD2xx(&f);
    D2xx = D2xxApi{}; // nothing loaded: the real search runs

    EXPECT_FALSE(LoadD2xx());
    EXPECT_EQ("!Cannot load library FTD2XX.dll\n", f.log);
    // Functions found before the missing one was noticed must not stay in the table, or it would
    // look partly loaded.
    for (size_t i = 0; i < D2XX_PROC_COUNT; i++)
        EXPECT_EQ(nullptr, ProcSlot(&D2xx, i)) << "slot " << i;
    // Asks whether the library is loaded without loading it or adding a reference.
    HMODULE kept = GetModuleHandleA(beside.c_str());
    EXPECT_EQ(nullptr, kept);
    // Windows does not delete a library that is still loaded, so one that was kept is let go
    // before the file is removed.
    if (kept)
        FreeLibrary(kept);

    RemoveFakeD2xx();
    // The file has to go, as the missing-driver test relies on finding none beside the program.
    EXPECT_TRUE(DeleteFileA(beside.c_str())) << GetLastError();
}

} // namespace
