// The millisecond clock and sleep that every timer of the loader uses.
// Both go through replaceable pointers so that tests can drive timers
// instantly; the defaults are the platform's tick count and sleep.
#pragma once
#include <stdint.h>

extern uint32_t (*TickSource)(void);   // raw millisecond tick count (wraps at 2^32)
extern void (*SleepSink)(uint32_t ms);

// A moment on the clock that times are counted from: cleared (ClockMark{}),
// it is taken by the next MsSince.
struct ClockMark {
    bool taken;
    uint32_t at; // the tick count of the moment, once taken
};
// Milliseconds from the mark to now, unsigned, wrapping.
uint32_t MsSince(ClockMark *mark);

// Milliseconds since the first call in this process (MsSince of the
// process's own mark), unsigned, wrapping.
uint32_t NowMs(void);
// Restart the process clock at the next NowMs (tests only).
void ResetClockBase(void);
void SleepMs(uint32_t ms);

// Wrap-safe: has `now` reached `deadline`?
static inline bool TimeReached(uint32_t now, uint32_t deadline)
{
    return (int32_t)(now - deadline) >= 0;
}
