// The firmware image file: layout, checksum and where it is looked for.
#include "tests/protocol/harness.h"

#include <string.h>

#include "core/state.h"
#include "protocol/image.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const uint8_t V130[3] = {1, 3, 0};

class Image : public ProtocolTest {
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        dir = LoaderPath(scratch.path);
        program = dir + "\\plinsor.exe";
    }
    int Open(const std::string &path)
    {
        CopyText(FirmwarePath, sizeof FirmwarePath, path.c_str());
        Log.clear();
        Boxes.clear();
        return OpenFirmware(program.c_str());
    }
    ScratchDir scratch;
    std::string dir, program; // the loader's form of the scratch folder and a program in it
};

} // namespace

TEST(Crc16, CheckValueAndTable)
{
    const char *text = "123456789";
    EXPECT_EQ(0x6F91, Crc16Mcrf4xx(0xFFFF, (const uint8_t *)text, 9));
    const uint8_t one = 1, b128 = 128;
    // One step from 0 exposes the table entry itself.
    EXPECT_EQ(0x1189, Crc16Mcrf4xx(0, &one, 1));
    EXPECT_EQ(0x8408, Crc16Mcrf4xx(0, &b128, 1));
}

// Every table entry against the reflected polynomial worked bit by bit: the
// test images are made with the loader's own function, so a wrong entry
// would otherwise pass every image test.
TEST(Crc16, EveryTableEntryMatchesTheBitwiseCrc)
{
    for (unsigned byte = 0; byte < 256; byte++) {
        uint16_t crc = (uint16_t)byte;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0x8408) : (uint16_t)(crc >> 1);
        const uint8_t b = (uint8_t)byte;
        EXPECT_EQ(crc, Crc16Mcrf4xx(0, &b, 1)) << "entry " << byte;
    }
}

TEST_F(Image, ValidationTable)
{
    auto good = MakeImage(1, V130, "Sonder fw");
    auto swapped = good;
    std::swap(swapped[512], swapped[513]);
    ASSERT_NE(swapped[512], swapped[513]);
    auto extra = good;
    extra.push_back(0);
    auto length1000 = MakeImage(2, V130, "x");
    length1000.resize(1002);
    length1000[80] = 1000 & 0xFF;
    length1000[81] = 1000 >> 8;
    auto lengthZero = good;
    lengthZero[80] = lengthZero[81] = 0;
    auto badData = good;
    badData[300] ^= 1;

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        unsigned error; // 0: valid
    };
    const std::vector<Case> cases = {
        {"one valid block", good, 0},
        {"three valid blocks", MakeImage(3, V130, "three"), 0},
        {"checksum high byte first", swapped, 3},
        {"a data byte changed", badData, 3},
        {"one extra byte", extra, 2},
        {"a 2-byte file", {0x00, 0x02}, 2},
        {"83 bytes: header short", std::vector<uint8_t>(good.begin(), good.begin() + 83), 2},
        {"length 1000 in a 1002-byte file", length1000, 2},
        {"length 0", lengthZero, 2},
        {"empty file", {}, 2},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "\\case" + std::to_string(i++) + ".bin";
        WriteAll(path, c.bytes);
        const int r = Open(path);
        EXPECT_EQ(c.error ? 1 : 0, r);
        EXPECT_EQ("Firmware file: " + path + "\n", Log.substr(0, Log.find('\n') + 1));
        if (c.error) {
            EXPECT_EQ(nullptr, FirmwareFile);
            ASSERT_EQ(1u, Boxes.size());
            EXPECT_EQ("Firmware file error (" + std::to_string(c.error) + ").\n", Boxes[0].text);
            EXPECT_EQ("Error", Boxes[0].caption);
        } else {
            EXPECT_NE(nullptr, FirmwareFile);
            EXPECT_TRUE(Boxes.empty());
            // Left at offset 0: the first block read is the header's block.
            uint8_t block[512];
            ASSERT_EQ(512, ReadImageBlock(block));
            EXPECT_EQ(0, memcmp(block, c.bytes.data(), 512));
        }
    }
}

TEST_F(Image, HeaderIsDecodedAndTheNameBounded)
{
    auto image = MakeImage(2, V130, std::string(76, 'N'));
    image[79] = 0x5A; // the attribute byte right after the name field
    SealImage(image);
    WriteAll(dir + "\\n.bin", image);
    ASSERT_EQ(0, Open(dir + "\\n.bin"));
    EXPECT_EQ(std::string(76, 'N'), ImageHeader.name);
    EXPECT_EQ(1, ImageHeader.version[0]);
    EXPECT_EQ(3, ImageHeader.version[1]);
    EXPECT_EQ(0x5A, ImageHeader.attribute);
    EXPECT_EQ(1024, ImageHeader.length);
}

TEST_F(Image, BareNameIsFoundBesideTheProgram)
{
    WriteAll(dir + "\\fw-beside.bin", MakeImage(1, V130, "b"));
    ASSERT_EQ(0, Open("fw-beside.bin"));
    EXPECT_EQ(dir + "\\fw-beside.bin", FirmwarePath);

    // Not found anywhere: the report shows where it was looked for last.
    EXPECT_EQ(1, Open("absent-fw.bin"));
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Can't open firmware file " + dir + "\\absent-fw.bin.\n", Boxes[0].text);
    EXPECT_EQ(nullptr, FirmwareFile);
}

TEST_F(Image, NameWithASeparatorIsNotLookedForElsewhere)
{
    WriteAll(dir + "\\fw.bin", MakeImage(1, V130, "b"));
    for (const char *name : {"sub\\fw.bin", "Q:fw.bin"}) {
        EXPECT_EQ(1, Open(name));
        EXPECT_STREQ(name, FirmwarePath);
        ASSERT_EQ(1u, Boxes.size());
        EXPECT_EQ(std::string("Can't open firmware file ") + name + ".\n", Boxes[0].text);
    }
}

TEST_F(Image, SecondOpenClosesTheFirst)
{
    WriteAll(dir + "\\a.bin", MakeImage(1, V130, "a"));
    WriteAll(dir + "\\b.bin", MakeImage(2, V130, "b"));
    ASSERT_EQ(0, Open(dir + "\\a.bin"));
    PlatFile first = FirmwareFile;
    uint8_t block[512];
    ASSERT_EQ(512, ReadImageBlock(block)); // moved on in the first file
    ASSERT_EQ(0, Open(dir + "\\b.bin"));
    EXPECT_STREQ("b", ImageHeader.name);
    ASSERT_EQ(512, ReadImageBlock(block));
    EXPECT_EQ('b', block[3]);
    // The first handle is gone: reading it fails (it may have been reused
    // only by the second open).
    if (first != FirmwareFile) {
        uint32_t done = 0;
        EXPECT_FALSE(PlatRead(first, block, 1, &done));
    }
    // A failed open leaves nothing open either.
    EXPECT_EQ(1, Open(dir + "\\missing.bin"));
    EXPECT_EQ(nullptr, FirmwareFile);
}

TEST_F(Image, ADeviceOrPipeIsRefusedUnread)
{
#ifdef _WIN32
    const std::string path = "NUL";
#else
    const std::string path = dir + "\\fifo";
    ASSERT_EQ(0, mkfifo(HostPath(path).c_str(), 0600));
#endif
    EXPECT_EQ(1, Open(path));
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Firmware file error (2).\n", Boxes[0].text);
    EXPECT_EQ(nullptr, FirmwareFile);
}

#ifndef _WIN32
TEST_F(Image, SizeIsComparedInFull)
{
    // 4 GiB + 514 bytes: the low 32 bits of the size say L + 2. Sparse, so
    // it costs no disk space.
    auto image = MakeImage(1, V130, "big");
    const std::string path = dir + "\\big.bin";
    WriteAll(path, image);
    ASSERT_EQ(0, truncate(HostPath(path).c_str(), (off_t)0x100000000LL + 514));
    EXPECT_EQ(1, Open(path));
    ASSERT_EQ(1u, Boxes.size());
    EXPECT_EQ("Firmware file error (2).\n", Boxes[0].text);
}
#endif
