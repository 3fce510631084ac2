// The judge of one run, from what a user and the device would see: the
// boxes, the log, the failures the loader was told of, and the device's
// memory before and after.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "sim/device.h"
#include "tests/chaos_sim/world.h"

enum Finding {
    FINDING_FALSE_SUCCESS, // success without the image whole on a started device
    FINDING_HANG,          // past the run's time bound
    FINDING_NO_TEXT,       // a failure without one of the program's own error texts (or a success with one),
                           // or without the text that the fault that fired first fixes
    FINDING_LOG,           // the log is not whole: a told failure missing, a command out of turn, a frame after the outcome
    FINDING_UNRECOVERABLE, // a fault-free run afterwards does not update the device
    FINDING_LEAK,          // the image file left open
    FINDING_REPLAY,        // the same run twice gave two transcripts
    FINDING_CRASH,         // (counted by the crash handler; a crash ends the campaign)
    FINDING_COUNT
};
extern const char *const FindingNames[FINDING_COUNT];

struct Verdict {
    uint32_t findings = 0; // bits of Finding
    std::string why;       // the first reason of each finding, "; " between
    void Add(Finding f, const std::string &reason);
};

void JudgeRun(const RunRecord &run, const std::vector<uint8_t> &image, const SimMemory &before,
              const SimMemory &after, Verdict *v);

// The program's texts and the rules of what a fault fixes come from
// tests/judge_rules.txt, which the exe campaigns' judge reads too.
// One of the program's own error texts (as its box shows it, without the
// trailing new lines).
bool IsErrorText(const std::string &text);
// The success box's text.
const std::string &JudgeSuccessBox(void);
