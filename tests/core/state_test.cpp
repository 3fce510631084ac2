/*
 * Checks text copying into a small buffer and deadline comparison across 32-bit clock wrap.
 */
#include <gtest/gtest.h>
#include "core/clock.h"
#include "core/state.h"

TEST(CopyText, BoundsAndTerminates)
{
    char buf[4];
    EXPECT_EQ(3u, CopyText(buf, sizeof buf, "abcdef"));
    EXPECT_STREQ("abc", buf);
    // A null source counts as empty and must still clear the earlier "abc".
    EXPECT_EQ(0u, CopyText(buf, sizeof buf, nullptr));
    EXPECT_STREQ("", buf);
}

TEST(Clock, DeadlinesAreWrapSafe)
{
    const uint32_t start = 0xFFFFFA00u;
    const uint32_t deadline = start + 1500; // wraps past zero
    EXPECT_FALSE(TimeReached(start, deadline));
    EXPECT_FALSE(TimeReached(start + 1499, deadline));
    EXPECT_TRUE(TimeReached(start + 1500, deadline));
    // Now has wrapped to 2464, numerically below deadline 0xFFFFFFDC, yet counts as later.
    EXPECT_TRUE(TimeReached(start + 4000, deadline));
}
