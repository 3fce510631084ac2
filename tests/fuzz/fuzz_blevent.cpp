// The value-changed callback on arbitrary event records, checked against a
// model of the ring and the credit. Each input is a series of events:
//   flags (bit 0 no event, bit 1 no value, bit 2 no context, bit 3 drain the
//   ring first), handle selector, record size (u16), DataSize (u32), n, and
//   n bytes that follow the DataSize field in the record.
// The record is allocated with exactly the size it claims (never more than
// the bytes given), so ASan sees any read beyond it.
#include <deque>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "link/ble_stream.h"

namespace {
enum : uint16_t { OUT_HANDLE = 0x0011, IN_HANDLE = 0x0021, SPARE_HANDLE = 0x0031 };
const uint16_t handles[4] = {OUT_HANDLE, IN_HANDLE, SPARE_HANDLE, 0xFFFF};
alignas(BleLink) unsigned char memory[sizeof(BleLink)];
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BleGattCharacteristic characteristics[3];
    memset(characteristics, 0, sizeof characteristics);
    characteristics[0].AttributeHandle = OUT_HANDLE;
    characteristics[1].AttributeHandle = IN_HANDLE;
    characteristics[2].AttributeHandle = SPARE_HANDLE;
    BleLink *link = BleLinkInit(memory);
    link->characteristics = characteristics;
    link->characteristicCount = 3;

    std::deque<uint8_t> ring;
    uint16_t credit = BLE_INITIAL_TX_CREDIT;
    size_t at = 0;
    while (at + 9 <= size) {
        uint8_t flags = data[at];
        uint16_t handle = handles[data[at + 1] & 3];
        size_t recordSize = data[at + 2] | data[at + 3] << 8;
        uint32_t dataSize;
        memcpy(&dataSize, data + at + 4, 4);
        size_t n = data[at + 8];
        at += 9;
        if (n > size - at)
            n = size - at;
        const uint8_t *payload = data + at;
        at += n;
        if (recordSize > 4 + n)
            recordSize = 4 + n;

        if (flags & 8) {
            uint8_t b;
            while (BleRingTake(link, &b)) {
                if (ring.empty() || ring.front() != b)
                    abort();
                ring.pop_front();
            }
            if (!ring.empty())
                abort();
        }

        uint8_t *record = (uint8_t *)malloc(recordSize ? recordSize : 1);
        if (!record)
            return 0;
        if (recordSize >= 4) {
            memcpy(record, &dataSize, 4);
            memcpy(record + 4, payload, recordSize - 4);
        } else {
            memcpy(record, &dataSize, recordSize);
        }
        BleGattValueChangedEvent event;
        event.ChangedAttributeHandle = handle;
        event.CharacteristicValueDataSize = recordSize;
        event.CharacteristicValue = (flags & 2) ? nullptr : (BleGattCharacteristicValue *)record;
        BleHandleEvent(BLE_EVENT_CHARACTERISTIC_VALUE_CHANGED, (flags & 1) ? nullptr : &event,
                       (flags & 4) ? nullptr : link);
        free(record);

        // The model.
        if (!(flags & 7) && recordSize >= 4) {
            size_t got = dataSize < recordSize - 4 ? dataSize : recordSize - 4;
            if (handle == IN_HANDLE) {
                for (size_t i = 0; i < got && ring.size() < BLE_RING_CAPACITY; i++)
                    ring.push_back(payload[i]);
            } else if (got == 3) {
                uint16_t value = (uint16_t)(payload[1] | payload[2] << 8);
                if (payload[0] == 0)
                    credit = value;
                else if (payload[0] == 1)
                    credit = (uint16_t)(credit + value);
            }
        }
        if (BleRingCount(link) != ring.size() || link->txCredit.load() != credit)
            abort();
    }
    return 0;
}
