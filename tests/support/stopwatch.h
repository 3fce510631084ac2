// Real time for the tests that time a run or a line: Wine's tick count
// moves in steps, too coarse to time a 16 ms timer.
#pragma once

double CounterMs(void); // milliseconds since an arbitrary start, sub-millisecond resolution
