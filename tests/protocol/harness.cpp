#include "tests/protocol/harness.h"

#include <stdio.h>
#include <string.h>

#include <filesystem>

#include "core/clock.h"
#include "core/log.h"
#include "core/state.h"
#include "link/link.h"
#include "platform/platform.h"
#include "protocol/frame.h"
#include "protocol/image.h"
#include "protocol/machine.h"
#include "sim/device.h"
#include "core/seat.h"

TestLinkState TestLink;
uint32_t FakeTicks;
std::string ProtocolTest::Log;
std::vector<Box> ProtocolTest::Boxes;

static uint32_t FakeTick(void) { return FakeTicks; }

static void Tap(const char *text, size_t length) { ProtocolTest::Log.append(text, length); }

static int RecordBox(const char *text, const char *caption, unsigned)
{
    ProtocolTest::Boxes.push_back({text, caption});
    return SEAT_IDOK;
}

// ---- the link: the simulated device behind WriteLink/ReadLink ---------------
int WriteLink(int length, const void *data)
{
    if (length == 0)
        return 0;
    LinkWrite w{NowMs(), std::vector<uint8_t>((const uint8_t *)data, (const uint8_t *)data + length)};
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
    MessageBoxHook = RecordBox;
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
    MessageBoxHook = nullptr;
    TickSource = PlatTickCount;
    ResetClockBase();
    LinkEventHook = nullptr;
}

int ProtocolTest::RunToEnd(uint32_t maxMs, uint32_t stepMs)
{
    int passes = 0;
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

// ---- files -------------------------------------------------------------------
std::vector<uint8_t> MakeImage(unsigned blocks, const uint8_t version[3], const std::string &name)
{
    const uint32_t length = blocks * 512;
    std::vector<uint8_t> image(length + 2);
    for (uint32_t i = 0; i < length; i++)
        image[i] = (uint8_t)(i * 7 + i / 512);
    memcpy(image.data(), version, 3);
    memset(image.data() + 3, 0, 76);
    memcpy(image.data() + 3, name.data(), name.size() < 76 ? name.size() : 76);
    image[79] = 0;
    image[80] = (uint8_t)length;
    image[81] = (uint8_t)(length >> 8);
    const uint16_t crc = Crc16Mcrf4xx(0xFFFF, image.data(), length);
    image[length] = (uint8_t)crc;
    image[length + 1] = (uint8_t)(crc >> 8);
    return image;
}

std::string HostPath(const std::string &loaderPath)
{
#ifdef _WIN32
    return loaderPath;
#else
    std::string p = loaderPath;
    for (char &c : p)
        if (c == '\\')
            c = '/';
    return p;
#endif
}

std::string TempFolder(const std::string &tag)
{
    static int serial;
    namespace fs = std::filesystem;
    char unique[64];
    snprintf(unique, sizeof unique, "plinsor-%s-%d-%u", tag.c_str(), ++serial, (unsigned)PlatTickCount());
    fs::path dir = fs::temp_directory_path() / unique;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string p = dir.string();
    for (char &c : p)
        if (c == '/')
            c = '\\';
    return p;
}

void WriteFile(const std::string &loaderPath, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(HostPath(loaderPath).c_str(), "wb");
    ASSERT_TRUE(f) << loaderPath;
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char b[4];
    for (uint8_t x : bytes) {
        snprintf(b, sizeof b, "%02x ", x);
        s += b;
    }
    return s;
}
