/*
 * Reads the performance counter on Windows and the monotonic clock elsewhere; the start is
 * arbitrary, so only differences between readings mean anything.
 */
#include "tests/support/stopwatch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

double CounterMs(void)
{
#if defined(_WIN32)
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
#endif
}
