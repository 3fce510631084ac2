// Bluetooth LE through the device's Xpress streaming service.
#pragma once
#include <stdint.h>
#include "link/ble_stream.h"
#include "link/link.h"

// The Bluetooth LE link's operations, behind its table (BleLinkOps, at the
// end of ble.cpp). OpenBleLink searches and opens, sets LinkHandle to the
// BleLink and writes the address text into transceiverId (64 bytes, may be
// null); true when LinkHandle is set.
bool OpenBleLink(char *transceiverId);
int WriteBle(int length, const void *data); // length, or -1
int ReadBle(uint8_t *buffer);               // ReadLink's contract
int CloseBle(LinkHandleValue link);         // 0, or -1 when not loaded / no link

enum { BLE_MAX_CANDIDATES = 16, BLE_PATH_SIZE = 260 };

// The device path of the last successful OpenBle; empty at start, never
// stored. It only puts that device first among the candidates.
extern char LastBlePath[BLE_PATH_SIZE];

// Candidates for DeviceId: an address picks the one device with it, a name
// every device with exactly that name (at most 16). Returns their number.
int FindBleDevices(char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE]);
// Opens the streaming service at path: 0 and *link set, or -1 and *link null.
int OpenBle(const char *path, BleLink **link);
// Subscribes to notifications of characteristic index; an HRESULT.
BleHresult EnableBleNotify(BleLink *link, int index);
// One 3-byte flow-control message to the data-from-device characteristic.
BleHresult SendFlowControlMsg(BleLink *link, uint8_t kind, uint16_t value);
// The value-changed callback handed to the stack; context is the BleLink.
void BLE_WINAPI OnBleEvent(int eventType, void *eventOut, void *context);

// The streaming service and its three characteristics, as GUID values.
extern const BleGuid BleServiceUuid;
extern const BleGuid BleCharacteristicUuids[3];
