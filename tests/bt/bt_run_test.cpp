// One whole check over classic Bluetooth: InitComm finds the device by name
// through the scripted lookup, the socket's bytes go to and come from the
// simulated device, the state machine runs to its end on a fake clock, and
// CloseLink closes the socket.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/state.h"
#include "link/bt.h"
#include "link/link.h"
#include "platform/platform.h"
#include "protocol/machine.h"
#include "sim/device.h"
#include "tests/support/fake_winsock.h"
#include "core/seat.h"
#include "tests/support/divert_boxes.h"

using namespace FakeWinsock;

namespace {

// Bluetooth addresses fill the low 48 bits, highest byte first in text, so Sonder must appear in
// the log as B1:B2:B3:B4:B5:B6.
const uint64_t Mino = 0x0000A1A2A3A4A5A6ull, Sonder = 0x0000B1B2B3B4B5B6ull;

// The run's only time: it moves when Pass is called as the sleep sink, so delays cost no real
// waiting.
uint32_t FakeNow;
uint32_t Tick() { return FakeNow; }
void Pass(uint32_t ms) { FakeNow += ms; }

std::vector<std::string> Boxes;
// Answers OK at once and keeps the text, so a message box cannot stall the run and the test can
// check that none appeared.
int Box(const char *text, const char *caption, unsigned)
{
    Boxes.push_back(std::string(caption) + ": " + text);
    return SEAT_IDOK;
}

// The connected socket carries the device's byte stream.
uintptr_t Connected = LINK_NONE;
// This and the next two hooks fail with WSAENOTSOCK for any socket but Connected, which catches
// traffic on a wrong handle.
int SendToDevice(SOCKET s, const char *bytes, int length)
{
    if ((uintptr_t)s != Connected)
        return Fail(WSAENOTSOCK);
    SimFromHost(bytes, (size_t)length, NowMs());
    return length;
}
int ReceiveFromDevice(SOCKET s, char *bytes, int length)
{
    if ((uintptr_t)s != Connected)
        return Fail(WSAENOTSOCK);
    return (int)SimToHostRead(bytes, (size_t)length, NowMs());
}
int Waiting(SOCKET s, u_long *count)
{
    if ((uintptr_t)s != Connected)
        return Fail(WSAENOTSOCK);
    *count = (u_long)SimToHostAvailable(NowMs());
    return 0;
}

TEST(BtRun, CheckByNameFromInitCommToCloseLink)
{
    Install();
    uint32_t (*savedTick)(void) = TickSource;
    // 4096 ms below 0x80000000, so a run longer than that carries the tick past the signed 32-bit
    // limit.
    FakeNow = 0x7FFFF000u;
    TickSource = Tick;
    SleepSink = Pass;
    ResetClockBase();
    DivertBoxes(Box);
    Boxes.clear();
    Fake.sendHook = SendToDevice;
    Fake.recvHook = ReceiveFromDevice;
    Fake.pendingHook = Waiting;
    // The lookup must pass over the first device and match the second despite its capitals; the
    // log line expected below has the spelling of DeviceId instead.
    Fake.devices = {{"Tavirelo Mino", Mino, RECORD_OK}, {"TAVIRELO SONDER*", Sonder, RECORD_OK}};
    // The connection completes only after five empty polls, so InitComm has to wait for it.
    Fake.script[Sonder] = {{CONNECT_LATER, 0, 5}};
    SimConfig device;
    SimDefaultConfig(&device);
    device.replyDelayMs = 20;
    SimReset(&device);
    SelectedLinkType = LINK_BT;
    CopyText(DeviceId, sizeof DeviceId, DefaultDeviceId);
    LastBtAddr = 0;
    RunFlags = 0;

    ASSERT_EQ(0, InitComm()) << LogText;
    ASSERT_EQ(1u, Fake.sockets.size());
    // The socket value is known only after InitComm, and must be set before polling starts or the
    // hooks refuse all traffic.
    Connected = Fake.sockets[0].value;
    EXPECT_EQ(Connected, LinkHandle);
    EXPECT_EQ(Sonder, LastBtAddr);
    RunFlags = RUN_ACTIVE;
    StartUpdate(nullptr);
    int passes = 0;
    // Each pass moves the clock by 1 ms, without which the device's 20 ms reply delay would never
    // elapse. A run that does not end stops at 100000 passes and fails the check below.
    while (PollComm() && ++passes < 100000)
        SleepMs(1);
    RunFlags = 0;
    CloseLink();

    EXPECT_LT(passes, 100000) << "the run did not end\n" << LogText;
    EXPECT_EQ(LINK_NONE, LinkHandle);
    EXPECT_TRUE(AllClosedBut(LINK_NONE)) << "CloseLink closes the socket";
    EXPECT_EQ(1, Fake.cleanups);
    EXPECT_EQ(1, Fake.begun);
    EXPECT_EQ(Fake.begun, Fake.ended);
    EXPECT_EQ(std::vector<std::string>{}, Boxes) << LogText;
    EXPECT_TRUE(SimEnteredBootloader());
    // A check enters the bootloader but must write no firmware.
    EXPECT_EQ(0u, SimBlocksWritten());

    const char *expected[] = {
        "Link type: bt\n",
        "Device identifier: Tavirelo Sonder*\n",
        "Found device \"Tavirelo Sonder*\": (B1:B2:B3:B4:B5:B6)\n",
        "OpenBt: socket() call\nOpenBt: _connect() call\nReceive buffer: 8192 B\n",
        "Transceiver id:\n\tB1:B2:B3:B4:B5:B6\n",
        "Hardware:\n\tTavirelo Sonder+",
        "Old firmware:\n",
    };
    // Each search starts where the previous match began, which enforces the order; a missing line
    // leaves the position alone, so the later ones are still checked.
    size_t at = 0;
    for (const char *line : expected) {
        size_t found = LogText.find(line, at);
        EXPECT_NE(std::string::npos, found) << "missing or out of order: " << line << "\n" << LogText;
        if (found != std::string::npos)
            at = found;
    }
    // First and last occurrence coincide only if there is a single such line; the loop above has
    // already shown that one exists.
    EXPECT_EQ(LogText.find("Found device"), LogText.rfind("Found device")) << "only the device of the name";
    EXPECT_EQ(std::vector<uint64_t>{Sonder}, Fake.connects);

    Connected = LINK_NONE;
    DivertBoxes(nullptr);
    TickSource = savedTick;
    Restore();
    // Comes after the tick source is put back, so the base is not reset against the fake clock.
    ResetClockBase();
    LastBtAddr = 0;
}

} // namespace
