// The simulated device: the device side of the framed command/reply
// protocol, in plain portable C++ with no OS calls. The loader's bytes go in
// through SimFromHost; the device decodes them frame by frame with its own
// assembler, answers each command with the reply layout the loader reads, and
// queues the reply bytes. A reply becomes readable only once its delay has
// passed on the caller's millisecond clock (the `nowMs` arguments), so the
// caller decides what time it is: tests pass a fake clock, the FTD2XX.dll
// wrapper passes the real tick count.
//
// Behaviour of the default device (SimDefaultConfig): a supported "Tavirelo
// Sonder+" in its firmware (state 1). CMD_BOOT is answered with REP_BOOT and
// the device is in its bootloader from then on (state 17 in later
// REP_GET_DEV_STATE). Every CMD_WRITE_FIRM stores its 512 data bytes in
// order; CMD_START_FIRM and CMD_RESTART take it back into its firmware
// (state 1). Commands it does not know get a failed reply with status 1.
//
// With memory attached (SimAttach), the device keeps its flash as a real
// bootloader does: the first block after entering the bootloader erases the
// firmware, CMD_START_FIRM takes only a whole image, and REP_GET_FIRM_INFO
// answers status 4 while no firmware is whole (see SimAttach).
//
// One device per process; all state is global. Not thread-safe: a caller
// with several threads serialises the calls itself.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "sim/chaos.h"

enum {
    SIM_CODES = 64,        // command codes 0..63; status[] and the raw slots are indexed by code
    SIM_TEXT_SIZE = 600,   // room for any text field, terminated (a serial may fill a 513-byte body)
    SIM_RAW_SLOTS = 8,     // raw replacements that can be set at once
    SIM_RAW_SIZE = 2048,   // bytes per raw replacement
    SIM_IMAGE_MAX = 65536, // image bytes kept; later blocks are counted, not stored
    SIM_LOG_MAX = 4096,    // command headers kept in order
    SIM_QUEUE_SIZE = 65536 // device-to-loader bytes waiting to be read
};

// Bytes the device sends instead of its reply to one command code: garbage,
// a too-long prefix, a notice, two replies at once, a reply for another
// state, or nothing at all (length 0 = that command is not answered).
struct SimRaw {
    int code;       // command code it replaces the reply of; -1 = slot unused
    int uses;       // replies it replaces: 0 = every one, n = the next n, then normal replies again
    uint32_t length;
    uint8_t bytes[SIM_RAW_SIZE]; // whole frames as they go on the wire (prefix included)
};

struct SimConfig {
    // REP_GET_DEV_INFO: manufacturer and model fill their 33-byte fields
    // (zero-padded; a text of 33 or more bytes fills the field with no zero),
    // the serial follows from body byte 68 with its terminating zero, unless
    // serialUnterminated is set (then the body ends with its last character).
    char manufacturer[SIM_TEXT_SIZE];
    char model[SIM_TEXT_SIZE];
    char serial[SIM_TEXT_SIZE];
    int serialUnterminated;
    // REP_GET_BOOT_INFO / REP_GET_FIRM_INFO: three version bytes and a name;
    // the body is padded with zeros to the 30-byte minimum.
    uint8_t bootVersion[3];
    char bootName[SIM_TEXT_SIZE];
    uint8_t firmVersion[3];
    char firmName[SIM_TEXT_SIZE];
    // Byte 2 of REP_GET_DEV_STATE (1, 18, 19 running; 17 in the bootloader).
    // CMD_BOOT sets it to 17, CMD_START_FIRM and CMD_RESTART to 1.
    uint8_t state;
    // Status byte per command code. Not 0: the reply is the 2 bytes header
    // and status, and the command has no effect (no block stored, no boot).
    uint8_t status[SIM_CODES];
    // From the first command with this code on, the device answers nothing
    // at all (until SimReset). -1 = never silent.
    int silentFrom;
    SimRaw raw[SIM_RAW_SLOTS];
    uint32_t replyDelayMs; // from the end of a command's frame to its reply being readable
    uint32_t blockWriteMs; // added for every CMD_WRITE_FIRM (flash time)
};

// A supported device with a bootloader 1.0.0 and firmware 1.2.0, state 1,
// every status 0, never silent, no raw replies, no delays.
void SimDefaultConfig(SimConfig *config);
// Starts a fresh device: copies *config (the default device when null),
// empties the queues, the command log, the image and the assembler.
void SimReset(const SimConfig *config);
// The live configuration; a test may change it between commands (for
// example a status for the second run).
SimConfig *SimLive(void);
// Sets raw slot use for `code` (first free slot, or the one already set for
// that code); returns 0 when no slot is free or the bytes do not fit.
int SimSetRaw(int code, const void *bytes, uint32_t length, int uses);

// The device's flash and where it is: what it keeps between runs.
struct SimMemory {
    uint8_t state;              // 1: runs its firmware; 17: waits in its bootloader
    uint8_t valid;              // the firmware is whole (it boots into it after a power-on)
    uint8_t firmVersion[3];     // of the firmware when valid (REP_GET_FIRM_INFO); else status 4 "no firmware"
    char firmName[SIM_TEXT_SIZE];
    uint32_t length;            // bytes stored by CMD_WRITE_FIRM since the erase
    uint8_t firmware[SIM_IMAGE_MAX];
    uint32_t starts;            // CMD_START_FIRM accepted with whole firmware, ever
};

// Valid firmware of config's version and name (the default device when
// null), no bytes stored, state config->state.
void SimFactoryMemory(const SimConfig *config, SimMemory *m);
// Starts the device (a fresh assembler, queues, command log) on *memory,
// which it then keeps up to date as it goes; the memory outlives the run and
// must stay where it is while attached. The rules with memory:
// - CMD_BOOT accepted: state 17. The first accepted CMD_WRITE_FIRM after
//   that (or after a power-on into the bootloader) erases: valid 0,
//   length 0; each block then appends its 512 bytes.
// - CMD_WRITE_FIRM with other than 512 data bytes: status 2, nothing
//   stored; in state 1: status 3; beyond SIM_IMAGE_MAX: status 4.
// - CMD_START_FIRM in the bootloader: with valid firmware and nothing
//   written since the boot, accepted; otherwise only when the flash holds a
//   whole image (length >= 84, the header's length field at bytes 80..81
//   equal to length and a multiple of 512): valid 1, version and name from
//   the header, state 1. Else status 6 and the device stays where it is.
//   Every start accepted with whole firmware counts in starts.
// - REP_GET_FIRM_INFO while not valid: status 4.
// - CMD_RESTART: like a power-on (state valid ? 1 : 17).
// The state in the memory replaces config->state.
void SimAttach(const SimConfig *config, SimMemory *memory);
// The memory in use (SimReset's own one when none is attached).
SimMemory *SimMemoryInUse(void);
// changed, when not null, is called each time the attached memory changes
// (a boot, a block stored, a start, a restart, a power cycle), so that its
// keeper can write it out at once, as a flash keeps what it was given.
void SimOnMemoryChange(void (*changed)(void));
// Power lost and back (a reset mid-run): the assembler, the queues and the
// boot mode are gone; the state becomes valid ? 1 : 17; the flash stays as
// written. Without attached memory the device comes back in its firmware.
void SimPowerCycle(uint32_t nowMs);
// The memory as a text file of key = value lines: state, valid,
// firm_version a.b.c, firm_name (bytes below 0x20, 0x7F and '\\' written as
// \xHH), length, starts, firmware = the stored bytes in hex.
// Read: an absent file (and no PATH.tmp left by a write cut short) answers
// false with error ""; the caller then starts from SimFactoryMemory. A bad
// file answers false with the reason. *m is changed only on success.
bool SimReadMemory(const char *path, SimMemory *m, char *error, size_t errorSize);
// Writes PATH.tmp, then puts it in place of PATH (a PATH.tmp left without
// PATH by a writer cut short is put in place first). false when it could not.
bool SimWriteMemory(const char *path, const SimMemory *m);

// Loader to device: wire bytes, fed one by one to the device's assembler.
// Each complete command is answered (or not) at once, with the reply's ready
// time nowMs + replyDelayMs (+ blockWriteMs for a block).
void SimFromHost(const void *bytes, size_t n, uint32_t nowMs);
// Device to loader: bytes whose ready time has come at nowMs (wrap-safe),
// in order. Read takes at most n of them and returns how many it took.
size_t SimToHostAvailable(uint32_t nowMs);
size_t SimToHostRead(void *buffer, size_t n, uint32_t nowMs);
// Every byte waiting for the loader, ready or not.
size_t SimToHostQueued(void);
// Queues bytes for the loader as they are (notices, noise), ready at nowMs.
// Returns 0 when the queue cannot take them all (nothing is queued then).
int SimInject(const void *bytes, size_t n, uint32_t nowMs);

// Faults of the device itself, from a seed: each command the device hears
// is an opportunity at site "reply", n counting the commands since
// SimSetChaos (over every SimReset and SimAttach), for the kinds
//   device_status    it answers a failure status 1..8 and does nothing;
//   device_malformed it does the command but its reply is malformed: only
//                    the header byte, another reply's header, the direction
//                    bit clear, or a length prefix of more than 513 bytes;
//   device_reset     it loses power as the command arrives (SimPowerCycle):
//                    the command and every reply still queued are lost;
//   reply_late       its reply is late by 1 to CHAOS_LATE_MAX_MS ms (and
//                    so is everything after it, in order).
// note, when not null, is told of each fault that fires, with a detail such
// as "CMD 18 -> status 5". s (null: no faults) must stay where it is.
typedef void (*SimFaultNote)(const ChaosFault *f, const char *detail);
void SimSetChaos(const ChaosSettings *s, SimFaultNote note);
// The "reply" count so far, and the count to go on from after SimSetChaos
// (a stand-in loaded again in the same process goes on where it was).
uint32_t SimChaosReplies(void);
void SimSetChaosReplies(uint32_t n);
enum : uint32_t {
    SIM_DEVICE_FAULTS = CHAOS_BIT(CHAOS_DEVICE_STATUS) | CHAOS_BIT(CHAOS_DEVICE_MALFORMED) |
                        CHAOS_BIT(CHAOS_DEVICE_RESET) | CHAOS_BIT(CHAOS_REPLY_LATE)
};

// What the device has seen since SimReset.
int SimCommandCount(void);            // complete commands received (all of them)
uint8_t SimCommandAt(int i);          // header byte of command i (first SIM_LOG_MAX kept), 0xFF outside
uint32_t SimEmptyFrames(void);        // lone 0x00 prefixes received
uint32_t SimTooLongFrames(void);      // frames announcing more than 513 bytes (discarded)
const uint8_t *SimImage(uint32_t *length); // data bytes of the CMD_WRITE_FIRM blocks, in order
uint32_t SimBlocksWritten(void);      // CMD_WRITE_FIRM blocks accepted (status 0)
int SimEnteredBootloader(void);       // a CMD_BOOT was accepted
uint32_t SimDroppedBytes(void);       // reply bytes lost because the queue was full
uint32_t SimLastCommandMs(void);      // nowMs of the last complete command (0 before one)
// The header byte of the command being assembled (its first body byte
// received), with *bodyBytes its body bytes so far; -1 between frames.
int SimAssembling(uint32_t *bodyBytes);

// Encodes body[0..n) as one frame (prefix + body) into out, which holds at
// least n + 5 bytes; returns the frame length. n up to 2^28.
size_t SimEncodeFrame(const uint8_t *body, size_t n, uint8_t *out);
