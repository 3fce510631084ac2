// The portable rules of the Bluetooth LE link: address parsing, the receive
// ring, the send credit, value-change decoding and the flow control of
// reading and writing. Runs natively (ASan/UBSan) and under Wine.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "core/log.h"
#include "link/ble_stream.h"
#include "tests/support/hex.h"

namespace {

std::string Mac(const uint8_t a[6])
{
    char text[BLE_MAC_TEXT_SIZE];
    FormatMac(a, text);
    return text;
}

// ---- ParseMac ---------------------------------------------------------------

struct MacCase {
    const char *text;
    int stop;          // offset where reading stops; -1 = at the terminator
    const char *bytes; // address afterwards (starting from all zero)
};

TEST(ParseMac, FormsAndStops)
{
    const MacCase cases[] = {
        {"0a:1b:2c:3d:4e:5f", -1, "0a:1b:2c:3d:4e:5f"},
        {"0A1B2C3D4E5F", -1, "0a:1b:2c:3d:4e:5f"},
        {"{0A:1B:2C:3D:4E:5F}", -1, "0a:1b:2c:3d:4e:5f"},
        {"{0A1B:2C3D4E:5F", -1, "0a:1b:2c:3d:4e:5f"},     // separators and braces one by one
        {"0A:1B:2C:3D:4E:5F x", 17, "0a:1b:2c:3d:4e:5f"}, // name mode: stops at the blank
        {"{0a1b2c3d4e5f}#8&20", 14, "0a:1b:2c:3d:4e:5f"}, // the rest of a device path
        {"0A:1B:2C:3D:4E:5", -1, "0a:1b:2c:3d:4e:05"},    // single last digit stops on the end
        {"0A:1B:zz:3D:4E:5F", 6, "0a:1b:00:00:00:00"},    // bytes read before the failure stay
        {" 0A1B2C3D4E5F", 0, "00:00:00:00:00:00"},        // no blanks skipped
        {"+A1B2C3D4E5F0", 0, "00:00:00:00:00:00"},        // no sign
        {"0A:-1B:2C:3D:4E:5F", 3, "0a:00:00:00:00:00"},
        {"Tavirelo", 0, "00:00:00:00:00:00"},             // shorter than 12: nothing read
        {"0A1B2C3D4E5", 0, "00:00:00:00:00:00"},
        {"", 0, "00:00:00:00:00:00"},
    };
    for (const MacCase &c : cases) {
        uint8_t a[6] = {0};
        const char *stop = ParseMac(c.text, a);
        int expected = c.stop < 0 ? (int)strlen(c.text) : c.stop;
        EXPECT_EQ(stop - c.text, expected) << c.text;
        EXPECT_EQ(Mac(a), c.bytes) << c.text;
    }
    uint8_t a[6] = {0};
    EXPECT_EQ(ParseMac(nullptr, a), nullptr);
}

// Every prefix of every accepted form, each in a heap block of exactly its
// size: ParseMac must never read or stop beyond the terminator.
TEST(ParseMac, NeverPastTheTerminator)
{
    const char *forms[] = {"{0A:1B:2C:3D:4E:5F}", "0a1b2c3d4e5f", "0A:1B:2C:3D:4E:5F#"};
    for (const char *form : forms) {
        for (size_t n = 0; n <= strlen(form); n++) {
            char *text = (char *)malloc(n + 1);
            memcpy(text, form, n);
            text[n] = '\0';
            uint8_t a[6];
            const char *stop = ParseMac(text, a);
            EXPECT_GE(stop, text);
            EXPECT_LE(stop, text + n) << form << " cut to " << n;
            free(text);
        }
    }
}

TEST(ParseMac, AddressInDevicePath)
{
    uint8_t a[6];
    const char *path = "\\\\?\\bthledevice#{331a36f5-2459-45ea-9d95-6142f0c4b307}_0A1B2C3D4E5F#8&1a&0&0020";
    const char *stop = ParseMacInPath(path, a);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(*stop, '#');
    EXPECT_EQ(Mac(a), "0a:1b:2c:3d:4e:5f");
    // Fewer than 14 characters from "}_" on, or no "}_": nothing read.
    EXPECT_EQ(ParseMacInPath("x{y}_0a1b2c3d4e5", a), nullptr);
    EXPECT_EQ(Mac(a), "00:00:00:00:00:00");
    EXPECT_EQ(ParseMacInPath("x{y}-0a1b2c3d4e5f", a), nullptr);
    ASSERT_NE(ParseMacInPath("x{y}_0a1b2c3d4e5f", a), nullptr);
}

// ---- the link object ----------------------------------------------------------

enum : uint16_t { DATA_OUT_HANDLE = 0x0010, DATA_IN_HANDLE = 0x0020 };

struct LinkFixture : ::testing::Test {
    alignas(BleLink) unsigned char memory[sizeof(BleLink)];
    BleGattCharacteristic characteristics[3];
    BleLink *link;
    static std::string log;

    void SetUp() override
    {
        memset(characteristics, 0, sizeof characteristics);
        characteristics[0].AttributeHandle = DATA_OUT_HANDLE;
        characteristics[1].AttributeHandle = DATA_IN_HANDLE;
        characteristics[2].AttributeHandle = 0x0030;
        link = BleLinkInit(memory);
        link->characteristics = characteristics;
        link->characteristicCount = 3;
        log.clear();
        LogTap = [](const char *text, size_t n) { log.append(text, n); };
    }
    void TearDown() override { LogTap = nullptr; }

    void Value(uint16_t handle, std::vector<uint8_t> bytes)
    {
        BleValueChanged(link, handle, bytes.data(), bytes.size());
    }
    std::vector<uint8_t> Drain()
    {
        std::vector<uint8_t> out;
        uint8_t b;
        while (BleRingTake(link, &b))
            out.push_back(b);
        return out;
    }
};
std::string LinkFixture::log;

TEST_F(LinkFixture, StartsWithCredit2047AndAnEmptyRing)
{
    EXPECT_EQ(link->txCredit.load(), 2047);
    EXPECT_EQ(link->rxFreed, 0);
    EXPECT_EQ(BleRingCount(link), 0u);
    EXPECT_EQ(link->device, BLE_INVALID_DEVICE);
}

TEST_F(LinkFixture, RingHolds2499AndDropsTheRestOfTheValue)
{
    std::vector<uint8_t> data(2600);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7);
    BleValueChanged(link, DATA_IN_HANDLE, data.data(), data.size());
    EXPECT_EQ(BleRingCount(link), 2499u);
    std::vector<uint8_t> got = Drain();
    ASSERT_EQ(got.size(), 2499u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    EXPECT_EQ(BleRingCount(link), 0u);
    EXPECT_EQ(log, "");
}

TEST_F(LinkFixture, RingKeepsOrderAcrossTheWrap)
{
    std::vector<uint8_t> first(2000, 0xAA);
    EXPECT_EQ(BleRingPut(link, first.data(), first.size()), 2000u);
    EXPECT_EQ(Drain().size(), 2000u);
    std::vector<uint8_t> second(2499);
    for (size_t i = 0; i < second.size(); i++)
        second[i] = (uint8_t)i;
    EXPECT_EQ(BleRingPut(link, second.data(), second.size()), 2499u);
    EXPECT_EQ(BleRingCount(link), 2499u);
    EXPECT_EQ(Drain(), second);
}

TEST_F(LinkFixture, FlowControlMessagesFromTheDevice)
{
    struct Step {
        uint16_t handle;
        std::vector<uint8_t> bytes;
        int credit;
    } steps[] = {
        {DATA_OUT_HANDLE, {0x00, 0xD0, 0x07}, 2000},       // initial size replaces
        {DATA_OUT_HANDLE, {0x01, 0x64, 0x00}, 2100},       // freed adds
        {DATA_OUT_HANDLE, {0x02, 0x10, 0x00}, 2100},       // unknown kind
        {DATA_OUT_HANDLE, {0x01, 0x64, 0x00, 0x00}, 2100}, // 4 bytes
        {DATA_OUT_HANDLE, {0x01, 0x64}, 2100},             // 2 bytes
        {0x0030, {0x01, 0x01, 0x00}, 2101},                // any other registered handle counts too
        {DATA_OUT_HANDLE, {0x00, 0xFF, 0xFF}, 65535},
        {DATA_OUT_HANDLE, {0x01, 0x02, 0x00}, 1},          // 16-bit, wrapping
    };
    for (const Step &s : steps) {
        Value(s.handle, s.bytes);
        EXPECT_EQ(link->txCredit.load(), s.credit) << HexBytes(s.bytes.data(), s.bytes.size());
    }
    EXPECT_EQ(BleRingCount(link), 0u);
    // A 3-byte value on the data handle is data, not credit.
    Value(DATA_IN_HANDLE, {0x00, 0x05, 0x00});
    EXPECT_EQ(link->txCredit.load(), 1);
    EXPECT_EQ(Drain(), (std::vector<uint8_t>{0x00, 0x05, 0x00}));
}

// The platform's event record is decoded without trusting it.
TEST_F(LinkFixture, EventRecordBounds)
{
    alignas(4) uint8_t raw[16] = {0};
    BleGattCharacteristicValue *value = (BleGattCharacteristicValue *)raw;
    memcpy(raw + 4, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    BleGattValueChangedEvent event = {DATA_IN_HANDLE, 0, value};

    struct Case {
        size_t recordSize;
        uint32_t dataSize;
        bool withValue;
        const char *stored;
    } cases[] = {
        {12, 8, true, "11 22 33 44 55 66 77 88"},
        {8, 8, true, "11 22 33 44"},   // DataSize beyond the record: only what exists
        {4, 8, true, ""},
        {3, 8, true, ""},              // smaller than the DataSize field itself
        {12, 0, true, ""},
        {12, 8, false, ""},
    };
    for (const Case &c : cases) {
        value->DataSize = c.dataSize;
        event.CharacteristicValueDataSize = c.recordSize;
        event.CharacteristicValue = c.withValue ? value : nullptr;
        BleHandleEvent(BLE_EVENT_CHARACTERISTIC_VALUE_CHANGED, &event, link);
        std::vector<uint8_t> got = Drain();
        EXPECT_EQ(HexBytes(got.data(), got.size()), c.stored) << c.recordSize << "/" << c.dataSize;
    }
    BleHandleEvent(0, nullptr, link);
    event.CharacteristicValue = value;
    event.CharacteristicValueDataSize = 12;
    BleHandleEvent(0, &event, nullptr);
    EXPECT_EQ(BleRingCount(link), 0u);
}

// ---- writing --------------------------------------------------------------------

struct Chunks {
    static std::vector<unsigned> sizes;
    static std::vector<uint8_t> bytes;
    static int failAt;                  // 0-based chunk that fails, -1 none
    static void (*during)(BleLink *, unsigned index);
    static BleHresult Write(BleLink *link, const uint8_t *data, unsigned n)
    {
        unsigned index = (unsigned)sizes.size();
        if (during)
            during(link, index);
        if ((int)index == failAt)
            return (BleHresult)0x80070079u;
        sizes.push_back(n);
        bytes.insert(bytes.end(), data, data + n);
        return BLE_HR_OK;
    }
    static void Reset()
    {
        sizes.clear();
        bytes.clear();
        failAt = -1;
        during = nullptr;
    }
};
std::vector<unsigned> Chunks::sizes;
std::vector<uint8_t> Chunks::bytes;
int Chunks::failAt;
void (*Chunks::during)(BleLink *, unsigned);

TEST_F(LinkFixture, WriteWithinCreditIn243ByteChunks)
{
    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i ^ 0x5A);

    Chunks::Reset();
    EXPECT_EQ(BleWriteData(link, 2048, data.data(), Chunks::Write), -1); // credit 2047
    EXPECT_TRUE(Chunks::sizes.empty());
    EXPECT_EQ(link->txCredit.load(), 2047);

    EXPECT_EQ(BleWriteData(link, 2047, data.data(), Chunks::Write), 2047);
    EXPECT_EQ(Chunks::sizes, (std::vector<unsigned>{243, 243, 243, 243, 243, 243, 243, 243, 103}));
    EXPECT_TRUE(std::equal(Chunks::bytes.begin(), Chunks::bytes.end(), data.begin()));
    EXPECT_EQ(Chunks::bytes.size(), 2047u);
    EXPECT_EQ(link->txCredit.load(), 0);

    Chunks::Reset();
    BleCreditSet(link, 600);
    EXPECT_EQ(BleWriteData(link, 500, data.data(), Chunks::Write), 500);
    EXPECT_EQ(Chunks::sizes, (std::vector<unsigned>{243, 243, 14}));
    EXPECT_EQ(link->txCredit.load(), 100);
    EXPECT_EQ(log, ""); // the data path writes nothing to the log
}

TEST_F(LinkFixture, WriteEdges)
{
    uint8_t data[300] = {0};
    Chunks::Reset();
    EXPECT_EQ(BleWriteData(link, 0, data, Chunks::Write), 0);
    EXPECT_EQ(BleWriteData(link, -5, data, Chunks::Write), -5);
    EXPECT_EQ(BleWriteData(link, 10, nullptr, Chunks::Write), -1);
    EXPECT_TRUE(Chunks::sizes.empty());

    // A failed chunk ends the write; what went out stays spent.
    Chunks::failAt = 1;
    EXPECT_EQ(BleWriteData(link, 300, data, Chunks::Write), -1);
    EXPECT_EQ(Chunks::sizes, (std::vector<unsigned>{243}));
    EXPECT_EQ(link->txCredit.load(), 2047 - 243);
    EXPECT_EQ(log, "");
}

// The device announces a smaller buffer while a multi-chunk write is under
// way: the credit must stop at 0, not wrap to about 65000.
TEST_F(LinkFixture, CreditSaturatesWhenLoweredDuringAWrite)
{
    uint8_t data[515] = {0};
    Chunks::Reset();
    Chunks::during = [](BleLink *l, unsigned index) {
        if (index == 1) {
            uint8_t msg[3];
            BleBuildFlowMsg(msg, INITIAL_BUF_SIZE_MSG, 100);
            BleValueChanged(l, DATA_OUT_HANDLE, msg, 3);
        }
    };
    EXPECT_EQ(BleWriteData(link, 515, data, Chunks::Write), 515);
    EXPECT_EQ(Chunks::sizes, (std::vector<unsigned>{243, 243, 29}));
    EXPECT_EQ(link->txCredit.load(), 0);
    // With no credit the next write is refused.
    EXPECT_EQ(BleWriteData(link, 1, data, Chunks::Write), -1);
}

// ---- reading ----------------------------------------------------------------------

struct Flow {
    static std::vector<std::string> sent;
    static BleHresult result;
    static BleHresult Send(BleLink *, uint8_t kind, uint16_t value)
    {
        uint8_t msg[3];
        BleBuildFlowMsg(msg, kind, value);
        sent.push_back(HexBytes(msg, 3));
        return result;
    }
};
std::vector<std::string> Flow::sent;
BleHresult Flow::result;

TEST_F(LinkFixture, ReadGivesCreditBackPer210Bytes)
{
    std::vector<uint8_t> data(700);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)i;
    BleRingPut(link, data.data(), data.size());
    Flow::sent.clear();
    Flow::result = BLE_HR_OK;

    uint8_t b = 0;
    for (int i = 0; i < 209; i++) {
        ASSERT_EQ(BleReadByte(link, &b, Flow::Send), 1);
        ASSERT_EQ(b, data[i]);
    }
    EXPECT_TRUE(Flow::sent.empty());
    EXPECT_EQ(BleReadByte(link, &b, Flow::Send), 1); // the 210th
    EXPECT_EQ(Flow::sent, (std::vector<std::string>{"01 D2 00"}));
    EXPECT_EQ(link->rxFreed, 0);

    // The next batch's message fails: the count is kept and the next byte
    // tries again with 211.
    for (int i = 0; i < 209; i++)
        BleReadByte(link, &b, Flow::Send);
    Flow::result = (BleHresult)0x80070079u;
    EXPECT_EQ(BleReadByte(link, &b, Flow::Send), 1);
    EXPECT_EQ(log, "!sendFlowControlMsg(.., BUF_BYTES_FREED_MSG, ..): 0x79\n");
    Flow::result = BLE_HR_OK;
    EXPECT_EQ(BleReadByte(link, &b, Flow::Send), 1);
    EXPECT_EQ(Flow::sent, (std::vector<std::string>{"01 D2 00", "01 D2 00", "01 D3 00"}));
    EXPECT_EQ(link->rxFreed, 0);
    EXPECT_EQ(b, data[420]);
}

TEST_F(LinkFixture, ReadEmptyAndMissingBuffer)
{
    Flow::sent.clear();
    uint8_t b = 0x77;
    EXPECT_EQ(BleReadByte(link, &b, Flow::Send), 0);
    EXPECT_EQ(b, 0x77);
    uint8_t one = 0x42;
    BleRingPut(link, &one, 1);
    EXPECT_EQ(BleReadByte(link, nullptr, Flow::Send), -1);
    EXPECT_EQ(BleRingCount(link), 1u); // nothing taken
    EXPECT_EQ(BleReadByte(link, &b, Flow::Send), 1);
    EXPECT_EQ(b, 0x42);
    EXPECT_TRUE(Flow::sent.empty());
}

TEST(FlowMsg, Bytes)
{
    uint8_t m[3];
    BleBuildFlowMsg(m, INITIAL_BUF_SIZE_MSG, BLE_RING_CAPACITY);
    EXPECT_EQ(HexBytes(m, 3), "00 C3 09");
    BleBuildFlowMsg(m, BUF_BYTES_FREED_MSG, 210);
    EXPECT_EQ(HexBytes(m, 3), "01 D2 00");
    EXPECT_EQ(BleHrLow((BleHresult)0x80070079u), 0x79u);
    EXPECT_EQ(BleHrLow((BleHresult)0x80070057u), 0x57u);
}

} // namespace
