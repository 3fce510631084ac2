// What the three Bluetooth LE stand-ins (BluetoothAPIs.dll, setupapi.dll,
// cfgmgr32.dll) have in common: the settings, which each of them reads for
// itself from the one settings file of the link stand-ins; the device paths
// and device-node numbers, which each derives from the device list the same
// way, so that the DLLs need to share no memory; and the transcript, which
// they all append to. See sim/README.md for the settings and the model.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "sim/device.h"

enum {
    BLE_SIM_DEVICES = 16,      // devices the system knows
    BLE_SIM_NAME = 128,        // bytes of a device name (UTF-8), terminator included
    BLE_SIM_PATH = MAX_PATH,
    BLE_SIM_PACKET = 244,      // bytes of a notification or a write without response (ATT MTU 247)
};

// One Bluetooth LE device with the streaming service, paired with the PC.
struct BleSimDevice {
    uint8_t address[6];
    char name[BLE_SIM_NAME]; // what the device node's name property holds
    bool busy;               // held open by another program: opening its path fails with a sharing violation
};

// The keys before the first section (common to every link stand-in) and
// those of [ble].
struct BleSimSettings {
    bool timing;                     // model the connection interval and the device's delays
    char transcript[BLE_SIM_PATH];   // empty: none
    char image[BLE_SIM_PATH];        // empty: none
    SimConfig device;                // the device behind every link
    bool blockTimeSet;               // block_write_ms given (else a default by timing)

    BleSimDevice devices[BLE_SIM_DEVICES];
    int deviceCount;
    bool listGiven;                  // the first device line replaces the default list
    bool writeFail;                  // characteristic writes after the first writeFailAfter answer writeFailResult
    uint32_t writeFailAfter;
    HRESULT writeFailResult;
    bool notifyStop;                 // no notification arrives after the first notifyStopAfter
    uint32_t notifyStopAfter;
    uint32_t intervalMs;             // connection interval
    uint32_t perInterval;            // packets each way per connection event
    uint32_t credit;                 // the device's receive buffer, announced to the loader
    uint32_t withholdMs;             // received bytes are taken from the buffer (and their credit given back) this late
};

// One device "00:1a:7d:da:71:20" named "Tavirelo Sonder+", timing on with a
// 15 ms interval and 4 packets per event, a 2047-byte buffer given back at
// once, no failures, the default device.
void BleSimDefaults(BleSimSettings *s);
// Reads the file at path over the defaults; relative transcript and image
// paths are taken from the file's folder. false: error says why ("line 3:
// unknown key 'x'").
bool BleSimReadSettings(const char *path, BleSimSettings *s, char *error, size_t errorSize);

// ---- the running stand-in -------------------------------------------------------

// Reads the settings once per DLL: the file named by PLINSOR_LINKS_CONFIG,
// else links-sim.cfg beside the program, else the defaults. The first call
// notes in the transcript which DLL was loaded from where. Returns the
// settings; *bad is set when the file could not be used (every call of the
// stand-in then fails as when nothing works; the reason is in the transcript
// and on stderr).
const BleSimSettings *BleSimStart(const char *dllName, HMODULE self, bool *bad);
// A transcript line, stamped with the ms since the process started and the
// DLL's name. Lines of all DLLs go to the one file, appended.
void BleSimNote(const char *format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
void BleSimNoteBytes(const char *mark, const uint8_t *p, size_t n);
// Milliseconds since the process started, the same clock in every DLL.
uint32_t BleSimMs(void);

// The device's path as the system lists its streaming-service interface:
// "\\?\BTHLEDevice#{service}_<address, 12 hex digits>#8&...&0&000c#{GATT service interface}".
void BleSimPath(const BleSimDevice *d, char path[BLE_SIM_PATH]);
// The file that opens under that path in a Wine prefix: the path's name
// part, lower case, in the prefix's dosdevices folder.
void BleSimDeviceName(const BleSimDevice *d, char name[BLE_SIM_PATH]);
// "0a:1b:2c:3d:4e:5f"
void BleSimFormatAddress(const uint8_t address[6], char text[18]);

// Device nodes: the streaming-service interface of device i sits on the
// node BLE_SIM_NODE_BASE + 2i, a child of the device's own node, + 2i + 1,
// whose parent is the radio's enumerator node. The values are far from the
// small numbers the system hands out.
enum : DWORD { BLE_SIM_NODE_BASE = 0x5B1E0000u, BLE_SIM_RADIO_NODE = 0x5B1EFFFEu };
// -1 when the node is not one of ours; else the device index, with *service
// telling the service node from the device node.
int BleSimNodeDevice(DWORD node, bool *service);

// The system's own copy of a DLL the stand-in replaces, kept beside it as
// NAME_wine.dll by the set-up: the calls that are not about our devices go
// there. Null when it is missing.
HMODULE BleSimSystemCopy(const char *name);
