// Bluetooth LE link: the parts that need no Windows (see ble_stream.h).
#include "link/ble_stream.h"

#include <new>
#include <stdio.h>
#include <string.h>

#include "core/log.h"

// The value of one hex digit, either case; -1 for any other character.
static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char *ParseMac(const char *text, uint8_t address[6])
{
    if (!text)
        return text;
    for (int i = 0; i < 12; i++)
        if (text[i] == '\0')
            return text;
    const char *p = text;
    if (*p == '{')
        p++;
    for (int k = 0; k < 6; k++) {
        if (k > 0 && *p == ':')
            p++;
        // One or two hex digits exactly here: no blanks, signs or "0x".
        int high = HexValue(p[0]);
        if (high < 0)
            return p;
        int low = HexValue(p[1]);
        address[k] = (uint8_t)(low < 0 ? high : high * 16 + low);
        // A pair always takes two characters, whatever the second one is,
        // except that a single digit at the very end stops on the terminator.
        p += p[1] == '\0' ? 1 : 2;
    }
    if (*p == '}')
        p++;
    return p;
}

void FormatMac(const uint8_t a[6], char text[BLE_MAC_TEXT_SIZE])
{
    snprintf(text, BLE_MAC_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

const char *ParseMacInPath(const char *path, uint8_t address[6])
{
    memset(address, 0, 6);
    const char *mark = path ? strstr(path, "}_") : nullptr;
    if (!mark || strlen(mark) < 14)
        return nullptr;
    return ParseMac(mark + 2, address);
}

BleLink *BleLinkInit(void *memory)
{
    BleLink *link = new (memory) BleLink;
    link->device = BLE_INVALID_DEVICE;
    link->characteristics = nullptr;
    link->characteristicCount = 0;
    link->valueChangedEvent = nullptr;
    link->registration = nullptr;
    link->txCredit.store(BLE_INITIAL_TX_CREDIT, std::memory_order_relaxed);
    link->rxFreed = 0;
    link->recWrite.store(0, std::memory_order_relaxed);
    link->recRead.store(0, std::memory_order_relaxed);
    return link;
}

// ---- ring ---------------------------------------------------------------

unsigned BleRingPut(BleLink *link, const uint8_t *data, size_t n)
{
    uint32_t write = link->recWrite.load(std::memory_order_relaxed); // ours
    uint32_t read = link->recRead.load(std::memory_order_acquire);
    unsigned stored = 0;
    while (stored < n) {
        uint32_t next = write + 1 == BLE_RING_SIZE ? 0 : write + 1;
        if (next == read)
            break; // full: the rest of this value is dropped
        link->recBuf[write] = data[stored++];
        write = next;
    }
    link->recWrite.store(write, std::memory_order_release);
    return stored;
}

unsigned BleRingCount(const BleLink *link)
{
    uint32_t write = link->recWrite.load(std::memory_order_acquire);
    uint32_t read = link->recRead.load(std::memory_order_relaxed); // ours
    return (write + BLE_RING_SIZE - read) % BLE_RING_SIZE;
}

bool BleRingTake(BleLink *link, uint8_t *byte)
{
    uint32_t read = link->recRead.load(std::memory_order_relaxed);
    if (read == link->recWrite.load(std::memory_order_acquire))
        return false;
    *byte = link->recBuf[read];
    link->recRead.store(read + 1 == BLE_RING_SIZE ? 0 : read + 1, std::memory_order_release);
    return true;
}

// ---- credit -------------------------------------------------------------

void BleCreditSet(BleLink *link, uint16_t value)
{
    link->txCredit.exchange(value, std::memory_order_relaxed);
}

void BleCreditAdd(BleLink *link, uint16_t value)
{
    link->txCredit.fetch_add(value, std::memory_order_relaxed);
}

void BleCreditSpend(BleLink *link, uint16_t value)
{
    uint16_t old = link->txCredit.load(std::memory_order_relaxed);
    uint16_t now;
    do {
        now = old > value ? (uint16_t)(old - value) : 0;
    } while (!link->txCredit.compare_exchange_weak(old, now, std::memory_order_relaxed));
}

// ---- value changes --------------------------------------------------------

void BleBuildFlowMsg(uint8_t out[3], uint8_t kind, uint16_t value)
{
    out[0] = kind;
    out[1] = (uint8_t)(value & 0xFF);
    out[2] = (uint8_t)(value >> 8);
}

void BleValueChanged(BleLink *link, uint16_t handle, const uint8_t *data, size_t size)
{
    if (!link || !data || size == 0)
        return;
    if (link->characteristics && link->characteristicCount > BLE_DATA_FROM_DEVICE &&
        handle == link->characteristics[BLE_DATA_FROM_DEVICE].AttributeHandle) {
        BleRingPut(link, data, size);
        return;
    }
    if (size != 3)
        return;
    uint16_t value = (uint16_t)(data[1] | data[2] << 8);
    if (data[0] == INITIAL_BUF_SIZE_MSG)
        BleCreditSet(link, value);
    else if (data[0] == BUF_BYTES_FREED_MSG)
        BleCreditAdd(link, value);
}

void BleHandleEvent(int eventType, const void *eventOut, void *context)
{
    (void)eventType; // only value changes are ever registered
    if (!context || !eventOut)
        return;
    const BleGattValueChangedEvent *event = (const BleGattValueChangedEvent *)eventOut;
    const BleGattCharacteristicValue *value = event->CharacteristicValue;
    // CharacteristicValueDataSize is the size of the whole value record, so
    // the data bytes that really exist are that size less the DataSize field.
    const size_t header = offsetof(BleGattCharacteristicValue, Data);
    if (!value || event->CharacteristicValueDataSize < header)
        return;
    size_t size = value->DataSize;
    if (size > event->CharacteristicValueDataSize - header)
        size = event->CharacteristicValueDataSize - header;
    BleValueChanged((BleLink *)context, event->ChangedAttributeHandle, value->Data, size);
}

// ---- data path ------------------------------------------------------------

int BleReadByte(BleLink *link, uint8_t *buffer, BleFlowSender send)
{
    if (BleRingCount(link) == 0)
        return 0;
    if (!buffer)
        return -1;
    if (!BleRingTake(link, buffer))
        return 0;
    link->rxFreed++;
    if (link->rxFreed >= BLE_FREED_BATCH) {
        BleHresult hr = send(link, BUF_BYTES_FREED_MSG, link->rxFreed);
        if (hr == BLE_HR_OK)
            link->rxFreed = 0;
        else // kept, so the next byte read tries again with the larger count
            LogPrintf("!sendFlowControlMsg(.., BUF_BYTES_FREED_MSG, ..): 0x%x\n", BleHrLow(hr));
    }
    return 1;
}

int BleWriteData(BleLink *link, int length, const void *data, BleChunkWriter write)
{
    // One read of the credit for the whole buffer; the link never waits.
    if (!data || length > (int)link->txCredit.load(std::memory_order_relaxed))
        return -1;
    if (length <= 0)
        return length;
    const uint8_t *p = (const uint8_t *)data;
    int left = length;
    while (left > 0) {
        unsigned chunk = left > BLE_CHUNK_SIZE ? (unsigned)BLE_CHUNK_SIZE : (unsigned)left;
        if (write(link, p, chunk) != BLE_HR_OK)
            return -1; // chunks already sent stay sent, their credit spent
        BleCreditSpend(link, (uint16_t)chunk);
        p += chunk;
        left -= (int)chunk;
    }
    return length;
}
