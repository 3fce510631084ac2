// What the three Bluetooth LE stand-ins (BluetoothAPIs.dll, setupapi.dll,
// cfgmgr32.dll) have in common beyond the links' settings file: the values
// of [ble] with their defaults, the device paths and device-node numbers,
// which each DLL derives from the device list the same way so that they
// need to share no memory, and their transcript lines. See sim/README.md.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "sim/links_start.h"

enum {
    BLE_SIM_PATH = MAX_PATH,
    BLE_SIM_PACKET = 244, // bytes of a notification or a write without response (ATT MTU 247)
};

// The [ble] values as the stand-ins use them, the ones left out at their
// defaults.
struct BleSimLink {
    uint32_t intervalMs;  // connection interval
    uint32_t perInterval; // packets each way per connection event
    uint32_t credit;      // the device's receive buffer
    uint32_t withholdMs;  // received bytes are taken out (and their credit given back) this late
    bool writeFail;       // characteristic writes after the first writeFailAfter answer writeFailResult
    uint32_t writeFailAfter;
    HRESULT writeFailResult;
    bool notifyStop;      // no notification arrives after the first notifyStopAfter
    uint32_t notifyStopAfter;
};

// Reads the settings (LinksStart) and notes where this DLL was loaded from,
// which is how a run shows that the stand-in and not the system's library
// was taken. *bad: the settings cannot be used, and every call of the
// stand-in fails as when nothing works.
const LinksSettings *BleSimStart(const char *dllName, HMODULE self, bool *bad);
void BleSimLinkValues(const LinksSettings *s, BleSimLink *link);

// A transcript line (LinksNote, the line end added); bytes in hex after a mark.
void BleSimNote(const char *format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
void BleSimNoteBytes(const char *mark, const uint8_t *p, size_t n);
// Milliseconds on the clock of the transcript.
uint32_t BleSimMs(void);

// 00:1A:7D:DA:71:13 as 0x001A7DDA7113 to its six bytes, the first one first.
void BleSimAddressBytes(uint64_t address, uint8_t bytes[6]);
// "0a:1b:2c:3d:4e:5f"
void BleSimFormatAddress(uint64_t address, char text[18]);
// The device's path as the system lists its streaming-service interface:
// "\\?\BTHLEDevice#{service}_<address, 12 hex digits>#8&...&0&000c#{GATT service interface}".
void BleSimPath(uint64_t address, char path[BLE_SIM_PATH]);
// The file that opens under that path in a Wine prefix: the path's name
// part, lower case, in the prefix's dosdevices folder.
void BleSimDeviceName(uint64_t address, char name[BLE_SIM_PATH]);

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
