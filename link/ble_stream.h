// The portable heart of the Bluetooth LE link: address parsing, the link
// object with its receive ring and send credit, the decoding of value
// changes, and the flow-control rules of reading and writing. The GATT calls
// themselves are made by link/ble.cpp (Windows), which hands them in here as
// function pointers, so that all of this runs in native tests too.
//
// Threads: BleHandleEvent runs on the Bluetooth stack's thread; everything
// else on the main thread. They share only the ring positions (one producer,
// one consumer) and txCredit, all atomic; see BleLink.
#pragma once
#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include "link/ble_gatt.h"

enum {
    BLE_MAC_TEXT_SIZE = 18,     // "xx:xx:xx:xx:xx:xx" and the terminator
    BLE_RING_SIZE = 2500,       // storage; one slot stays free, so it holds 2499
    BLE_RING_CAPACITY = BLE_RING_SIZE - 1,
    BLE_INITIAL_TX_CREDIT = 2047, // until the device announces its buffer
    BLE_CHUNK_SIZE = 243,       // data bytes per characteristic write
    BLE_FREED_BATCH = 210,      // credit goes back once this many bytes were read
    BLE_DATA_TO_DEVICE = 0,     // characteristic index: our data out, its credit in
    BLE_DATA_FROM_DEVICE = 1,   // characteristic index: its data in, our credit out
};

// Flow-control message kinds (byte 0 of the 3-byte value).
enum : uint8_t { INITIAL_BUF_SIZE_MSG = 0, BUF_BYTES_FREED_MSG = 1 };

#define BLE_INVALID_DEVICE ((void *)~(uintptr_t)0) // INVALID_HANDLE_VALUE

// One open link. Made by OpenBle (heap memory, set up by BleLinkInit), freed
// by CloseBle after the event registration is gone.
struct BleLink {
    void *device;                           // the streaming-service device, BLE_INVALID_DEVICE when not open
    BleGattCharacteristic *characteristics; // as read from the service; null until read
    uint16_t characteristicCount;
    void *valueChangedEvent;                // registration handle; null when not registered
    void *registration;                     // the registration record handed to the stack
    std::atomic<uint16_t> txCredit;         // bytes the device can still take
    uint16_t rxFreed;                       // bytes read since the last freed message went out
    // Ring: recWrite is moved only by the callback, recRead only by the
    // reader; each publishes its position with release after touching the
    // byte, and reads the other's with acquire.
    std::atomic<uint32_t> recWrite;
    std::atomic<uint32_t> recRead;
    uint8_t recBuf[BLE_RING_SIZE];
};

// Reads a Bluetooth address from the start of text: optional "{", six pairs
// of one or two hex digits with optional ":" between them, optional "}".
// Returns where reading stopped (text itself when it is null or shorter than
// 12 characters); never beyond the terminator. Bytes read before a failure
// stay in address.
const char *ParseMac(const char *text, uint8_t address[6]);
// "%02x:%02x:%02x:%02x:%02x:%02x", byte 0 first.
void FormatMac(const uint8_t address[6], char text[BLE_MAC_TEXT_SIZE]);
// The address after the first "}_" of a device path, when at least 14
// characters follow from the "}" on; otherwise nothing is read. Returns where
// ParseMac stopped, or null when it did not run. address is zeroed first.
const char *ParseMacInPath(const char *path, uint8_t address[6]);

// Placement-constructs a fresh link in memory of sizeof(BleLink).
BleLink *BleLinkInit(void *memory);

// Ring, callback side: stores up to n bytes, returns how many fitted.
unsigned BleRingPut(BleLink *link, const uint8_t *data, size_t n);
// Ring, reader side: bytes held.
unsigned BleRingCount(const BleLink *link);
// Ring, reader side: takes one byte; false when empty.
bool BleRingTake(BleLink *link, uint8_t *byte);

// Credit: set and raise from the callback, spend from the writer. Spending
// saturates at 0, so that a smaller buffer announced by the device while a
// write is under way never wraps the credit to about 65000.
void BleCreditSet(BleLink *link, uint16_t value);
void BleCreditAdd(BleLink *link, uint16_t value); // 16-bit, wrapping
void BleCreditSpend(BleLink *link, uint16_t value);

// A value change of the registered characteristics: data for the ring when
// handle is that of the data-from-device characteristic, else possibly a
// flow-control message.
void BleValueChanged(BleLink *link, uint16_t handle, const uint8_t *data, size_t size);
// The whole callback: decodes the platform's event record without trusting
// it (null event or value, a size smaller than the value's header), then
// BleValueChanged. The event type is not looked at.
void BleHandleEvent(int eventType, const void *eventOut, void *context);

void BleBuildFlowMsg(uint8_t out[3], uint8_t kind, uint16_t value);

// The writes the data path makes, handed in by the caller: one 3-byte flow
// message to the data-from-device characteristic, one chunk of data to the
// data-to-device characteristic. Both return an HRESULT.
typedef BleHresult (*BleFlowSender)(BleLink *link, uint8_t kind, uint16_t value);
typedef BleHresult (*BleChunkWriter)(BleLink *link, const uint8_t *data, unsigned length);

// ReadLink for a link that is open: 1 with one byte stored, 0 when the ring
// is empty, -1 for a missing buffer. Gives credit back per 210 bytes read and
// retries a failed freed message on the next byte.
int BleReadByte(BleLink *link, uint8_t *buffer, BleFlowSender send);
// WriteLink for a link that is open: refuses a length beyond the credit or
// missing data (-1), returns 0 or less unchanged, else sends 243-byte chunks
// and spends their credit; -1 at the first failed chunk.
int BleWriteData(BleLink *link, int length, const void *data, BleChunkWriter write);

// The low 16 bits of an HRESULT, as every log line shows it.
static inline unsigned BleHrLow(BleHresult hr)
{
    return (unsigned)((uint32_t)hr & 0xFFFFu);
}
