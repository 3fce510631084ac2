// What the process the simulated transceiver is loaded into holds right now:
// GDI objects, windows, kernel handles and heap bytes in use. The soak reads
// these at every open to see leaks that the system's own counters hide
// (Wine answers 0 for the GUI resource and handle counts).
#pragma once
#include <stdint.h>

struct ProcessFigures {
    long gdiObjects; // -1: not measured
    long windows;    // -1: not measured
    long handles;    // -1: not measured
    int64_t heapBytes; // -1: not measured
};

// Counts everything now. Each way of counting is first tried on an object
// made for the purpose (once per process): a way that does not see it is
// not used, and that figure reads "not measured".
void MeasureProcess(ProcessFigures *f);

// "gdi 41 windows 7 handles 93 heap 812344", a "-" for each figure not
// measured. text holds at least 96 bytes.
void FormatFigures(const ProcessFigures *f, char *text, unsigned size);
