#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "link/bt_records.h"

namespace {

struct NameCase {
    const char *device;
    const char *wanted;
    bool match;
};

const NameCase NameCases[] = {
    {"Tavirelo Sonder*", "Tavirelo Sonder*", true},
    {"tavirelo sonder*", "Tavirelo Sonder*", true},
    {"TAVIRELO SONDER*", "Tavirelo Sonder*", true},
    {"Tavirelo Sonder", "Tavirelo Sonder*", false},   // the asterisk is literal
    {"Tavirelo Sonder+", "Tavirelo Sonder*", false},  // not a wildcard
    {"Tavirelo Sonder 17", "Tavirelo Sonder*", false},
    {"Tavirelo Sonder* ", "Tavirelo Sonder*", false}, // whole texts only
    {"Tavirelo  Sonder*", "Tavirelo Sonder*", false},
    {"", "Tavirelo Sonder*", false},
    {"\xC4rger", "\xE4rger", false},                   // only A to Z fold
    {"[x]", "{x}", false},                             // '[' + 32 is '{': no folding outside letters
    {"@", "`", false},
};

TEST(BtName, CaseInsensitiveWholeName)
{
    for (const NameCase &c : NameCases) {
        std::vector<char> name(c.device, c.device + strlen(c.device) + 1);
        EXPECT_EQ(c.match, BtNameMatches(name.data(), name.size(), c.wanted)) << c.device << " / " << c.wanted;
    }
}

// The name is read only within the room the lookup result gives it: a name
// that runs to the end of its room without a terminator is no name at all.
TEST(BtName, ReadOnlyWithinTheRoom)
{
    const char wanted[] = "Sonder";
    std::vector<char> cut(wanted, wanted + 6); // "Sonder" without its zero
    EXPECT_FALSE(BtNameMatches(cut.data(), cut.size(), wanted));
    std::vector<char> whole(wanted, wanted + 7);
    EXPECT_TRUE(BtNameMatches(whole.data(), whole.size(), wanted));
    EXPECT_FALSE(BtNameMatches(whole.data(), 0, wanted));
    EXPECT_FALSE(BtNameMatches(nullptr, 16, wanted));
}

} // namespace
