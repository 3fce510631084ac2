// The simulated USB transceiver (the drop-in FTD2XX.dll): its settings, read
// from a small text file, and the parser. See sim/README.md for the format.
#pragma once
#include <windows.h>
#include <stdint.h>

#include "link/d2xx.h"
#include "sim/chaos.h"
#include "sim/device.h"

enum {
    BRIDGE_ROWS = 64,      // transceivers in the simulated device list
    BRIDGE_PATH = MAX_PATH,
};

// One listed transceiver. Every one that can be opened has the simulated
// device behind it.
struct BridgeRow {
    char serial[FT_SERIAL_CHARS + 1];           // a 16-character serial fills the driver's field unterminated
    char description[FT_DESCRIPTION_CHARS + 1]; // likewise for 64 characters
    DWORD flags;                                // bit 0: held open by another program
};

// An injected failure: from call number after + 1 of that function on, it
// returns status and does nothing else.
struct BridgeFailure {
    bool set;
    FT_STATUS status;
    uint32_t after;
};

struct BridgeSettings {
    BridgeRow rows[BRIDGE_ROWS];
    int rowCount;
    ULONG modem;                              // what FT_GetModemStatus returns
    BridgeFailure fail[D2XX_PROC_COUNT];      // by BridgeCallNames index
    char failSerial[FT_SERIAL_CHARS + 1];     // the failures hit only this port's calls; empty: every call
    bool shortWrite;                          // writes after the first shortWriteAfter lose their last byte
    uint32_t shortWriteAfter;
    bool timing;                              // model the serial line and the latency timer
    uint32_t latencyMs;
    bool blockTimeSet;                        // block_write_ms given (else a default by timing)
    char transcript[BRIDGE_PATH];             // empty: none
    char image[BRIDGE_PATH];                  // empty: none; "{serial}" in it: the port's serial number
    char figures[BRIDGE_PATH];                // the process's figures at every open; empty: none
    char deviceFile[BRIDGE_PATH];             // the device's memory; empty: a fresh device at every open
    ChaosSettings chaos;                      // faults from a seed (chaos, chaos_kinds, chaos_only)
    SimConfig device;
};

// The exported functions, in the order of the failure table (that of the
// loader's D2xxApi).
extern const char *const BridgeCallNames[D2XX_PROC_COUNT];

// Defaults: one transceiver "FTSIM001" / "Tavirelo Sonder*" with CTS up,
// timing on with a 16 ms latency timer, no failures, the default device.
void BridgeDefaults(BridgeSettings *s);

// Reads the file at path over the defaults. Relative transcript and image
// paths are taken from the file's folder. false: error describes the first
// bad line ("line 3: unknown key 'x'").
bool BridgeReadSettings(const char *path, BridgeSettings *s, char *error, size_t errorSize);
