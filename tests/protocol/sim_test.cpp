// The simulated device's own contract, which the FTD2XX.dll wrapper and the
// end-to-end tests rely on: timing, raw replies, silence and what it records.
#include "tests/protocol/harness.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "core/state.h"
#include "link/link.h"
#include "protocol/image.h"
#include "protocol/machine.h"
#include "sim/device.h"

namespace {

std::vector<uint8_t> Drain(uint32_t now)
{
    std::vector<uint8_t> out(SimToHostAvailable(now));
    out.resize(SimToHostRead(out.data(), out.size(), now));
    return out;
}

// One command to the device and its reply, at time 0 (no delays).
std::vector<uint8_t> Ask(const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> frame(body.size() + 5);
    frame.resize(SimEncodeFrame(body.data(), body.size(), frame.data()));
    SimFromHost(frame.data(), frame.size(), 0);
    return Drain(0);
}

std::vector<uint8_t> Block(const std::vector<uint8_t> &image, unsigned i, size_t size = 512)
{
    std::vector<uint8_t> body(1 + size);
    body[0] = 0x12;
    memcpy(body.data() + 1, image.data() + i * 512, size);
    return body;
}

const uint8_t V130[3] = {1, 3, 0};

} // namespace

TEST(SimDevice, RepliesBecomeReadableAfterTheirDelayInOrder)
{
    SimConfig c;
    SimDefaultConfig(&c);
    c.replyDelayMs = 100;
    c.blockWriteMs = 50;
    SimReset(&c);
    const uint32_t t0 = 0xFFFFFFC0u; // ready times wrap past zero
    std::vector<uint8_t> block(515, 0xEE);
    block[0] = 0x81;
    block[1] = 0x04;
    block[2] = 0x12;
    SimFromHost(block.data(), block.size(), t0);
    const uint8_t state[] = {0x00, 0x01, 0x03}; // an empty frame, then CMD_GET_DEV_STATE
    SimFromHost(state, sizeof state, t0 + 10);
    EXPECT_EQ(0u, SimToHostAvailable(t0 + 149));
    // The state reply (due at +110) waits behind the block's (due at +150).
    EXPECT_EQ("02 92 00 03 83 00 01 ", Hex(Drain(t0 + 150)));
    EXPECT_EQ(1u, SimEmptyFrames());
    EXPECT_EQ(2, SimCommandCount());
    EXPECT_EQ(0x12, SimCommandAt(0));
    EXPECT_EQ(0x03, SimCommandAt(1));
    EXPECT_EQ(0xFF, SimCommandAt(2));
    uint32_t length = 0;
    SimImage(&length);
    EXPECT_EQ(512u, length);
}

TEST(SimDevice, RawRepliesSilenceAndBoot)
{
    SimReset(nullptr);
    const uint8_t garbage[] = {0x82, 0x04, 0x55};
    ASSERT_TRUE(SimSetRaw(3, garbage, sizeof garbage, 1));
    const uint8_t devState[] = {0x01, 0x03};
    SimFromHost(devState, 2, 0);
    EXPECT_EQ("82 04 55 ", Hex(Drain(0)));
    SimFromHost(devState, 2, 0); // used up: the normal reply again
    EXPECT_EQ("03 83 00 01 ", Hex(Drain(0)));

    const uint8_t boot[] = {0x01, 0x11};
    SimFromHost(boot, 2, 0);
    EXPECT_EQ("02 91 00 ", Hex(Drain(0)));
    EXPECT_TRUE(SimEnteredBootloader());
    SimFromHost(devState, 2, 0);
    EXPECT_EQ("03 83 00 11 ", Hex(Drain(0))); // state 17 now

    SimLive()->silentFrom = 2;
    const uint8_t bootInfo[] = {0x01, 0x02};
    SimFromHost(bootInfo, 2, 0);
    SimFromHost(devState, 2, 0);
    EXPECT_EQ(0u, SimToHostAvailable(1000));
    EXPECT_EQ(6, SimCommandCount()); // heard, though not answered

    const uint8_t tooLong[] = {0x82, 0x04};
    SimFromHost(tooLong, 2, 0);
    EXPECT_EQ(1u, SimTooLongFrames());
}

// The device that remembers, command by command: an upload cut short leaves
// it in its bootloader with no firmware, as the real one; a whole one makes
// the image its firmware, which a power cycle keeps.
TEST(SimMemory, UploadCutShortThenWhole)
{
    auto m = std::make_unique<SimMemory>();
    SimFactoryMemory(nullptr, m.get());
    SimAttach(nullptr, m.get());
    const std::vector<uint8_t> image = MakeImage(3, V130, "three");
    EXPECT_EQ("1e 81 00 01 02 00 53 6f 6e 64 65 72 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
              Hex(Ask({0x01})));                              // the factory firmware 1.2.0
    EXPECT_EQ("02 92 03 ", Hex(Ask(Block(image, 0))));         // no block while the firmware runs
    EXPECT_EQ("02 91 00 ", Hex(Ask({0x11})));
    EXPECT_EQ("02 92 02 ", Hex(Ask(Block(image, 0, 100))));    // a block of 100 bytes: nothing stored
    EXPECT_EQ(1, m->valid);                                   // ... and nothing erased
    EXPECT_EQ("02 92 00 ", Hex(Ask(Block(image, 0))));
    EXPECT_EQ("02 92 00 ", Hex(Ask(Block(image, 1))));
    EXPECT_EQ(0, m->valid);
    EXPECT_EQ(1024u, m->length);
    EXPECT_EQ("02 94 06 ", Hex(Ask({0x14})));                  // two blocks of three: refused
    EXPECT_EQ("03 83 00 11 ", Hex(Ask({0x03})));
    EXPECT_EQ("02 81 04 ", Hex(Ask({0x01})));                  // no firmware
    EXPECT_EQ(0u, m->starts);

    // Power lost: back in the bootloader, the two blocks still there; the
    // next block erases them.
    SimFromHost("\x81\x04\x12", 3, 0); // half a frame, lost with the power
    SimPowerCycle(0);
    EXPECT_EQ(17, m->state);
    EXPECT_EQ(1024u, m->length);
    EXPECT_EQ("03 83 00 11 ", Hex(Ask({0x03})));
    for (unsigned i = 0; i < 3; i++)
        EXPECT_EQ("02 92 00 ", Hex(Ask(Block(image, i))));
    EXPECT_EQ("02 94 00 ", Hex(Ask({0x14})));
    EXPECT_EQ(1, m->valid);
    EXPECT_EQ(1, m->state);
    EXPECT_EQ(1u, m->starts);
    ASSERT_EQ(1536u, m->length);
    EXPECT_EQ(0, memcmp(m->firmware, image.data(), 1536));
    EXPECT_EQ("three", std::string(m->firmName));

    SimPowerCycle(0);
    EXPECT_EQ("03 83 00 01 ", Hex(Ask({0x03})));
    EXPECT_EQ("1e 81 00 01 03 00 74 68 72 65 65 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
              Hex(Ask({0x01})));
    // A check: boot, start with nothing written.
    EXPECT_EQ("02 91 00 ", Hex(Ask({0x11})));
    EXPECT_EQ("02 94 00 ", Hex(Ask({0x14})));
    EXPECT_EQ(2u, m->starts);
    // A restart in the bootloader with no whole firmware comes back there.
    EXPECT_EQ("02 91 00 ", Hex(Ask({0x11})));
    EXPECT_EQ("02 92 00 ", Hex(Ask(Block(image, 0))));
    EXPECT_EQ("02 8d 00 ", Hex(Ask({0x0D})));
    EXPECT_EQ("03 83 00 11 ", Hex(Ask({0x03})));
}

// Start takes only a whole image: its header's length is what was stored.
TEST(SimMemory, StartNeedsTheHeadersLength)
{
    const struct {
        const char *what;
        unsigned blocks;
        unsigned sent;
        int headerLength; // -1: the image's own
        const char *reply;
    } cases[] = {
        {"whole", 2, 2, -1, "02 94 00 "},
        {"one block short", 2, 1, -1, "02 94 06 "},
        {"one block more", 2, 3, -1, "02 94 06 "}, // the header says two
        {"length not a multiple of 512", 2, 2, 1000, "02 94 06 "},
        {"length 0", 1, 1, 0, "02 94 06 "},
    };
    for (const auto &c : cases) {
        auto m = std::make_unique<SimMemory>();
        SimFactoryMemory(nullptr, m.get());
        m->state = 17;
        SimAttach(nullptr, m.get());
        std::vector<uint8_t> image = MakeImage(3, V130, "x");
        const unsigned length = c.headerLength >= 0 ? (unsigned)c.headerLength : c.blocks * 512;
        image[80] = (uint8_t)length;
        image[81] = (uint8_t)(length >> 8);
        for (unsigned i = 0; i < c.sent; i++)
            ASSERT_EQ("02 92 00 ", Hex(Ask(Block(image, i)))) << c.what;
        EXPECT_EQ(c.reply, Hex(Ask({0x14}))) << c.what;
        EXPECT_EQ(std::string(c.reply) == "02 94 00 " ? 1 : 17, m->state) << c.what;
    }
}

TEST(SimMemory, FileRoundTripsAndBadFilesAreRefused)
{
    ScratchDir dir;
    const std::string path = dir.Sub("device.txt");
    auto m = std::make_unique<SimMemory>();
    auto back = std::make_unique<SimMemory>();
    char error[200] = "x";
    EXPECT_FALSE(SimReadMemory(path.c_str(), back.get(), error, sizeof error));
    EXPECT_STREQ("", error); // absent: the caller starts from the factory

    SimFactoryMemory(nullptr, m.get());
    m->state = 17;
    m->valid = 0;
    strcpy(m->firmName, "a\\b\nc = d");
    m->length = 1024;
    for (unsigned i = 0; i < 1024; i++)
        m->firmware[i] = (uint8_t)(i * 13);
    m->starts = 4000000000u;
    ASSERT_TRUE(SimWriteMemory(path.c_str(), m.get()));
    ASSERT_TRUE(SimWriteMemory(path.c_str(), m.get())); // over an existing file
    EXPECT_FALSE(Exists(path + ".tmp"));
    ASSERT_TRUE(SimReadMemory(path.c_str(), back.get(), error, sizeof error)) << error;
    EXPECT_EQ(0, memcmp(m.get(), back.get(), sizeof *m));

    // A write cut short between its two steps leaves PATH.tmp alone.
    const std::string text = ReadAll(path);
    remove(HostPath(path).c_str());
    WriteAll(path + ".tmp", text);
    ASSERT_TRUE(SimReadMemory(path.c_str(), back.get(), error, sizeof error)) << error;
    EXPECT_EQ(1024u, back->length);
    remove(HostPath(path + ".tmp").c_str());

    const std::string good = "state = 1\nvalid = 1\nfirm_version = 1.2.0\nfirm_name = S\nlength = 2\nstarts = 0\n";
    const struct {
        std::string file;
        const char *reason;
    } bad[] = {
        {good + "firmware = 0a0b0c\n", "firmware holds 3 bytes, length says 2"},
        {good + "firmware = 0a0g\n", "line 7: bad hex in firmware '0g'"},
        {good + "firmware = 0a0b\nstate = 1\n", "line 8: key given twice: 'state'"},
        {good, "keys missing (state, valid, firm_version, firm_name, length, starts, firmware)"},
        {"state = 300\n", "line 1: bad state '300'"},
        {"valid = 2\n", "line 1: expected 0 or 1: '2'"},
        {"length = 70000\n", "line 1: bad length '70000'"},
        {"colour = red\n", "line 1: unknown key 'colour'"},
        {"firm_name = a\\x00\n", "line 1: bad name 'a\\x00'"},
        {std::string("state = 1\0\n", 12), "holds a zero byte"},
    };
    for (const auto &c : bad) {
        WriteAll(path, c.file);
        back->starts = 77;
        EXPECT_FALSE(SimReadMemory(path.c_str(), back.get(), error, sizeof error)) << c.file;
        EXPECT_NE(nullptr, strstr(error, c.reason)) << error;
        EXPECT_EQ(77u, back->starts); // untouched
    }
}

// Through the loader: an upload cut short, then the next run on the same
// device updates it.
TEST_F(ProtocolTest, UploadCutShortThenTheNextRunUpdates)
{
    ScratchDir scratch;
    const std::string dir = LoaderPath(scratch.path);
    const std::vector<uint8_t> image = MakeImage(3, V130, "three");
    WriteAll(dir + "\\fw.bin", image);
    CopyText(FirmwarePath, sizeof FirmwarePath, (dir + "\\fw.bin").c_str());
    auto m = std::make_unique<SimMemory>();
    SimFactoryMemory(nullptr, m.get());

    SimAttach(nullptr, m.get());
    TestLink.failWritesFrom = 6; // the second block: codes 0, 3, 17, 2, 1, 18 go through
    ASSERT_EQ(0, OpenFirmware((dir + "\\plinsor.exe").c_str()));
    StartUpdate(&ImageHeader);
    RunToEnd();
    EXPECT_EQ(0, RunFlags & RUN_SUCCEEDED);
    EXPECT_EQ(17, m->state);
    EXPECT_EQ(0, m->valid);
    EXPECT_EQ(512u, m->length);

    SimAttach(nullptr, m.get()); // the next open
    TestLink = TestLinkState();
    UpdateState = UPD_GET_DEV_INFO;
    RunFlags = 0;
    Log.clear();
    ASSERT_EQ(0, OpenFirmware((dir + "\\plinsor.exe").c_str()));
    StartUpdate(&ImageHeader);
    RunToEnd();
    EXPECT_TRUE(RunFlags & RUN_SUCCEEDED) << Log;
    EXPECT_EQ(0u, Count("Old firmware")); // status 4: no firmware installed
    EXPECT_EQ((std::vector<int>{0, 3, 2, 1, 18, 18, 18, 20}), SentCodes());
    EXPECT_EQ(1, m->state);
    EXPECT_EQ(1, m->valid);
    EXPECT_EQ(1u, m->starts);
    ASSERT_EQ(1536u, m->length);
    EXPECT_EQ(0, memcmp(m->firmware, image.data(), 1536));
}

namespace {
std::vector<std::string> Notes;
void NoteFault(const ChaosFault *f, const char *detail)
{
    Notes.push_back(std::string(f->id) + " " + ChaosKindName(f->kind) + " " + detail);
}
} // namespace

// Faults of the device itself: each kind alone at every command.
TEST(SimChaos, DeviceFaults)
{
    auto chaos = std::make_unique<ChaosSettings>();
    ChaosDefaults(chaos.get());
    chaos->on = true;
    chaos->seed = 5;
    chaos->rate = 1;
    auto m = std::make_unique<SimMemory>();
    const std::vector<uint8_t> image = MakeImage(1, V130, "one");

    // device_status: a failure 1..8, and the command has no effect.
    chaos->kinds = CHAOS_BIT(CHAOS_DEVICE_STATUS);
    SimFactoryMemory(nullptr, m.get());
    m->state = 17;
    SimAttach(nullptr, m.get());
    SimSetChaos(chaos.get(), NoteFault);
    Notes.clear();
    const std::string reply = Hex(Ask(Block(image, 0)));
    ASSERT_EQ(1u, Notes.size());
    EXPECT_EQ("reply#0 device_status CMD 18 -> status " + std::string(1, reply[7]), Notes[0]);
    EXPECT_TRUE(reply >= "02 92 01 " && reply <= "02 92 08 ") << reply;
    EXPECT_EQ(1, m->valid); // nothing erased
    EXPECT_EQ(0u, m->length);

    // device_reset: no answer, power-on state, what was written stays.
    chaos->kinds = CHAOS_BIT(CHAOS_DEVICE_RESET);
    SimSetChaos(chaos.get(), NoteFault);
    Notes.clear();
    m->valid = 0;
    m->length = 512;
    m->state = 1; // a test's way of a device that runs what it lost
    SimAttach(nullptr, m.get());
    EXPECT_EQ("", Hex(Ask({0x03})));
    EXPECT_EQ(17, m->state);
    EXPECT_EQ(512u, m->length);
    EXPECT_EQ((std::vector<std::string>{"reply#0 device_reset CMD 3: power lost, back in state 17"}), Notes);

    // reply_late: readable only once the extra time has passed.
    chaos->kinds = CHAOS_BIT(CHAOS_REPLY_LATE);
    SimSetChaos(chaos.get(), NoteFault);
    Notes.clear();
    SimReset(nullptr);
    const uint8_t state[] = {0x01, 0x03};
    SimFromHost(state, 2, 1000);
    ASSERT_EQ(1u, Notes.size());
    const unsigned late = (unsigned)atoi(Notes[0].c_str() + Notes[0].find('+') + 1);
    EXPECT_GE(late, 1u);
    EXPECT_LE(late, (unsigned)CHAOS_LATE_MAX_MS);
    EXPECT_EQ(0u, SimToHostAvailable(1000 + late - 1));
    EXPECT_EQ("03 83 00 01 ", Hex(Drain(1000 + late)));

    // device_malformed: never the reply the loader would take, and the same
    // spoilt frames for the same seed.
    chaos->kinds = CHAOS_BIT(CHAOS_DEVICE_MALFORMED);
    std::vector<std::string> first;
    for (int pass = 0; pass < 2; pass++) {
        SimSetChaos(chaos.get(), NoteFault);
        Notes.clear();
        SimReset(nullptr);
        std::vector<std::string> replies;
        for (int i = 0; i < 40; i++) {
            replies.push_back(Hex(Ask({0x03})));
            EXPECT_NE("03 83 00 01 ", replies.back()) << Notes.back();
        }
        if (pass == 0)
            first = replies;
        else
            EXPECT_EQ(first, replies);
    }
    for (const char *what : {"the header byte alone", "the direction bit clear", "prefix of", ": header 0x"}) {
        bool seen = false;
        for (const auto &n : Notes)
            seen = seen || n.find(what) != std::string::npos;
        EXPECT_TRUE(seen) << what;
    }
    SimSetChaos(nullptr, nullptr);
}
