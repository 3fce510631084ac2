// Faults from a seed: the decision depends on the seed, the site and its
// count only; the keys take what the settings files allow and refuse the rest.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/chaos.h"

namespace {

// Faults() draws over the full set of kinds unless the caller narrows it, so these settings start
// from ChaosDefaults and change only the switch, the seed and the rate.
std::unique_ptr<ChaosSettings> Settings(uint64_t seed, double rate)
{
    auto s = std::make_unique<ChaosSettings>();
    ChaosDefaults(s.get());
    s->on = true;
    s->seed = seed;
    s->rate = rate;
    return s;
}

// The faults that fire at sites a and b, counts 0..n-1, as "id kind d0".
std::vector<std::string> Faults(const ChaosSettings *s, uint32_t n, uint32_t kinds = CHAOS_ALL)
{
    std::vector<std::string> out;
    for (const char *site : {"FT_Write", "reply"})
        for (uint32_t i = 0; i < n; i++) {
            // f is read only after ChaosDecide has returned true for this site and count.
            ChaosFault f;
            // The picked number goes into the line so that comparing two lists checks a fault's
            // parameters as well as its id and kind. Later tests split the line at its first and
            // last space.
            if (ChaosDecide(s, site, i, kinds, &f))
                out.push_back(std::string(f.id) + " " + ChaosKindName(f.kind) + " " +
                              std::to_string(ChaosPick(&f, 0, 1000)));
        }
    return out;
}

// Sets key = value on s; the reason, "" when it was taken.
std::string Key(ChaosSettings *s, const char *key, const char *value)
{
    // ChaosKey is handed a local copy of the value, which holds at most 199 characters.
    char buffer[200], reason[200] = "";
    snprintf(buffer, sizeof buffer, "%s", value);
    // Three outcomes: 0 when the key is not a chaos key, 1 when the value was taken, anything else
    // when it was refused.
    int r = ChaosKey(s, key, buffer, reason, sizeof reason);
    if (r == 0)
        return "not a chaos key";
    // Checks both directions: a taken value leaves the reason empty, and a refused one must give a
    // reason.
    EXPECT_EQ(r == 1, reason[0] == 0) << reason;
    return reason;
}

} // namespace

TEST(Chaos, SameSeedSameFaultsAndTheRateHolds)
{
    auto s = Settings(12345, 0.05);
    const auto a = Faults(s.get(), 10000);
    EXPECT_EQ(a, Faults(s.get(), 10000));
    // About 5% of 20000 opportunities; binomial sd about 31.
    EXPECT_GT(a.size(), 850u);
    // With 1000 expected, the limits lie nearly five standard deviations out. The seed is fixed,
    // so the count repeats on each run and a failure means the draw itself has changed.
    EXPECT_LT(a.size(), 1150u);
    auto other = Settings(12346, 0.05);
    EXPECT_NE(a, Faults(other.get(), 10000));
    // Every kind is drawn, and a site's kinds bound the draw.
    std::vector<int> seen(CHAOS_KIND_COUNT);
    // The kind is what stands between the first and last space: in "reply#7 gone 412" they are at
    // 7 and 12, so 12 - 7 - 1 = 4 characters from position 8 give "gone".
    for (const auto &line : a)
        seen[ChaosKindFromName(line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1).c_str())]++;
    for (int k = 0; k < CHAOS_KIND_COUNT; k++)
        EXPECT_GT(seen[k], 20) << ChaosKindName(k);
    for (const auto &line : Faults(s.get(), 2000, CHAOS_BIT(CHAOS_BYTE_LOST) | CHAOS_BIT(CHAOS_GONE)))
        EXPECT_TRUE(line.find(" byte_lost ") != std::string::npos || line.find(" gone ") != std::string::npos) << line;

    // Off, rate 0, or no kind in common: nothing; rate 1: everything.
    EXPECT_TRUE(Faults(Settings(1, 0).get(), 5000).empty());
    s->on = false;
    EXPECT_TRUE(Faults(s.get(), 5000).empty());
    s->on = true;
    // The settings and the site each allow one kind here, and the two do not overlap.
    s->kinds = CHAOS_BIT(CHAOS_NOTIFY_STOP);
    EXPECT_TRUE(Faults(s.get(), 5000, CHAOS_BIT(CHAOS_STATUS)).empty());
    // Two sites with 100 counts each give 200 opportunities.
    EXPECT_EQ(200u, Faults(Settings(1, 1).get(), 100).size());
}

TEST(Chaos, KindsAndOnlyNarrowTheSameDraws)
{
    auto s = Settings(99, 0.2);
    const auto all = Faults(s.get(), 500);
    // Three faults ensure that the first and last are different and that chaos_only has at least
    // one to leave out.
    ASSERT_GE(all.size(), 3u);
    // chaos_only replays a subset: those ids with the same kinds and parameters.
    const std::string first = all[0].substr(0, all[0].find(' '));
    const std::string last = all.back().substr(0, all.back().find(' '));
    // Faults() stops at count 499 here, so reply#100000 is accepted as an id but matches nothing.
    EXPECT_EQ("", Key(s.get(), "chaos_only", (first + " reply#100000").c_str()));
    EXPECT_EQ("", Key(s.get(), "chaos_only", last.c_str())); // the ids add up
    EXPECT_EQ((std::vector<std::string>{all[0], all.back()}), Faults(s.get(), 500));

    // Fresh settings, because s now carries its chaos_only list.
    auto k = Settings(99, 0.2);
    EXPECT_EQ("", Key(k.get(), "chaos_kinds", "reply_late, gone"));
    EXPECT_EQ(CHAOS_BIT(CHAOS_REPLY_LATE) | CHAOS_BIT(CHAOS_GONE), k->kinds);
    const auto narrowed = Faults(k.get(), 500);
    // Equal sizes show that whether a fault fires does not depend on which kinds are allowed.
    EXPECT_EQ(all.size(), narrowed.size()); // the rate is the same, only kinds change
    for (const auto &line : narrowed)
        EXPECT_TRUE(line.find(" reply_late ") != std::string::npos || line.find(" gone ") != std::string::npos);

    // Starting from a zeroed poll, a count is returned the first time and -1 when it is repeated;
    // going from 0 to 3 reports just 3.
    ChaosPoll poll = {};
    EXPECT_EQ(0, ChaosPollDue(&poll, 0));
    EXPECT_EQ(-1, ChaosPollDue(&poll, 0));
    EXPECT_EQ(3, ChaosPollDue(&poll, 3));
    EXPECT_EQ(-1, ChaosPollDue(&poll, 3));
}

TEST(Chaos, Keys)
{
    ChaosSettings s;
    ChaosDefaults(&s);
    // The largest 64-bit seed is still accepted; the table below tries one more.
    EXPECT_EQ("", Key(&s, "chaos", "18446744073709551615 0.02"));
    EXPECT_TRUE(s.on);
    EXPECT_EQ(18446744073709551615ull, s.seed);
    EXPECT_DOUBLE_EQ(0.02, s.rate);
    // The lowest seed and the highest rate, both inclusive.
    EXPECT_EQ("", Key(&s, "chaos", "0 1"));
    EXPECT_EQ("", Key(&s, "chaos_only", "FT_Write#37 frame>#0"));
    ASSERT_EQ(2, s.onlyCount);
    EXPECT_STREQ("frame>", s.only[1].site);
    EXPECT_EQ(0u, s.only[1].n);
    EXPECT_EQ("not a chaos key", Key(&s, "chaotic", "1"));
    // Reasons are compared whole, so rewording a message means changing its row. 4294967296 is the
    // first count that no longer fits in 32 bits.
    const struct {
        const char *key, *value, *reason;
    } bad[] = {
        {"chaos", "18446744073709551616 0.1", "bad seed (0 to 18446744073709551615) '18446744073709551616'"},
        {"chaos", "-1 0.1", "bad seed (0 to 18446744073709551615) '-1'"},
        {"chaos", "7", "bad rate (0 to 1) ''"},
        {"chaos", "7 1.5", "bad rate (0 to 1) '1.5'"},
        {"chaos", "7 nan", "bad rate (0 to 1) 'nan'"},
        {"chaos", "7 0.1 x", "expected SEED RATE, then nothing: 'x'"},
        {"chaos_kinds", "status,byte_gone", "unknown fault kind 'byte_gone'"},
        {"chaos_kinds", " , ", "expected fault kinds: ''"},
        {"chaos_only", "FT_Write37", "bad fault id (SITE#N) 'FT_Write37'"},
        {"chaos_only", "#3", "bad fault id (SITE#N) '#3'"},
        {"chaos_only", "recv#-1", "bad fault id (SITE#N) 'recv#-1'"},
        {"chaos_only", "recv#4294967296", "bad fault id (SITE#N) 'recv#4294967296'"},
        {"chaos_only", "", "expected fault ids: ''"},
        {"kill_point", "midway", "expected start, call N, open, command N, block N B, boot or close: 'midway'"},
        {"kill_point", "command 0", "expected a count from 1: '0'"},
        {"kill_point", "call", "expected a count from 1: ''"},
        {"kill_point", "block 2 513", "expected the block's bytes taken, 1 to 512: '513'"},
        {"kill_point", "block 2", "expected the block's bytes taken, 1 to 512: ''"},
        {"kill_point", "boot 3", "nothing expected after the point: '3'"},
    };
    for (const auto &b : bad)
        EXPECT_EQ(b.reason, Key(&s, b.key, b.value)) << b.key << " = " << b.value;
    for (int k = 0; k < CHAOS_KIND_COUNT; k++)
        EXPECT_EQ(k, ChaosKindFromName(ChaosKindName(k)));

    // A kill point: its name and numbers; a bad value leaves the last one.
    const struct {
        const char *value;
        int point;
        uint32_t n, at;
    } points[] = {
        {"start", CHAOS_POINT_START, 0, 0}, {"call 6", CHAOS_POINT_CALL, 6, 0}, {"open", CHAOS_POINT_OPEN, 0, 0},
        {"command 9", CHAOS_POINT_COMMAND, 9, 0}, {"block 3 512", CHAOS_POINT_BLOCK, 3, 512},
        {"boot", CHAOS_POINT_BOOT, 0, 0}, {" close ", CHAOS_POINT_CLOSE, 0, 0},
    };
    // The same settings are used for each row, so "open" after "call 6" also shows that the old
    // count goes back to 0.
    for (const auto &p : points) {
        EXPECT_EQ("", Key(&s, "kill_point", p.value)) << p.value;
        EXPECT_EQ(p.point, s.kill.point) << p.value;
        EXPECT_EQ(p.n, s.kill.n) << p.value;
        EXPECT_EQ(p.at, s.kill.at) << p.value;
    }
    // Zero is just below the allowed 1 to 512 bytes; the point from the last row of the table, "
    // close ", must survive the refusal.
    EXPECT_NE("", Key(&s, "kill_point", "block 1 0"));
    EXPECT_EQ(CHAOS_POINT_CLOSE, s.kill.point);
    EXPECT_STREQ("block", ChaosPointName(CHAOS_POINT_BLOCK));
}
