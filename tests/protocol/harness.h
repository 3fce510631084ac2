// Test harness for the protocol: a link backed by the simulated device, a
// fake millisecond clock, and captures of the log and the message boxes
// (Boxes, recorded by RecordBox).
#pragma once
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/box.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/image.h"

struct LinkWrite {
    uint32_t atMs; // NowMs() when written
    std::vector<uint8_t> bytes;
};

struct TestLinkState {
    std::vector<LinkWrite> writes;  // every WriteLink call, failed ones included
    int failWritesFrom = -1;        // index of the first write that fails (-1: none)
    bool discOnWriteFail = false;   // a failing write raises INT_DISC first
    int failReadsAfter = -1;        // reads that succeed before every read fails (-1: never)
    bool discOnReadFail = false;
    bool babble = false;            // the link always has a byte: babbleByte
    uint8_t babbleByte = 0;
    int reads = 0;                  // ReadLink calls
    std::function<void(const LinkWrite &)> onWrite; // after a successful write reached the device
};
extern TestLinkState TestLink;

extern uint32_t FakeTicks; // the raw tick count the loader sees

// Base fixture: fresh device, fake clock at `start`, log and boxes captured.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void StartClock(uint32_t start);

    // Polls until the run ends (or maxMs of fake time pass), advancing the
    // clock by stepMs after each pass. Returns the passes made.
    int RunToEnd(uint32_t maxMs = 20000, uint32_t stepMs = 1);
    // Codes of the short commands written, in order (block writes give 18).
    std::vector<int> SentCodes() const;
    // All wire bytes written, in order.
    std::vector<uint8_t> Wire() const;
    std::string BoxTexts() const; // every box text, one after the other
    size_t Count(const std::string &needle) const; // occurrences in the log

public:
    static std::string Log;
};
