// The simulated device's own contract, which the FTD2XX.dll wrapper and the
// end-to-end tests rely on: timing, raw replies, silence and what it records.
#include "tests/protocol/harness.h"

#include "sim/device.h"

namespace {

std::vector<uint8_t> Drain(uint32_t now)
{
    std::vector<uint8_t> out(SimToHostAvailable(now));
    out.resize(SimToHostRead(out.data(), out.size(), now));
    return out;
}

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
