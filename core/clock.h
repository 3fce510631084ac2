// The millisecond clock and sleep that every timer of the loader uses.
// Both go through replaceable pointers so that tests can drive timers
// instantly; the defaults are the platform's tick count and sleep.
#pragma once
#include <stdint.h>

extern uint32_t (*TickSource)(void);   // raw millisecond tick count (wraps at 2^32)
extern void (*SleepSink)(uint32_t ms);

// Milliseconds since the first call in this process, unsigned, wrapping.
uint32_t NowMs(void);
// Restart the process clock at the next NowMs (tests only).
void ResetClockBase(void);
void SleepMs(uint32_t ms);

// Wrap-safe: has `now` reached `deadline`?
static inline bool TimeReached(uint32_t now, uint32_t deadline)
{
    return (int32_t)(now - deadline) >= 0;
}
