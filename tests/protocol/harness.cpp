#include "tests/protocol/harness.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/state.h"
#include "link/link.h"
#include "platform/platform.h"
#include "protocol/frame.h"
#include "protocol/machine.h"
#include "sim/device.h"
#include "core/seat.h"
#include "tests/support/divert_boxes.h"

TestLinkState TestLink;
uint32_t FakeTicks;
std::string ProtocolTest::Log;

static uint32_t FakeTick(void) { return FakeTicks; }

static void Tap(const char *text, size_t length) { ProtocolTest::Log.append(text, length); }

// ---- the link: the simulated device behind WriteLink/ReadLink ---------------
int WriteLink(int length, const void *data)
{
    if (length == 0)
        return 0;
    LinkWrite w{NowMs(), std::vector<uint8_t>((const uint8_t *)data, (const uint8_t *)data + length)};
    // The index is taken before the write is added, so failWritesFrom = 0 fails the very first
    // one. A failed write stays in the record but does not reach the device.
    const int index = (int)TestLink.writes.size();
    TestLink.writes.push_back(w);
    if (TestLink.failWritesFrom >= 0 && index >= TestLink.failWritesFrom) {
        if (TestLink.discOnWriteFail)
            RaiseLinkEvent(INT_DISC);
        return -1;
    }
    SimFromHost(data, (size_t)length, FakeTicks);
    if (TestLink.onWrite)
        TestLink.onWrite(w);
    return length;
}

int ReadLink(uint8_t *buffer)
{
    // Counts every call, even one that finds nothing: failReadsAfter = 3 lets three calls through
    // and fails the fourth.
    const int index = TestLink.reads++;
    if (TestLink.failReadsAfter >= 0 && index >= TestLink.failReadsAfter) {
        if (TestLink.discOnReadFail)
            RaiseLinkEvent(INT_DISC);
        return -1;
    }
    if (TestLink.babble) {
        *buffer = TestLink.babbleByte;
        return 1;
    }
    return (int)SimToHostRead(buffer, 1, FakeTicks);
}

// ---- fixture -----------------------------------------------------------------
void ProtocolTest::StartClock(uint32_t start)
{
    // The ticks and their source must be in place before the bases are reset, since NowMs takes
    // the new base from them.
    FakeTicks = start;
    TickSource = FakeTick;
    ResetClockBase();
    ResetTraceBase();
    NowMs(); // the clock base is the start
}

void ProtocolTest::SetUp()
{
    TestLink = TestLinkState();
    SimReset(nullptr);
    StartClock(100000);
    Log.clear();
    Boxes.clear();
    LogTap = Tap;
    DivertBoxes(RecordBox);
    OpenLinkType = LINK_USB;
    RunFlags = 0;
    // A run always starts from a known context; the state and model index
    // persist between runs in the program, and tests that need that say so.
    UpdateState = UPD_GET_DEV_INFO;
    ModelIndex = 0;
}

void ProtocolTest::TearDown()
{
    CloseFirmware();
    LogTap = nullptr;
    DivertBoxes(nullptr);
    TickSource = PlatTickCount;
    ResetClockBase();
    LinkEventHook = nullptr;
}

int ProtocolTest::RunToEnd(uint32_t maxMs, uint32_t stepMs)
{
    int passes = 0;
    // The clock steps only after a pass that left the run going. Both ends count: 100 ms in steps
    // of 10 allow 11 passes.
    for (uint32_t t = 0; t <= maxMs; t += stepMs) {
        passes++;
        if (!PollComm())
            return passes;
        FakeTicks += stepMs;
    }
    ADD_FAILURE() << "run did not end within " << maxMs << " ms";
    return passes;
}

std::vector<int> ProtocolTest::SentCodes() const
{
    std::vector<int> codes;
    for (const auto &w : TestLink.writes) {
        // Takes each write for one whole frame: prefix 1 and the code, or a two-byte prefix and a
        // 513-byte body with its code at index 2. Other sizes are skipped.
        if (w.bytes.size() == 2 && w.bytes[0] == 0x01)
            codes.push_back(w.bytes[1]);
        else if (w.bytes.size() == 515)
            codes.push_back(w.bytes[2]);
    }
    return codes;
}

std::vector<uint8_t> ProtocolTest::Wire() const
{
    std::vector<uint8_t> all;
    for (const auto &w : TestLink.writes)
        all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    return all;
}

std::string ProtocolTest::BoxTexts() const
{
    std::string all;
    for (const auto &b : Boxes)
        all += "[" + b.caption + "] " + b.text;
    return all;
}

size_t ProtocolTest::Count(const std::string &needle) const
{
    size_t n = 0;
    for (size_t at = Log.find(needle); at != std::string::npos; at = Log.find(needle, at + 1))
        n++;
    return n;
}
