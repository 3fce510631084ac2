// One whole run of the loader on a virtual clock: the image served from
// memory, the run steps of the programs (app/run.h), the state machine and
// framing, the link layer's code where it builds natively (its dispatch and
// start, the USB link and the socket stream code, against tables of fake
// driver and socket calls here; the Bluetooth LE ring and credit of
// link/ble_stream), each link
// as a byte pipe with its own timing, and the simulated device on its
// memory. Faults come from sim/chaos.h at every opportunity: each call of
// the driver, socket or GATT table, each frame to the device, each reply.
//
// The clock jumps to the next thing that can happen (a byte arriving, a
// timer running out) instead of stepping each millisecond, so a run costs
// microseconds of real time. Nothing depends on real time or addresses: the
// same settings give the same run, byte for byte.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "core/state.h"
#include "sim/chaos.h"
#include "sim/device.h"

struct FiredFault {
    std::string id;     // "SITE#N"
    int kind;           // ChaosKind
    std::string detail; // what it did, e.g. "515->200"
};

// A failure the loader was told of by a call: the line its link logs for it,
// and the error text that the run must then report ("" for none).
struct ToldFailure {
    std::string logLine;
    const char *report;
};

// A frame the host wrote, with where the log stood then: the judge checks
// the order of commands against the replies the log shows received.
struct SentFrame {
    int code;      // command code; -1 the empty frame; -2 no whole command
    size_t logPos; // log length when it was written
};

struct RunRecord {
    std::string log;                 // the loader's log, as written
    std::vector<std::string> boxes;  // "caption: text" of every box, in order
    std::vector<std::string> texts;  // every reported text, in order (results included)
    bool success = false;            // the success box was shown
    std::string outcome;             // the last box's text, without the trailing new lines
    std::vector<FiredFault> faults;
    std::vector<ToldFailure> told;
    std::vector<SentFrame> sent;
    bool hung = false;               // ran past its time bound
    uint64_t virtualMs = 0;          // how long the run took on the virtual clock
    uint64_t boundMs = 0;            // the bound it was held to
    unsigned filesLeftOpen = 0;      // image opens still open after the run
    std::string transcript;          // faults and log, with times
};

struct WorldSettings {
    LinkType link = LINK_USB;
    uint64_t seed = 0;     // this run's seed: its faults, timing and identifiers
    double rate = 0;       // 0: no faults
    uint32_t kinds = CHAOS_ALL;
    std::vector<ChaosOnly> only;
    bool freshProcess = true; // the loader's context as at start-up (else kept from the run before)
};

// The image file of a run: blocks of 512 bytes, header first, CRC after.
std::vector<uint8_t> MakeChaosImage(uint64_t seed, unsigned blocks);

// One run: an upload of image to the device on *memory (attached for the
// run and left as the device wrote it).
void RunWorld(const WorldSettings &settings, const std::vector<uint8_t> &image, SimMemory *memory,
              RunRecord *record);

// The kinds each link can inject (a CHAOS_BIT mask).
uint32_t LinkKinds(LinkType link);
