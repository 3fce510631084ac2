#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "link/irda_params.h"

namespace {

struct WalkCase {
    const char *what;
    std::vector<uint8_t> octets;
    bool nineWire;
};

const WalkCase WalkCases[] = {
    {"service type 9-wire first", {0x00, 0x01, 0x04}, true},
    {"9-wire at the second parameter", {0x01, 0x01, 0x00, 0x00, 0x01, 0x06}, true},
    {"service type without 9-wire", {0x00, 0x01, 0x02}, false},
    {"second parameter's value beyond the end", {0x00, 0x01, 0x02, 0x01, 0x05}, false},
    // PL 0 has no value byte: the 04 after it is the next parameter's PI.
    {"PL 0 is stepped over by 2", {0x00, 0x00, 0x04, 0x01, 0x00}, false},
    {"PL 0 then a real service type", {0x00, 0x00, 0x00, 0x01, 0x04}, true},
    {"only the first value byte counts", {0x00, 0x02, 0x01, 0x04}, false},
    {"value bytes past the end still count for the first", {0x00, 0x05, 0x04}, true},
    {"a long other parameter is skipped whole", {0x02, 0x03, 0x00, 0x04, 0x04, 0x00, 0x01, 0x0C}, true},
    {"9-wire bit under another PI", {0x03, 0x01, 0x04}, false},
    {"too short for a value byte", {0x00, 0x01}, false},
    {"empty", {}, false},
};

TEST(IrcommWalk, ParameterSequences)
{
    for (const WalkCase &c : WalkCases) {
        // An exact-size heap copy: any read past Len is caught by ASan.
        std::vector<uint8_t> copy(c.octets);
        EXPECT_EQ(c.nineWire, IrcommHas9Wire(copy.data(), (uint32_t)copy.size())) << c.what;
    }
}

// The peer's Len is cut to the room of the query record (1024 bytes), so a
// faulty Len never reads past it, and a parameter straddling the end of the
// room does not count.
TEST(IrcommWalk, LenBeyondTheRecordIsClamped)
{
    std::vector<uint8_t> room(IRCOMM_OCTETS_MAX, 0);
    // 01 FE: a parameter of 254 value bytes, repeated, never a service type.
    for (size_t at = 0; at + 1 < room.size(); at += 256) {
        room[at] = 0x01;
        room[at + 1] = 0xFE;
    }
    EXPECT_FALSE(IrcommHas9Wire(room.data(), 60000));

    // Parameters 01 01 01 of three bytes start at multiples of 3, so one
    // starts at 1020 and one at 1023.
    std::fill(room.begin(), room.end(), 0x01);
    room[1020] = 0x00;
    room[1022] = 0x04;
    EXPECT_TRUE(IrcommHas9Wire(room.data(), 60000));

    // A 9-wire service type whose PL and value lie just past the room: an
    // unclamped walk would find it.
    std::vector<uint8_t> wider(IRCOMM_OCTETS_MAX + 2, 0x01);
    wider[1023] = 0x00;
    wider[1024] = 0x01;
    wider[1025] = 0x04;
    EXPECT_FALSE(IrcommHas9Wire(wider.data(), 60000));
    EXPECT_FALSE(IrcommHas9Wire(wider.data(), 0xFFFFFFFFu));
    EXPECT_TRUE(IrcommHas9Wire(wider.data() + 3, 1023)); // the same bytes within the room do count
}

} // namespace
