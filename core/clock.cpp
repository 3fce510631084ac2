/*
 * Measures elapsed time as the tick difference from a mark that its first use sets.
 */
#include "core/clock.h"
#include "platform/platform.h"

uint32_t (*TickSource)(void) = PlatTickCount;
void (*SleepSink)(uint32_t ms) = PlatSleep;

static ClockMark processStart;

uint32_t MsSince(ClockMark *mark)
{
    uint32_t t = TickSource();
    if (!mark->taken) {
        mark->at = t;
        mark->taken = true;
    }
    // Unsigned subtraction survives the wrap: mark 0xFFFFFFFB, tick 5 gives 10.
    return t - mark->at;
}

uint32_t NowMs(void) { return MsSince(&processStart); }

void ResetClockBase(void) { processStart = ClockMark{}; }

void SleepMs(uint32_t ms) { SleepSink(ms); }
