#include "core/clock.h"
#include "platform/platform.h"

uint32_t (*TickSource)(void) = PlatTickCount;
void (*SleepSink)(uint32_t ms) = PlatSleep;

static bool baseTaken;
static uint32_t base;

uint32_t NowMs(void)
{
    uint32_t t = TickSource();
    if (!baseTaken) {
        base = t;
        baseTaken = true;
    }
    return t - base;
}

void ResetClockBase(void) { baseTaken = false; }

void SleepMs(uint32_t ms) { SleepSink(ms); }
