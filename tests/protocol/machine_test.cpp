// The upgrade state machine, run whole against the simulated device.
#include "tests/protocol/harness.h"

#include <string.h>

#include "app/controls.h"
#include "core/clock.h"
#include "core/state.h"
#include "link/link.h"
#include "platform/platform.h"
#include "protocol/frame.h"
#include "protocol/machine.h"
#include "sim/device.h"

#ifndef _WIN32
#include "tests/support/recording_seat.h"
#endif

namespace {

typedef std::vector<int> Codes;
const uint8_t V130[3] = {1, 3, 0};

std::vector<uint8_t> Frame(const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out(body.size() + 5);
    out.resize(SimEncodeFrame(body.data(), body.size(), out.data()));
    return out;
}

class Machine : public ProtocolTest {
protected:
    SimConfig &Dev() { return *SimLive(); }
    void Check()
    {
        StartUpdate(nullptr);
        RunToEnd();
    }
    // Opens an image of `blocks` blocks and starts the upgrade (not polled).
    void StartUpload(unsigned blocks, const std::string &name = "three")
    {
        dir = LoaderPath(scratch.path);
        image = MakeImage(blocks, V130, name);
        WriteAll(dir + "\\fw.bin", image);
        CopyText(FirmwarePath, sizeof FirmwarePath, (dir + "\\fw.bin").c_str());
        ASSERT_EQ(0, OpenFirmware((dir + "\\plinsor.exe").c_str()));
        Log.clear();
        StartUpdate(&ImageHeader);
    }
    bool HasBox(const std::string &text, const char *caption = nullptr) const
    {
        for (const auto &b : Boxes)
            if (b.text == text && (!caption || b.caption == caption))
                return true;
        return false;
    }
    // NowMs() of the first write equal to `bytes`, or -1.
    long long WriteTime(const std::vector<uint8_t> &bytes, int nth = 0) const
    {
        for (const auto &w : TestLink.writes)
            if (w.bytes == bytes && nth-- == 0)
                return w.atMs;
        return -1;
    }
    ScratchDir scratch;
    std::string dir; // the loader's form of scratch.path
    std::vector<uint8_t> image;
};

} // namespace

TEST_F(Machine, CheckOfADeviceInItsBootloader)
{
    Dev().state = 17;
    Check();
    EXPECT_EQ((Codes{0, 3, 2, 1, 20}), SentCodes());
    EXPECT_EQ(UPD_OK, UpdateState);
    EXPECT_TRUE(Boxes.empty()) << BoxTexts();
    EXPECT_EQ(0, RunFlags & RUN_SUCCEEDED);
    EXPECT_EQ(0u, Count("Firmware updated successfully."));
    EXPECT_EQ(1u, Count("Hardware:\n\tTavirelo Sonder+ S/N SN000042\n"));
    EXPECT_EQ(1u, Count("Bootloader:\n\tBoot ver. 1.0\n"));
    EXPECT_EQ(1u, Count("Old firmware:\n\tSonder ver. 1.2\n"));
    // Every transition through SetState is noted, in order; the first run
    // of the process starts in UPD_GET_DEV_INFO and notes nothing for it.
    const char *notes[] = {"# UPD_GET_DEV_INFO -> UPD_GET_DEV_STATE\n", "# UPD_GET_DEV_STATE -> UPD_GET_BOOT_INFO\n",
                           "# UPD_GET_BOOT_INFO -> UPD_GET_FIRM_INFO\n", "# UPD_GET_FIRM_INFO -> UPD_START\n"};
    size_t at = 0;
    for (const char *n : notes) {
        at = Log.find(n, at);
        EXPECT_NE(std::string::npos, at) << n;
    }
    EXPECT_EQ(0u, Count("-> UPD_GET_DEV_INFO"));
    EXPECT_EQ(0u, Count("UPD_OK")); // set directly, without a note
    // Polling after the end does nothing.
    const size_t writes = TestLink.writes.size();
    EXPECT_EQ(0, PollComm());
    EXPECT_EQ(writes, TestLink.writes.size());
}

TEST_F(Machine, DeviceStates)
{
    struct Case {
        uint8_t state;
        Codes codes;
        bool ready;
    };
    const Case cases[] = {
        {1, {0, 3, 17, 2, 1, 20}, true},  {18, {0, 3, 17, 2, 1, 20}, true}, {19, {0, 3, 17, 2, 1, 20}, true},
        {0, {0, 3}, false},               {2, {0, 3}, false},               {20, {0, 3}, false},
        {16, {0, 3}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((int)c.state);
        SetUp();
        Dev().state = c.state;
        Check();
        EXPECT_EQ(c.codes, SentCodes());
        if (c.ready) {
            EXPECT_TRUE(SimEnteredBootloader());
            EXPECT_TRUE(Boxes.empty()) << BoxTexts();
            EXPECT_EQ(1u, Count("# Timer INT_T4 started\n"));
            EXPECT_EQ(1u, Count("^ INT_T4\n"));
        } else {
            EXPECT_TRUE(HasBox("Device is not ready. (Please finish measurement session.)\n", "Error")) << BoxTexts();
            EXPECT_EQ(UPD_GET_DEV_STATE, UpdateState);
        }
    }
}

TEST_F(Machine, BootWaitSendsNothingFor2000ms)
{
    Dev().replyDelayMs = 5;
    StartUpdate(nullptr);
    RunToEnd();
    const long long boot = WriteTime({0x01, 0x11});
    const long long bootInfo = WriteTime({0x01, 0x02});
    ASSERT_GE(boot, 0);
    ASSERT_GE(bootInfo, 0);
    // REP_BOOT comes 5 ms after CMD_BOOT and is read on the pass at that ms.
    EXPECT_EQ(boot + 5 + 2000, bootInfo);
    int between = 0;
    for (const auto &w : TestLink.writes)
        between += w.atMs > boot && w.atMs < bootInfo;
    EXPECT_EQ(0, between);
    EXPECT_EQ(1u, Count("# UPD_BOOT -> UPD_GET_BOOT_INFO\n"));
}

TEST_F(Machine, ModelAndManufacturer)
{
    struct Case {
        const char *manufacturer, *model;
        int index; // -1: refused
    };
    const Case cases[] = {
        {"Tavirelo Systems", "Tavirelo Sonder+", 1},
        {"Tavirelo Systems", "Tavirelo Sonder", 2},
        {"Tavirelo Systems", "Tavirelo Sonder 3", 2},
        {"Tavirelo Systems", "Tavirelo Mino 2", 0},
        {"Tavirelo Systems", "Tavirelo", -1},
        {"Tavirelo Systems", "tavirelo mino", -1},
        {"Tavirelo Systems", "Tavirelo Maxi", -1},
        {"Tavirelo Systems ", "Tavirelo Mino", -1},
        {"Tavirelo System", "Tavirelo Mino", -1},
        {"", "Tavirelo Mino", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer) + "|" + c.model);
        SetUp();
        strcpy(Dev().manufacturer, c.manufacturer);
        strcpy(Dev().model, c.model);
        Check();
        // The hardware is reported before the test that may refuse it.
        EXPECT_EQ(1u, Count(std::string("Hardware:\n\t") + c.model + " S/N SN000042\n"));
        const bool manufacturerOk = strcmp(c.manufacturer, "Tavirelo Systems") == 0;
        if (manufacturerOk) {
            EXPECT_EQ(c.index, ModelIndex);
        }
        if (c.index >= 0 && manufacturerOk) {
            EXPECT_EQ(UPD_OK, UpdateState);
            EXPECT_TRUE(Boxes.empty()) << BoxTexts();
        } else {
            EXPECT_EQ((Codes{0}), SentCodes());
            EXPECT_TRUE(HasBox("Unsupported device model.\n", "Error")) << BoxTexts();
        }
    }
}

#ifndef _WIN32
// An error during a run empties the fields: the refused device's hardware
// text stays in the log only.
TEST_F(Machine, RefusedDeviceLeavesTheFieldsEmpty)
{
    static int window;
    MainWindow = &window;
    Recorded = RecordedUi();
    RunFlags = RUN_ACTIVE;
    strcpy(Dev().model, "Tavirelo Maxi");
    Check();
    MainWindow = nullptr;
    EXPECT_EQ(1u, Count("Hardware:\n\tTavirelo Maxi S/N SN000042\n"));
    EXPECT_STREQ("", RecordedResult("Hardware:"));
}
#endif

TEST_F(Machine, BootloaderVersions)
{
    struct Case {
        uint8_t v[3];
        const char *shown;
        bool accepted;
    };
    const Case cases[] = {
        {{1, 0, 0}, "1.0", true},    {{0, 9, 9}, "0.9.9", false},  {{10, 0, 0}, "10.0", true},
        {{1, 2, 10}, "1.2.10", true}, {{255, 255, 255}, "255.255.255", true}, {{0, 255, 0}, "0.255", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        SetUp();
        Dev().state = 17;
        memcpy(Dev().bootVersion, c.v, 3);
        Check();
        EXPECT_EQ(1u, Count(std::string("Bootloader:\n\tBoot ver. ") + c.shown + "\n"));
        if (c.accepted) {
            EXPECT_EQ(UPD_OK, UpdateState);
        } else {
            EXPECT_TRUE(HasBox("Unsupported bootloader version.\n", "Error")) << BoxTexts();
            EXPECT_EQ((Codes{0, 3, 2}), SentCodes());
        }
    }
}

TEST_F(Machine, FailureStatuses)
{
    struct Case {
        int code;
        uint8_t status;
        const char *box; // null: the run goes on to its end
        Codes codes;
        std::vector<uint8_t> raw = {}; // the frame sent instead of the reply to `code`, if any
    };
    const Case cases[] = {
        // No firmware installed: nothing to show, the check goes on.
        {1, 4, nullptr, {0, 3, 2, 1, 20}},
        // The same 81 04 in answer to another command is a failure like any.
        {3, 0, "Tavirelo Sonder+: Required device resources are unavailable or insufficient\n", {0, 3}, {0x02, 0x81, 0x04}},
        {3, 4, "Tavirelo Sonder+: Required device resources are unavailable or insufficient\n", {0, 3}},
        {2, 1, "Tavirelo Sonder+: Unknown (or not implemented) command\n", {0, 3, 2}},
        {20, 8, "Tavirelo Sonder+: Incompatible firmware\n", {0, 3, 2, 1, 20}},
        {1, 9, "Tavirelo Sonder+: Unknown return error.\n", {0, 3, 2, 1}},
        {1, 255, "Tavirelo Sonder+: Unknown return error.\n", {0, 3, 2, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.status));
        SetUp();
        Dev().state = 17;
        Dev().status[c.code] = c.status;
        if (!c.raw.empty()) {
            ASSERT_TRUE(SimSetRaw(c.code, c.raw.data(), (uint32_t)c.raw.size(), 1));
        }
        Check();
        EXPECT_EQ(c.codes, SentCodes());
        if (c.box) {
            ASSERT_EQ(1u, Boxes.size()) << BoxTexts();
            EXPECT_EQ(c.box, Boxes[0].text);
            EXPECT_EQ("Info", Boxes[0].caption);
        } else {
            EXPECT_TRUE(Boxes.empty()) << BoxTexts();
            EXPECT_EQ(0u, Count("Old firmware"));
            EXPECT_EQ(UPD_OK, UpdateState);
        }
    }
}

TEST_F(Machine, FailureReportNamesTheModelOfTheLastIdentification)
{
    struct Case {
        int16_t index; // before the run
        const char *box;
    };
    const Case cases[] = {
        {0, "Tavirelo Mino: Unknown (or not implemented) command\n"}, // nothing identified yet
        {2, "Tavirelo Sonder: Unknown (or not implemented) command\n"},
        {-1, "Unknown (or not implemented) command\n"}, // the last device matched no row
    };
    for (const auto &c : cases) {
        SetUp();
        ModelIndex = c.index;
        Dev().status[0] = 1; // a failed REP_GET_DEV_INFO: 80 01
        Check();
        ASSERT_EQ(1u, Boxes.size()) << BoxTexts();
        EXPECT_EQ(c.box, Boxes[0].text);
    }
    // The -1 comes from a refused device in the run before.
    SetUp();
    strcpy(Dev().model, "Tavirelo Maxi");
    Check();
    EXPECT_EQ(-1, ModelIndex);
    Boxes.clear();
    Dev().status[0] = 1;
    Check();
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Unknown (or not implemented) command\n", Boxes[0].text);
}

TEST_F(Machine, UploadOfThreeBlocks)
{
    std::vector<int> progress;
#ifndef _WIN32
    static int window;
    MainWindow = &window;
    Recorded = RecordedUi();
    TestLink.onWrite = [&](const LinkWrite &w) {
        if (w.bytes.size() == 515 || w.bytes == std::vector<uint8_t>{0x01, 0x14})
            progress.push_back(Recorded.progress);
    };
#endif
    StartUpload(3);
    RunToEnd();
#ifndef _WIN32
    MainWindow = nullptr;
#endif
    EXPECT_EQ((Codes{0, 3, 17, 2, 1, 18, 18, 18, 20}), SentCodes());
    EXPECT_EQ(1u, Count("New firmware:\n\tthree ver. 1.3\n"));
    EXPECT_EQ(1u, Count("Firmware updated successfully.\n"));
    EXPECT_TRUE(RunFlags & RUN_SUCCEEDED);
    EXPECT_EQ(3u, Count("< CMD_WRITE_FIRM ...\n"));
    EXPECT_EQ(1u, Count("# UPD_GET_FIRM_INFO -> UPD_WRITE\n")); // no note per block
    EXPECT_EQ(1u, Count("# UPD_WRITE -> UPD_START\n"));
    uint32_t length = 0;
    const uint8_t *got = SimImage(&length);
    ASSERT_EQ(1536u, length);
    EXPECT_EQ(0, memcmp(got, image.data(), 1536));
    // Every block frame is the 513-byte prefix and code in front of the data.
    for (const auto &w : TestLink.writes) {
        if (w.bytes.size() == 515) {
            EXPECT_EQ("81 04 12 ", Hex(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + 3)));
        }
    }
#ifndef _WIN32
    // Taken at the next block and at CMD_START_FIRM: the bar after each ack.
    EXPECT_EQ((std::vector<int>{0, 33, 67, 100}), progress);
#endif
}

TEST_F(Machine, UploadOfOneBlock)
{
    // The name fills its 76-byte field: the report stops at the field's end.
    Dev().state = 17;
    StartUpload(1, std::string(76, 'N'));
    RunToEnd();
    EXPECT_EQ((Codes{0, 3, 2, 1, 18, 20}), SentCodes());
    EXPECT_TRUE(RunFlags & RUN_SUCCEEDED);
    EXPECT_EQ(1u, Count("New firmware:\n\t" + std::string(76, 'N') + " ver. 1.3\n"));
}

TEST_F(Machine, ImageThatGoesBadMidUploadIsNeverASuccess)
{
    // After the first block has gone out, the file turns out to end at
    // 700 bytes (a medium pulled, a file cut by another program).
    Dev().state = 17;
    StartUpload(3);
    const std::string cut = dir + "\\cut.bin";
    WriteAll(cut, std::vector<uint8_t>(image.begin(), image.begin() + 700));
    TestLink.onWrite = [&](const LinkWrite &w) {
        if (w.bytes.size() == 515 && SimBlocksWritten() == 1) {
            PlatClose(FirmwareFile);
            FirmwareFile = PlatOpenRead(cut.c_str());
            PlatSeek(FirmwareFile, 512, PLAT_SEEK_SET);
        }
    };
    RunToEnd();
    EXPECT_EQ((Codes{0, 3, 2, 1, 18}), SentCodes());
    EXPECT_TRUE(HasBox("Firmware file error (1).\n", "Error")) << BoxTexts();
    EXPECT_EQ(0, RunFlags & RUN_SUCCEEDED);
    EXPECT_EQ(0u, Count("successfully"));
}

TEST_F(Machine, FirstBlockUnreadableIsReported)
{
    Dev().state = 17;
    StartUpload(1);
    PlatSeek(FirmwareFile, 300, PLAT_SEEK_SET); // only 214 bytes left
    RunToEnd();
    EXPECT_EQ((Codes{0, 3, 2, 1}), SentCodes());
    EXPECT_TRUE(HasBox("Firmware file error (1).\n", "Error")) << BoxTexts();
    EXPECT_EQ(0, RunFlags & RUN_SUCCEEDED);
}

TEST_F(Machine, DeviceFailureDuringUpload)
{
    Dev().state = 17;
    Dev().status[18] = 7;
    StartUpload(2);
    RunToEnd();
    EXPECT_EQ((Codes{0, 3, 2, 1, 18}), SentCodes());
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Tavirelo Sonder+: Firmware CRC error\n", Boxes[0].text);
    EXPECT_EQ(0u, Count("New firmware")); // reported at the first acknowledged block only
}

TEST_F(Machine, TwoRepliesInOneReadAreTwoPasses)
{
    // The device answers CMD_GET_DEV_INFO with its reply and, at once, the
    // reply to the next command; that command then gets no answer of its own.
    SimConfig &d = Dev();
    std::vector<uint8_t> info(69, 0);
    info[0] = 0x80;
    memcpy(&info[2], "Tavirelo Systems", 16);
    memcpy(&info[35], "Tavirelo Mino", 13);
    std::vector<uint8_t> both = Frame(info);
    auto state = Frame({0x83, 0x00, 17});
    both.insert(both.end(), state.begin(), state.end());
    ASSERT_TRUE(SimSetRaw(0, both.data(), (uint32_t)both.size(), 1));
    ASSERT_TRUE(SimSetRaw(3, nullptr, 0, 1));
    d.state = 17;
    StartUpdate(nullptr);
    EXPECT_EQ(1, PollComm());
    EXPECT_EQ(UPD_GET_DEV_STATE, UpdateState);
    EXPECT_EQ(4u, SimToHostAvailable(FakeTicks)); // the second reply waits in the link
    EXPECT_EQ(1, PollComm());
    EXPECT_EQ(UPD_GET_BOOT_INFO, UpdateState);
    RunToEnd();
    EXPECT_EQ((Codes{0, 3, 2, 1, 20}), SentCodes());
    EXPECT_EQ(0u, Count("incompatible"));
}

TEST_F(Machine, IncompatibleMessagesRearmTheReplyTimer)
{
    // CMD_GET_DEV_STATE is answered with a REP_BOOT, and a notice comes 1000
    // ms later; each re-arms the reply timer, so it runs out 1500 ms after
    // the notice.
    const std::vector<uint8_t> boot = {0x02, 0x91, 0x00};
    ASSERT_TRUE(SimSetRaw(3, boot.data(), 3, 0));
    StartUpdate(nullptr);
    ASSERT_EQ(1, PollComm());              // REP_GET_DEV_INFO
    const uint32_t sent = NowMs();         // CMD_GET_DEV_STATE went out now
    for (int i = 0; i < 1000; i++) {
        FakeTicks++;
        ASSERT_EQ(1, PollComm());
    }
    const uint8_t notice[] = {0x02, 0xC0, 0x00};
    SimInject(notice, 3, FakeTicks);
    RunToEnd();
    EXPECT_EQ(2u, Count("# Message incompatible with current state.\n"));
    EXPECT_EQ(sent + 1000 + 1500, WriteTime({0x00}));
    EXPECT_EQ(UPD_ERR, UpdateState);
}

TEST_F(Machine, SilentDeviceByLinkType)
{
    struct Case {
        LinkType link;
        const char *box;
    };
    const Case cases[] = {
        {LINK_USB, "Device is not responding. Please check, if it's on.\n"},
        {LINK_BT, "Device is not responding. Please check, if it's on and in wireless range.\n"},
        {LINK_IRDA, "Device is not responding. Please check, if it's on and in wireless range.\n"},
        {LINK_BLE, "Device is not responding. Please check, if it's on and in wireless range.\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        OpenLinkType = c.link;
        Dev().silentFrom = CMD_GET_DEV_STATE;
        StartUpdate(nullptr);
        const int passes = RunToEnd();
        // Empty frame, then CMD_RESTART; the next timeout ends the run.
        EXPECT_EQ("01 00 01 03 00 01 0d ", Hex(Wire()));
        EXPECT_EQ(1500, WriteTime({0x00}) - WriteTime({0x01, 0x03}));
        ASSERT_EQ(1u, Boxes.size());
        EXPECT_EQ(c.box, Boxes[0].text);
        EXPECT_EQ(2u, Count("^ INT_T1\n"));
        EXPECT_EQ(UPD_ERR, UpdateState);
        EXPECT_NEAR(3000, passes, 3);
    }
}

TEST_F(Machine, RunInErrorEndsAtTheDevicesAnswer)
{
    struct Case {
        uint8_t restartStatus;
        const char *box2; // the report after the timeout one, if any
        std::vector<uint8_t> restartReply = {}; // sent instead of REP_RESTART, if any
    };
    const Case cases[] = {
        {0, nullptr},
        {3, "Tavirelo Sonder+: The command cannot be executed in a current device state\n"},
        {0, nullptr, {0x02, 0x91, 0x00}}, // a REP_BOOT ends it as well
    };
    for (const auto &c : cases) {
        SetUp();
        ASSERT_TRUE(SimSetRaw(3, nullptr, 0, 1)); // CMD_GET_DEV_STATE goes unanswered once
        Dev().status[13] = c.restartStatus;
        if (!c.restartReply.empty()) {
            ASSERT_TRUE(SimSetRaw(13, c.restartReply.data(), (uint32_t)c.restartReply.size(), 1));
        }
        StartUpdate(nullptr);
        const int passes = RunToEnd();
        EXPECT_NEAR(1502, passes, 2); // ended by REP_RESTART, not by a timeout
        EXPECT_EQ(1u, Count("^ INT_T1\n"));
        ASSERT_EQ(c.box2 ? 2u : 1u, Boxes.size());
        if (c.box2) {
            EXPECT_EQ(c.box2, Boxes[1].text);
        }
    }
}

TEST_F(Machine, FailedSendEndsTheRunAtTheReplyTimeout)
{
    struct Case {
        bool disc;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {false, {"Sending error.\n"}},
        {true, {"Communication broken.\n", "Sending error.\n"}},
    };
    for (const auto &c : cases) {
        SetUp();
        TestLink.failWritesFrom = 1; // CMD_GET_DEV_STATE
        TestLink.discOnWriteFail = c.disc;
        StartUpdate(nullptr);
        const int passes = RunToEnd();
        ASSERT_EQ(c.boxes.size(), Boxes.size()) << BoxTexts();
        for (size_t i = 0; i < c.boxes.size(); i++)
            EXPECT_EQ(c.boxes[i], Boxes[i].text);
        EXPECT_EQ(0u, Count("-> UPD_GET_DEV_STATE"));
        EXPECT_EQ(UPD_ERR, UpdateState);
        EXPECT_EQ(2u, TestLink.writes.size()); // no empty frame, no CMD_RESTART
        EXPECT_NEAR(1501, passes, 2);
    }
}

TEST_F(Machine, ErrorStateWithoutATimerStillEnds)
{
    // The device falls silent and the link is then lost: the empty frame
    // cannot be sent, so no CMD_RESTART arms the reply timer.
    Dev().silentFrom = CMD_GET_DEV_STATE;
    TestLink.failWritesFrom = 2;
    TestLink.discOnWriteFail = true;
    StartUpdate(nullptr);
    const int passes = RunToEnd();
    ASSERT_EQ(3u, Boxes.size()) << BoxTexts();
    EXPECT_EQ("Communication broken.\n", Boxes[0].text);
    EXPECT_EQ("Sending error.\n", Boxes[1].text);
    EXPECT_EQ("Device is not responding. Please check, if it's on.\n", Boxes[2].text);
    EXPECT_NEAR(3001, passes, 2);

    // A frame too long during the boot wait: the reply timer is disarmed
    // then and the boot wait does nothing in UPD_ERR.
    SetUp();
    const uint8_t tooLong[] = {0x82, 0x04};
    TestLink.onWrite = [&](const LinkWrite &) {};
    StartUpdate(nullptr);
    while (UpdateState != UPD_BOOT || ReplyTimer.armed) {
        ASSERT_EQ(1, PollComm());
        FakeTicks++;
    }
    const uint32_t bootAt = NowMs();
    SimInject(tooLong, 2, FakeTicks);
    const int more = RunToEnd();
    EXPECT_EQ(1u, Count("# Message is too long.\n"));
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Receiving error.\n", Boxes[0].text);
    EXPECT_EQ(-1, WriteTime({0x01, 0x02})); // no CMD_GET_BOOT_INFO
    EXPECT_NEAR(1501, more, 2);
    (void)bootAt;
}

TEST_F(Machine, ReadFailureEndsTheRunAtOnce)
{
    struct Case {
        bool disc;
        std::vector<std::string> boxes;
        uint16_t state;
    };
    const Case cases[] = {
        {false, {"Receiving error.\n"}, UPD_GET_DEV_INFO},
        {true, {"Communication broken.\n", "Receiving error.\n"}, UPD_ERR},
    };
    for (const auto &c : cases) {
        SetUp();
        TestLink.failReadsAfter = 5;
        TestLink.discOnReadFail = c.disc;
        StartUpdate(nullptr);
        EXPECT_EQ(0, PollComm());
        ASSERT_EQ(c.boxes.size(), Boxes.size()) << BoxTexts();
        for (size_t i = 0; i < c.boxes.size(); i++)
            EXPECT_EQ(c.boxes[i], Boxes[i].text);
        EXPECT_EQ(c.state, UpdateState);
        EXPECT_EQ(1u, Count("^ INT_DISC\n") + !c.disc);
    }
}

TEST_F(Machine, RejectedMessageEndsTheRun)
{
    struct Case {
        std::vector<uint8_t> frame;
        const char *trace, *note;
    };
    const Case cases[] = {
        {{0x02, 0x80, 0x00}, "> REP_GET_DEV_INFO 00 \n", "# Message is too short.\n"},
        {{0x02, 0x12, 0x00}, "< CMD_WRITE_FIRM ...\n", "# Invalid message direction.\n"},
        {{0x01, 0x96}, "> 96 \n", "# Unknown message\n"},
        {{0x02, 0x93, 0x00}, ">  00 \n", "# Unimplemented message.\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        ASSERT_TRUE(SimSetRaw(0, c.frame.data(), (uint32_t)c.frame.size(), 0));
        StartUpdate(nullptr);
        RunToEnd();
        EXPECT_EQ(1u, Count(c.trace)) << c.trace;
        EXPECT_EQ(1u, Count(c.note));
        ASSERT_EQ(1u, Boxes.size());
        EXPECT_EQ("Incorrect format of received message.\n", Boxes[0].text);
        EXPECT_EQ(UPD_GET_DEV_INFO, UpdateState);
    }
}

TEST_F(Machine, SecondRunNotesTheWayOutOfTheLastState)
{
    Dev().state = 17;
    Check();
    EXPECT_EQ(0u, Count("-> UPD_GET_DEV_INFO"));
    Log.clear();
    SimReset(nullptr);
    Check();
    // The note opens the second run, before its first command.
    const size_t note = Log.find(":\n# UPD_OK -> UPD_GET_DEV_INFO\n");
    EXPECT_LT(note, Log.find("< CMD_GET_DEV_INFO")) << Log.substr(0, 80);
    EXPECT_EQ(1u, Count("-> UPD_GET_DEV_INFO"));
    EXPECT_EQ(UPD_OK, UpdateState);
}

TEST_F(Machine, ReplyTextsStayWithinTheirFieldsAndTheBody)
{
#ifndef _WIN32
    static int window;
    MainWindow = &window;
    Recorded = RecordedUi();
#endif
    // A long notice leaves 'Z's in the receive buffer behind a 69-byte
    // REP_GET_DEV_INFO whose serial 'A' has no terminating zero.
    std::vector<uint8_t> notice(100, 'Z');
    notice[0] = 0xC0;
    auto frame = Frame(notice);
    SimInject(frame.data(), frame.size(), FakeTicks);
    strcpy(Dev().model, "Tavirelo Sonder");
    strcpy(Dev().serial, "A");
    Dev().serialUnterminated = 1;
    Dev().state = 17;
    // The bootloader name fills the 30-byte body to its end.
    memset(Dev().bootName, 'B', 25);
    Check();
    EXPECT_EQ(1u, Count("Hardware:\n\tTavirelo Sonder S/N A\n"));
    EXPECT_EQ(1u, Count("Bootloader:\n\t" + std::string(25, 'B') + " ver. 1.0\n"));
    EXPECT_EQ(UPD_OK, UpdateState);
#ifndef _WIN32
    MainWindow = nullptr;
    EXPECT_STREQ("Tavirelo Sonder S/N A", RecordedResult("Hardware:"));
#endif

    // Fields of 33 bytes without a zero: the model stops at its field, and
    // a manufacturer that runs on is not "Tavirelo Systems".
    struct Case {
        std::string manufacturer, model;
        bool accepted;
    };
    const Case cases[] = {
        {"Tavirelo Systems", "Tavirelo Sonder+" + std::string(17, '+'), true},
        {"Tavirelo Systems" + std::string(17, 'x'), "Tavirelo Sonder", false},
    };
    for (const auto &c : cases) {
        SetUp();
        strcpy(Dev().manufacturer, c.manufacturer.c_str());
        strcpy(Dev().model, c.model.c_str());
        strcpy(Dev().serial, "S1");
        Check();
        EXPECT_EQ(1u, Count("Hardware:\n\t" + c.model.substr(0, 33) + " S/N S1\n")) << c.model;
        EXPECT_EQ(c.accepted, UpdateState == UPD_OK);
    }
}

TEST_F(Machine, BabblingLinkDoesNotHoldThePoll)
{
    // After CMD_GET_DEV_INFO the link delivers zero bytes without end.
    TestLink.onWrite = [](const LinkWrite &) { TestLink.babble = true; };
    StartUpdate(nullptr);
    int passes = 0;
    int lastReads = 0;
    while (passes < 400) {
        const int r = PollComm();
        EXPECT_LE(TestLink.reads - lastReads, POLL_BYTE_LIMIT);
        lastReads = TestLink.reads;
        passes++;
        if (!r)
            break;
        FakeTicks += 10;
    }
    EXPECT_EQ("01 00 00 01 0d ", Hex(Wire()));
    EXPECT_EQ(1500, WriteTime({0x00}));
    EXPECT_EQ(1500, WriteTime({0x01, 0x0D}));
    EXPECT_EQ(301, passes); // ended by the timeout after CMD_RESTART
}

TEST_F(Machine, TimersAcrossTheClockWrap)
{
    struct Case {
        const char *what;
        uint32_t base, start; // raw tick at the clock's base, and at the run's start
    };
    const Case cases[] = {
        {"tick count wraps", 0xFFFFFA00u, 0xFFFFFA00u},
        {"deadline wraps", 0, 0xFFFFFA00u},
        {"deadline is exactly 0", 0, 0u - 1500u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        StartClock(c.base);
        FakeTicks = c.start;
        Dev().silentFrom = CMD_GET_DEV_STATE;
        StartUpdate(nullptr);
        RunToEnd();
        const long long sent = WriteTime({0x01, 0x03});
        ASSERT_GE(sent, 0);
        EXPECT_EQ(1500u, (uint32_t)(WriteTime({0x00}) - sent));
        EXPECT_EQ(1500u, (uint32_t)(WriteTime({0x01, 0x0D}) - sent));
        ASSERT_EQ(1u, Boxes.size());
    }
}
