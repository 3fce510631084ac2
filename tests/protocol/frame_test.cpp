// The frame assembler, the message check and the trace records.
#include "tests/protocol/harness.h"

#include "protocol/frame.h"

namespace {

struct Fed {
    size_t at; // index of the byte that gave the result
    FeedResult result;
    uint32_t length;
};

// Keeps only the calls that gave a result, so a table can name the exact byte at which a frame
// ended. RxLength is read at once, before a later frame can change it, and a refused frame is
// listed with length 0.
std::vector<Fed> FeedAll(const std::vector<uint8_t> &bytes)
{
    std::vector<Fed> out;
    for (size_t i = 0; i < bytes.size(); i++) {
        FeedResult r = FeedByte(bytes[i]);
        if (r != FEED_NOTHING)
            out.push_back({i, r, r == FEED_COMPLETE ? RxLength : 0});
    }
    return out;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Fill(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Prefix 2, then two body bytes. It closes each input of the table, so an assembler that lost its
// place in the odd frame before it ends it at the wrong index or not at all.
const std::vector<uint8_t> Tail = {0x02, 0x91, 0x00}; // a REP_BOOT that must come through intact

} // namespace

TEST(FeedByte, FramesTable)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        std::vector<Fed> expect;
    };
    // A prefix holds seven bits per byte, lowest group first, with bit 7 set while more follow:
    // 0x81 0x04 is 1 + 4 * 128 = 513. That body fills indexes 2 to 514 and the tail completes at
    // 517. A length over 513 is refused within the prefix, at index 1 for 0x82 0x04, yet its body
    // must still be passed over to find the next frame.
    const std::vector<Case> cases = {
        {"513 bytes, the largest body", Cat(Cat({0x81, 0x04}, Fill(513, 0x55)), Tail),
         {{514, FEED_COMPLETE, 513}, {517, FEED_COMPLETE, 2}}},
        {"514 is too long; its 514 body bytes are dropped", Cat(Cat({0x82, 0x04}, Fill(514, 0x02)), Tail),
         {{1, FEED_TOO_LONG, 0}, {518, FEED_COMPLETE, 2}}},
        {"too long on a byte with bit 7 set: what follows is body", Cat(Cat({0x80, 0x85}, Fill(640, 0x81)), Tail),
         {{1, FEED_TOO_LONG, 0}, {644, FEED_COMPLETE, 2}}},
        {"non-minimal prefix", Cat({0x81, 0x80, 0x00, 0xC0}, Tail), {{3, FEED_COMPLETE, 1}, {6, FEED_COMPLETE, 2}}},
        {"lone zero bytes are empty frames", Cat({0x00, 0x00}, Tail), {{4, FEED_COMPLETE, 2}}},
        // Five groups of nothing move the shift to 35, which counts as 3.
        {"shift taken modulo 32", Cat(Cat({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, Fill(8, 0)), Tail),
         {{13, FEED_COMPLETE, 8}, {16, FEED_COMPLETE, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ResetAssembler();
        auto got = FeedAll(c.bytes);
        ASSERT_EQ(c.expect.size(), got.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(c.expect[i].at, got[i].at) << "result " << i;
            EXPECT_EQ(c.expect[i].result, got[i].result) << "result " << i;
            EXPECT_EQ(c.expect[i].length, got[i].length) << "result " << i;
        }
        // The tail was the last frame of the case, so its code must now lie at the start of the
        // buffer.
        EXPECT_EQ(0x91, RxBuffer[0]);
    }
}

TEST(FeedByte, BodyIsStoredAndResetClearsAHalfFrame)
{
    ResetAssembler();
    std::vector<uint8_t> body(513);
    for (size_t i = 0; i < body.size(); i++)
        body[i] = (uint8_t)(i ^ 0xA5);
    // The prefix promises 513 bytes and only two come. If this frame survived the reset, it would
    // take the next 511 bytes and still give a single result, so only the comparison of the bytes
    // below tells the difference.
    FeedAll({0x81, 0x04, 0x01, 0x02}); // a frame cut off
    ResetAssembler();
    auto got = FeedAll(Cat({0x81, 0x04}, body));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, memcmp(RxBuffer, body.data(), body.size()));
}

// Bit 7 of the first byte is the direction, bit 6 marks a notice and the low six bits are the
// code: 0x96 is reply 22, 0xC9 is notice 9.
TEST(CheckMessage, ReasonsInOrder)
{
    const char *dir = "Invalid message direction.";
    const char *unknown = "Unknown message";
    const char *unimpl = "Unimplemented message.";
    const char *shortMsg = "Message is too short.";
    struct Case {
        std::vector<uint8_t> body;
        const char *reason; // null: accepted
    };
    // A successful reply with this code needs 69 bytes, the code included. The zeros also put
    // status 0 in the second byte, so the shorter body cannot pass as a failed reply.
    std::vector<uint8_t> devInfo(69, 0);
    devInfo[0] = 0x80;
    std::vector<uint8_t> devInfoShort(68, 0);
    devInfoShort[0] = 0x80;
    const std::vector<Case> cases = {
        {{0x00}, dir},
        {{0x12, 0x00, 0x00}, dir},
        {{0x40, 0x01, 0x01}, dir},        // notice bit without direction bit
        {{0x08}, dir},                    // direction before everything else
        {{0x96, 0x01}, unknown},          // reply 22
        {{0xBF, 0x00}, unknown},
        {{0xC9, 0x01, 0x01}, unknown},    // notice 9
        {{0x88, 0x01}, unimpl},           // reply 8
        {{0x93, 0x00, 0x00}, unimpl},     // reply 19
        {{0x95, 0x00}, unimpl},           // reply 21: in range, not in the catalogue
        {devInfo, nullptr},
        {devInfoShort, shortMsg},
        {{0x83, 0x00, 0x11}, nullptr},
        {{0x83, 0x00}, shortMsg},         // status 0 needs the whole minimum
        {{0x83, 0x03}, nullptr},          // a failed reply of 2 bytes
        {{0x80, 0x05}, nullptr},
        {{0x80}, shortMsg},
        {{0x91, 0x00}, nullptr},
        {{0xC0, 0x00}, nullptr},          // notice minimums: 2 3 3 5 3 2 5 5 3
        {{0xC1, 0x07}, shortMsg},         // a notice has no status exception
        {{0xC3, 0x01, 0x01, 0x01}, shortMsg},
        {{0xC3, 0x01, 0x01, 0x01, 0x01}, nullptr},
        {{0xC8, 0x01, 0x01}, nullptr},
        {{0xC6, 0x01, 0x01, 0x01}, shortMsg},
    };
    for (const auto &c : cases) {
        const char *got = CheckMessage(c.body.data(), (uint32_t)c.body.size());
        if (c.reason)
            EXPECT_STREQ(c.reason, got ? got : "(accepted)") << Hex(c.body);
        else
            EXPECT_EQ(nullptr, got) << Hex(c.body) << ": " << got;
    }
}

// The lists of names and of minimum lengths end at different codes: command 22 has a minimum of 5
// but no name. A missing name is an empty string rather than null, and a missing minimum is 0.
TEST(Catalogue, LookupsAreRangeChecked)
{
    EXPECT_STREQ("CMD_WRITE_FIRM", CommandName(18));
    EXPECT_STREQ("REP_START_FIRM", ReplyName(20));
    EXPECT_STREQ("", ReplyName(21));
    EXPECT_STREQ("", CommandName(22));
    EXPECT_STREQ("", ReplyName(63));
    EXPECT_EQ(65u, CommandMinLength(18));
    EXPECT_EQ(5u, CommandMinLength(22));
    EXPECT_EQ(0u, CommandMinLength(23));
    EXPECT_EQ(3u, NoticeMinLength(8));
    EXPECT_EQ(0u, NoticeMinLength(9));
}

// Uses the fixture for its log tap and its clock, which stands still until a test moves it; hence
// the stamp 0 in the records of the first two tests.
class Trace : public ProtocolTest {};

TEST_F(Trace, RecordForms)
{
    struct Case {
        std::vector<uint8_t> body;
        const char *line;
    };
    // A name replaces the code byte; where there is none, the byte itself is printed in hex. The
    // data of CMD_WRITE_FIRM is shortened to dots, while its reply is printed in full.
    const std::vector<Case> cases = {
        {{0x00}, "< CMD_GET_DEV_INFO \n"},
        {{0x83, 0x00, 0x11}, "> REP_GET_DEV_STATE 00 11 \n"},
        {{0x04}, "<  \n"},                 // named range, empty name
        {{0x84, 0x01}, ">  01 \n"},
        {{0x16, 0xAB}, "< 16 ab \n"},      // command 22 has no name
        {{0x96, 0x00}, "> 96 00 \n"},
        {{0xC1, 0x05, 0x06}, "> c1 05 06 \n"}, // notices have no names
        {{0x12, 0x01, 0x02}, "< CMD_WRITE_FIRM ...\n"},
        {{0x92, 0x00}, "> REP_WRITE_FIRM 00 \n"},
    };
    for (const auto &c : cases) {
        Log.clear();
        TraceMsg((uint16_t)c.body.size(), c.body.data());
        EXPECT_EQ(std::string("0:\n") + c.line, Log) << Hex(c.body);
    }
    // The note and the event each bring a stamp line, the start of a timer does not.
    Log.clear();
    TraceNote("UPD_OK -> UPD_GET_DEV_INFO");
    TraceEvent("INT_T1");
    TraceTimerStarted("INT_T4");
    EXPECT_EQ("0:\n# UPD_OK -> UPD_GET_DEV_INFO\n0:\n^ INT_T1\n# Timer INT_T4 started\n", Log);
}

// The 512 bytes after the code take three characters each, 1536 in all, and must land in one
// record without being cut.
TEST_F(Trace, LargestBodyIsOneCompleteLine)
{
    std::vector<uint8_t> body(513);
    body[0] = 0x80;
    for (size_t i = 1; i < body.size(); i++)
        body[i] = (uint8_t)i;
    const std::string expect =
        "0:\n> REP_GET_DEV_INFO " + Hex(std::vector<uint8_t>(body.begin() + 1, body.end())) + "\n";
    TraceMsg(513, body.data());
    EXPECT_EQ(expect, Log);
}

TEST_F(Trace, StampIsSinceTheFirstTraceAndWrapsAt16Bits)
{
    // Starts 256 ticks before the 32-bit count wraps: the step of 1234 lands on tick 978, and the
    // difference must still be 1234.
    StartClock(0xFFFFFF00u); // the tick count wraps too
    const uint32_t base = FakeTicks;
    struct Step {
        uint32_t after;
        const char *line;
    };
    // The step of 0 must come first, because the first stamp after StartClock sets the base. The
    // rest is the distance modulo 65536, so 65613 gives 77.
    const Step steps[] = {{0, "0:\n"}, {1234, "1234:\n"}, {65535, "65535:\n"}, {65536, "0:\n"}, {65536 + 77, "77:\n"}};
    for (const auto &s : steps) {
        FakeTicks = base + s.after;
        Log.clear();
        TraceStamp();
        EXPECT_EQ(s.line, Log) << s.after;
    }
}
