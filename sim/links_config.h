// The one settings file of the link stand-ins (ws2_32.dll for classic
// Bluetooth and IrDA, the Bluetooth LE libraries): the common keys before
// the first section header (the device behind every link, timing,
// transcript, received image), then "[bt]", "[ir]" and "[ble]" sections.
// Every stand-in reads and checks the whole file with this parser, so a
// typing mistake in any section is refused by all of them alike, and each
// then uses its own part. The format is that of the simulated transceiver's
// file (sim/device_config.h); sim/README.md lists every key. Portable C++.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "sim/chaos.h"
#include "sim/device.h"
#include "sim/device_config.h"

enum {
    LINKS_BT_DEVICES = 16,
    LINKS_BT_NAME = 248, // a Bluetooth name's room with its terminator, as the platform's
    LINKS_CONNECT_FAILS = 16,
    LINKS_IR_DEVICES = 8,
    LINKS_IR_NAME = 22, // the discovery record's name field; a 22-byte name fills it unterminated
    LINKS_BLE_DEVICES = 16,
    LINKS_BLE_NAME = 248,
};

// A connection lost in the middle of a run: the first `after` calls of that
// kind (counted over the stand-in's life) go through; the next one fails
// with `error`, and so does every later send and recv on that connection.
// It happens once: later connections work.
struct LinksLost {
    bool set;
    bool onSend; // send, else recv
    uint32_t error;
    uint32_t after;
};

// A value that may be left to the stand-in's own default.
struct LinksValue {
    bool given;
    uint32_t value;
};

struct LinksBtDevice {
    uint64_t address; // 48 bits, 00:1A:7D:DA:71:13 = 0x001A7DDA7113
    char name[LINKS_BT_NAME];
};

// Connects to address fail with error: the first `after` attempts go
// through, then `times` of them fail (0 = every later one).
struct LinksConnectFail {
    uint64_t address;
    uint32_t error;
    uint32_t after;
    uint32_t times;
};

struct LinksBt {
    LinksBtDevice devices[LINKS_BT_DEVICES]; // in the order a lookup lists them
    int deviceCount;
    LinksConnectFail connectFail[LINKS_CONNECT_FAILS];
    int connectFailCount;
    LinksLost lost;
    uint32_t byteRate;  // RFCOMM bytes per second, each way
    uint32_t connectMs; // a connect's outcome is known after this long (timing on)
};

struct LinksIrDevice {
    uint8_t id[4]; // as written: A1B2C3D4 = A1 B2 C3 D4
    char name[LINKS_IR_NAME + 1];
};

struct LinksIr {
    LinksIrDevice devices[LINKS_IR_DEVICES]; // in discovery order
    int deviceCount;
    uint32_t wires; // 9 or 3: what the IrCOMM "Parameters" attribute offers
    uint32_t baud;  // the infrared line, shared by both directions
    LinksLost lost;
};

struct LinksBleDevice {
    uint64_t address;
    char name[LINKS_BLE_NAME];
    bool busy; // held open by another program: opening its path fails with a sharing violation
};

// Bluetooth LE: read here so that every stand-in checks them; used by the
// GATT and device-enumeration stand-ins.
struct LinksBle {
    LinksBleDevice devices[LINKS_BLE_DEVICES];
    int deviceCount;
    LinksValue writeFailAfter;  // value writes after the first N fail
    uint32_t writeFailHresult;  // with this HRESULT (default E_FAIL)
    LinksValue notifyStopAfter; // notifications stop after the first N
    LinksValue intervalMs;      // connection interval
    LinksValue notificationsPerInterval;
    LinksValue credit;          // the receive buffer the device announces
    LinksValue withholdCreditMs; // the device holds its credit back this long
};
// What the Bluetooth LE stand-ins take when a value is left out.
enum : uint32_t {
    LINKS_BLE_INTERVAL_MS = 15,
    LINKS_BLE_PER_INTERVAL = 4,
    LINKS_BLE_CREDIT = 2047,
};

struct LinksSettings {
    SimConfig device; // the device behind every link
    bool timing;      // off: bytes readable at once, connects at once
    bool blockTimeSet; // block_write_ms given (else 10 ms with timing on, 0 off)
    char transcript[SIM_PATH_SIZE]; // empty: none
    char image[SIM_PATH_SIZE];      // empty: none
    char deviceFile[SIM_PATH_SIZE]; // the device's memory; empty: a fresh device at every connection
    ChaosSettings chaos;            // faults from a seed (chaos, chaos_kinds, chaos_only)
    LinksBt bt;
    LinksIr ir;
    LinksBle ble;
};

// Defaults: one device of each kind ("Tavirelo Sonder+" at 00:1A:7D:DA:71:13
// for Bluetooth, A1B2C3D4 for IrDA, 0A:1B:2C:3D:4E:5F for Bluetooth LE), the
// default simulated device, timing on, RFCOMM at 11520 bytes/s, IrDA at
// 115200 baud with 9-wire IrCOMM, no failures.
void LinksDefaults(LinksSettings *s);

// Reads the file at path over the defaults. Relative transcript and image
// paths are taken from the file's folder. false: error[size] describes the
// first bad line ("line 3: unknown key 'x'"); the settings are then partly
// applied and must not be used, except the transcript path.
bool LinksReadSettings(const char *path, LinksSettings *s, char *error, size_t size);

// "00:1A:7D:DA:71:13" (either letter case) to its 48-bit value.
bool LinksParseAddress(const char *text, uint64_t *address);
