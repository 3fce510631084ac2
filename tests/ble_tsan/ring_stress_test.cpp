// Two threads over one link, as on Windows: a "device" thread plays the
// Bluetooth stack's callback (data notifications and credit messages), the
// test thread plays the main loop (one byte per read, writes under credit).
// Both sides keep the flow control honestly, so nothing may be dropped: every
// byte must arrive once and in order, and all spent credit must come back.
#include <gtest/gtest.h>

#include <atomic>
#include <string.h>
#include <thread>
#include <vector>

#include "link/ble_stream.h"

namespace {

enum : uint16_t { OUT_HANDLE = 0x0011, IN_HANDLE = 0x0021 };
const uint32_t TOTAL_IN = 2000000; // device to loader
const uint32_t TOTAL_OUT = 2000000; // loader to device

std::atomic<int32_t> deviceCredit;    // what the device may still send us
std::atomic<uint32_t> deviceConsumed; // bytes we wrote that the device has to give back

// A value change exactly as the stack hands it over.
void Deliver(BleLink *link, uint16_t handle, const uint8_t *bytes, uint32_t n)
{
    alignas(4) uint8_t record[4 + 250];
    memcpy(record, &n, 4);
    memcpy(record + 4, bytes, n);
    BleGattValueChangedEvent event;
    event.ChangedAttributeHandle = handle;
    event.CharacteristicValueDataSize = 4 + n;
    event.CharacteristicValue = (BleGattCharacteristicValue *)record;
    BleHandleEvent(BLE_EVENT_CHARACTERISTIC_VALUE_CHANGED, &event, link);
}

BleHresult GiveCredit(BleLink *, uint8_t kind, uint16_t value)
{
    EXPECT_EQ(kind, BUF_BYTES_FREED_MSG);
    deviceCredit.fetch_add(value);
    return BLE_HR_OK;
}

BleHresult Consume(BleLink *, const uint8_t *, unsigned n)
{
    deviceConsumed.fetch_add(n);
    return BLE_HR_OK;
}

TEST(BleRingStress, CallbackOnAnotherThread)
{
    alignas(BleLink) static unsigned char memory[sizeof(BleLink)];
    BleGattCharacteristic characteristics[3];
    memset(characteristics, 0, sizeof characteristics);
    characteristics[0].AttributeHandle = OUT_HANDLE;
    characteristics[1].AttributeHandle = IN_HANDLE;
    BleLink *link = BleLinkInit(memory);
    link->characteristics = characteristics;
    link->characteristicCount = 3;
    deviceCredit = BLE_RING_CAPACITY; // as announced at the open
    deviceConsumed = 0;
    std::atomic<bool> writesDone{false};

    std::thread device([&] {
        uint32_t sent = 0, seed = 12345;
        uint8_t chunk[244];
        while (sent < TOTAL_IN || !writesDone.load() || deviceConsumed.load() != 0) {
            // Give back the credit of what we were sent.
            uint32_t consumed = deviceConsumed.exchange(0);
            while (consumed) {
                uint16_t part = consumed > 2000 ? 2000 : (uint16_t)consumed;
                uint8_t msg[3];
                BleBuildFlowMsg(msg, BUF_BYTES_FREED_MSG, part);
                Deliver(link, OUT_HANDLE, msg, 3);
                consumed -= part;
            }
            // Send data within our credit, in notifications of 1 to 244 bytes.
            seed = seed * 1103515245u + 12345u;
            uint32_t n = 1 + (seed >> 16) % 244;
            if (n > TOTAL_IN - sent)
                n = TOTAL_IN - sent;
            if (n == 0 || (int32_t)n > deviceCredit.load()) {
                std::this_thread::yield();
                continue;
            }
            deviceCredit.fetch_sub((int32_t)n);
            for (uint32_t i = 0; i < n; i++)
                chunk[i] = (uint8_t)((sent + i) % 251);
            Deliver(link, IN_HANDLE, chunk, n);
            sent += n;
        }
    });

    uint32_t received = 0, written = 0, seed = 777;
    bool inOrder = true;
    std::vector<uint8_t> out(2047, 0x55);
    while (received < TOTAL_IN || written < TOTAL_OUT) {
        uint8_t b;
        for (int i = 0; i < 64; i++) {
            int r = BleReadByte(link, &b, GiveCredit);
            if (r != 1)
                break;
            inOrder = inOrder && b == (uint8_t)(received % 251);
            received++;
        }
        if (written < TOTAL_OUT) {
            seed = seed * 1103515245u + 12345u;
            int n = 1 + (int)((seed >> 16) % 600);
            if ((uint32_t)n > TOTAL_OUT - written)
                n = (int)(TOTAL_OUT - written);
            if (n <= link->txCredit.load()) {
                ASSERT_EQ(BleWriteData(link, n, out.data(), Consume), n);
                written += (uint32_t)n;
            }
        } else {
            writesDone = true;
        }
    }
    writesDone = true;
    device.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, TOTAL_IN);
    EXPECT_EQ(BleRingCount(link), 0u);
    EXPECT_EQ(link->txCredit.load(), BLE_INITIAL_TX_CREDIT); // every byte written was given back
}

} // namespace
