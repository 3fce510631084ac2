// Faults at random, from a seed: the kinds a stand-in can inject, and the
// decision at each opportunity. Portable C++, no state: the decision is a
// function of the seed, a small stable site name ("FT_Write", "recv",
// "frame>", "reply") and that site's own count n, so the same seed gives the
// same faults at the same calls whatever the timing. A fault's id is
// "SITE#N".
//
//   d[i] = ChaosSplitMix64(h + i * 0x9E3779B97F4A7C15), h = seed ^ ChaosHash(site) ^ n * 0x9E3779B97F4A7C15
//   fires when d[0] / 2^64 < rate; the kind is the (d[1] mod k)th of the k
//   kinds both the site and chaos_kinds allow, in the order of ChaosKind;
//   d[2] and d[3] are the fault's parameters (which status, how many bytes).
//
// Polls (calls whose count depends on time: FT_GetQueueStatus, FT_Read,
// recv, FIONREAD, select) take n = host frames written so far, and may fire
// at the first such call after each frame (ChaosPoll).
#pragma once
#include <stddef.h>
#include <stdint.h>

enum ChaosKind {
    CHAOS_STATUS,           // a failing status on a call, one the driver or stack really answers there
    CHAOS_SHORT_WRITE,      // a write takes fewer bytes than asked, and says so
    CHAOS_BYTE_LOST,        // a byte on the line lost
    CHAOS_BYTE_CORRUPT,     // a byte on the line garbled
    CHAOS_BYTE_DUP,         // a byte on the line doubled
    CHAOS_BYTE_HELD,        // bytes held back, then delivered
    CHAOS_REPLY_LATE,       // a reply late by up to twice the reply timer
    CHAOS_DEVICE_STATUS,    // the device answers a command with a failure status 1..8
    CHAOS_DEVICE_MALFORMED, // a malformed reply frame: too short, wrong header, bad prefix
    CHAOS_DEVICE_RESET,     // the device loses power and comes back (SimPowerCycle)
    CHAOS_GONE,             // transceiver or radio gone: every call fails from then on
    CHAOS_NOTIFY_STOP,      // BLE notifications stop arriving
    CHAOS_CREDIT_HELD,      // BLE credit held back
    CHAOS_CREDIT_TWICE,     // BLE credit granted twice
    CHAOS_WRITE_REFUSED,    // a BLE characteristic write refused
    CHAOS_KIND_COUNT
};

#define CHAOS_BIT(kind) (1u << (kind))
#define CHAOS_ALL ((1u << CHAOS_KIND_COUNT) - 1)

enum {
    CHAOS_SITE_SIZE = 32, // site names, terminated
    CHAOS_ID_SIZE = 48,   // "SITE#N", terminated
    CHAOS_ONLY_MAX = 512, // ids chaos_only can list
    CHAOS_LATE_MAX_MS = 3000 // reply_late: up to twice the loader's 1500 ms reply timer
};

const char *ChaosKindName(int kind);         // "short_write"; "?" outside the kinds
int ChaosKindFromName(const char *name);     // -1 when unknown

struct ChaosOnly {
    char site[CHAOS_SITE_SIZE];
    uint32_t n;
};

// A kill point (kill_point = POINT [N [B]]): where in a run the stand-in
// stops the world and waits for its process to be ended from outside, as a
// crash, Task Manager or a lost power supply would end it. The stand-in
// notes "kill_point POINT reached: <the device's memory>" in the transcript
// and blocks the call (or its own thread) with its lock held, so that
// nothing more reaches the device or the loader.
//   start       the library's first call, before anything is opened
//   call N      the library's Nth call while nothing is open yet (a device
//               search, the open's settings), or the link's open when that
//               comes first
//   open        the link just opened, the device connected (inside the open call)
//   command N   the device has answered its Nth command of the connection
//   block N B   the Nth block (CMD_WRITE_FIRM) has reached the device up to
//               B of its 513 body bytes (1 to 512)
//   boot        in the boot wait: the first call (or event) 500 ms after
//               the device answered CMD_BOOT, with no command since
//   close       the link's close call, before it releases anything
enum ChaosPoint {
    CHAOS_POINT_NONE,
    CHAOS_POINT_START,
    CHAOS_POINT_CALL,
    CHAOS_POINT_OPEN,
    CHAOS_POINT_COMMAND,
    CHAOS_POINT_BLOCK,
    CHAOS_POINT_BOOT,
    CHAOS_POINT_CLOSE
};
enum { CHAOS_BOOT_POINT_MS = 500 };
const char *ChaosPointName(int point); // "command"; "?" for none
struct ChaosKillPoint {
    int point; // ChaosPoint
    uint32_t n, at;
};

// The settings: chaos = SEED RATE, chaos_kinds = K1,K2,..., chaos_only = ID
// ID ..., kill_point = POINT [N [B]] (which applies with or without chaos).
struct ChaosSettings {
    bool on;
    uint64_t seed;
    double rate;       // 0..1
    uint32_t kinds;    // CHAOS_BIT mask; all unless chaos_kinds says
    int onlyCount;     // 0: every id may fire
    ChaosOnly only[CHAOS_ONLY_MAX];
    ChaosKillPoint kill;
};

void ChaosDefaults(ChaosSettings *s); // off, every kind, no id list
// The four keys, in the way of SimDeviceKey: 1 taken, 0 not a chaos key,
// -1 a bad value (reason[size] says why). chaos_only may be given on
// several lines; the ids add up.
int ChaosKey(ChaosSettings *s, const char *key, char *value, char *reason, size_t size);

struct ChaosFault {
    int kind;
    uint64_t draw[2];       // the parameters: ChaosPick
    char id[CHAOS_ID_SIZE]; // "SITE#N"
};

uint64_t ChaosSplitMix64(uint64_t x); // one step of splitmix64 from state x: mix(x + 0x9E3779B97F4A7C15)
uint64_t ChaosHash(const char *site); // FNV-1a, 64 bits
// The decision at the nth opportunity of site, where the caller can inject
// the kinds in siteKinds (a CHAOS_BIT mask). true: a fault fires, *f says
// which. Never fires when chaos is off.
bool ChaosDecide(const ChaosSettings *s, const char *site, uint32_t n, uint32_t siteKinds, ChaosFault *f);
// A parameter of the fault: draw i (0 or 1) mod count (0 when count is 0).
uint32_t ChaosPick(const ChaosFault *f, int i, uint32_t count);

// "SITE#N" into id (cut to the size).
void ChaosId(char *id, size_t size, const char *site, uint32_t n);

// A poll site: at most one opportunity per host frame. Due answers the
// count to decide on (frames written so far) the first time it is asked
// after each frame, else -1.
struct ChaosPoll {
    uint32_t lastFrames;
    bool any;
};
long long ChaosPollDue(ChaosPoll *p, uint32_t framesWritten);
