// A scripted D2XX driver for the link tests: it fills the D2xx table with
// fakes that record every call (with the handle they were given) and every
// log line, in one ordered list, and answer as the test sets them up. It
// also installs a clock that advances one millisecond per reading, so busy
// waits always end, and records sleeps and lost-link events.
#pragma once
#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "link/d2xx.h"

struct FakeRow {
    DWORD flags;
    std::string serial;      // written as it is, up to 16 bytes, no terminator when it has 16
    std::string description; // likewise up to 64
    uintptr_t handle;        // what the list reports for the row
};

struct FakeD2xx {
    FakeD2xx();

    // The device list and what FT_OpenEx knows: a serial opens when a row has
    // it (flags bit 0 clear) or when it is in extraSerials.
    std::vector<FakeRow> rows;
    std::vector<std::string> extraSerials;
    uintptr_t handle; // handed out by FT_OpenEx; above 4 GB on x86_64

    std::map<std::string, FT_STATUS> fail; // call name -> status returned instead

    ULONG modem = 0;     // FT_GetModemStatus, CTS aside
    int ctsFromRead = 1; // CTS (0x10) is set from this reading on (1 = at once, 0 = never)
    int modemReads = 0;

    std::string infoSerial = "FT000001"; // FT_GetDeviceInfo's serial (bytes as for rows)
    std::string junkAfterFields;         // written after the 16/64 bytes of each text field

    std::deque<uint8_t> rx;      // bytes waiting for FT_Read
    std::vector<uint8_t> tx;     // everything FT_Write took
    DWORD writeWithheld = 0;     // FT_Write reports this many bytes fewer

    // What happened, in order: "FT_OpenEx FT000001", "log:!FT_OpenEx: 2\n", "INT_DISC", "sleep 20".
    std::vector<std::string> events;
    std::string log;
    std::vector<uintptr_t> handlesSeen; // every handle passed to a per-device call
    int lostLink = 0;                   // INT_DISC events raised
    uint32_t clock = 0;

    int Count(const std::string &prefix) const;      // events starting with prefix
    int Index(const std::string &prefix) const;      // first such event, -1 none
    std::vector<std::string> Calls() const;          // events without the log lines
};

extern FakeD2xx *Fake;

// Points D2xx, LogTap, TickSource, SleepSink and LinkEventHook at the fake
// and diverts the boxes to it (box.h); Remove puts the program's own back
// and empties the D2xx table.
void InstallFakeD2xx(FakeD2xx *fake);
void RemoveFakeD2xx(void);
