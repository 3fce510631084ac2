// The image tool against the loader itself: what the tool packs, the loader
// opens and reads block by block; where the tool's check refuses a file, the
// loader refuses it with the same error number.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/platform.h"
#include "protocol/image.h"
#include "tests/support/divert_boxes.h"
#include "tests/support/files.h"
#include "tools/imgtool/imgtool.h"
#include "core/seat.h"

namespace {

typedef std::vector<uint8_t> Bytes;

std::string Boxes;
// Takes the place of the message box: the text is kept in Boxes and OK is answered, so no test
// waits for a click.
int CaptureBox(const char *text, const char *, unsigned)
{
    Boxes += text;
    Boxes += '\n';
    return SEAT_IDOK;
}

// The loader's verdict: 0 accepted, else the n of "Firmware file error (n)",
// -1 for any other report.
int LoaderVerdict(const char *path)
{
    // An error number left from the previous file would otherwise be read as this one's.
    Boxes.clear();
    DivertBoxes(CaptureBox);
    // The image's path travels through the global FirmwarePath, not through the argument of
    // OpenFirmware.
    CopyText(FirmwarePath, sizeof FirmwarePath, path);
    int rc = OpenFirmware("plinsor.exe");
    DivertBoxes(nullptr);
    // On success the firmware stays open for ReadImageBlock until the caller calls CloseFirmware.
    if (rc == 0)
        return 0;
    unsigned n = 0;
    const char *at = strstr(Boxes.c_str(), "Firmware file error (");
    if (!at || sscanf(at, "Firmware file error (%u)", &n) != 1)
        return -1;
    return (int)n;
}

// Without the shift term the bytes would repeat every 256 and all 512-byte blocks would be alike.
// The term changes every 128 bytes, so neighbouring blocks differ and one sent twice or out of
// order shows.
Bytes Raw(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)((i * 131 + seed) ^ (i >> 7));
    return b;
}

Bytes Pack(const Bytes &raw, const char *name, const uint8_t version[3], uint8_t attribute)
{
    static uint8_t out[IMG_MAX_FILE];
    PackInput in = {{version[0], version[1], version[2]}, name, attribute, raw.data(), raw.size()};
    size_t n = PackImage(&in, out);
    return Bytes(out, out + n);
}

} // namespace

TEST(ImgtoolAndLoader, SameChecksum)
{
    Bytes b = Raw(5000, 1);
    EXPECT_EQ(Crc16Mcrf4xx(0xFFFF, b.data(), (uint32_t)b.size()), ImgCrc16(0xFFFF, b.data(), b.size()));
}

TEST(ImgtoolAndLoader, LoaderOpensAndReadsPackedImages)
{
    const std::string name75(75, 'z');
    struct {
        size_t raw;
        const char *name;
        uint8_t version[3];
        uint8_t attribute;
    } cases[] = {
        {1, "one byte", {0, 0, 1}, 0},
        {512 - 84, "exactly one block", {1, 3, 0}, 0xFF},
        {512 - 84 + 1, "one byte into the second block", {255, 255, 255}, 7},
        {20000, name75.c_str(), {4, 2, 17}, 0x80},
        {IMG_MAX_RAW, "127 blocks", {9, 8, 7}, 1},
    };
    for (auto &c : cases) {
        Bytes raw = Raw(c.raw, (unsigned)c.raw);
        Bytes file = Pack(raw, c.name, c.version, c.attribute);
        ASSERT_FALSE(file.empty()) << c.raw;
        WriteAll("imgt_loader.img", file);
        ASSERT_EQ(0, LoaderVerdict("imgt_loader.img")) << c.raw << " bytes: " << Boxes;
        EXPECT_EQ(0, memcmp(c.version, ImageHeader.version, 3)) << c.raw;
        EXPECT_STREQ(c.name, ImageHeader.name) << c.raw;
        EXPECT_EQ(c.attribute, ImageHeader.attribute) << c.raw;
        // The length field leaves out the 2 CRC bytes: one firmware byte gives a file of 514 and a
        // length of 512.
        EXPECT_EQ(file.size() - 2, ImageHeader.length) << c.raw;

        // What the state machine would send: whole blocks, then the 2 CRC
        // bytes as the short read that ends the image.
        Bytes sent;
        uint8_t block[IMAGE_BLOCK_SIZE];
        int got;
        // For 429 firmware bytes the reads return 512, 512 and 2.
        while ((got = ReadImageBlock(block)) == IMAGE_BLOCK_SIZE)
            sent.insert(sent.end(), block, block + got);
        EXPECT_EQ(2, got) << c.raw;
        EXPECT_EQ(Bytes(file.begin(), file.end() - 2), sent) << c.raw;
        EXPECT_EQ(0, memcmp(raw.data(), &sent[FIRMWARE_HEADER_SIZE], raw.size())) << c.raw;
        // The next round writes the same path again, so the file is closed first.
        CloseFirmware();
    }
}

TEST(ImgtoolAndLoader, SameVerdictOnDamagedFiles)
{
    const uint8_t v[3] = {1, 3, 0};
    Bytes good = Pack(Raw(300, 5), "Sonder main", v, 0);
    Bytes swapped = good;
    std::swap(swapped[512], swapped[513]);
    Bytes extra = good;
    extra.push_back(0xFF);
    Bytes cut(good.begin(), good.end() - 1);
    Bytes two = {0x00, 0x02};
    Bytes len1000 = Pack(Raw(900, 6), "x", v, 0);
    // 1000 + 2 matches the file size, so only the broken multiple of 512 is left to refuse.
    len1000.resize(1002);
    len1000[80] = 1000 & 0xFF;
    len1000[81] = 1000 >> 8;
    Bytes lenZero = good;
    lenZero[80] = lenZero[81] = 0;
    Bytes flipped = good;
    // The firmware ends at 84 + 300 = 384, so byte 400 is padding: the CRC covers that too.
    flipped[400] ^= 0x40;
    Bytes unterminated = good; // the name fills its whole field
    // The tool refuses a name of 76 characters, so this image is patched by hand over bytes 3 to
    // 78. Its CRC is then computed anew, and both sides are expected to accept it.
    memset(&unterminated[3], 'n', 76);
    uint16_t crc = ImgCrc16(0xFFFF, unterminated.data(), 512);
    unterminated[512] = (uint8_t)crc;
    unterminated[513] = (uint8_t)(crc >> 8);

    const Bytes *files[] = {&good, &swapped, &extra, &cut, &two, &len1000, &lenZero, &flipped, &unterminated};
    // Matched to files by position; a file added there needs its number here, since the loop
    // counts files alone.
    const int expected[] = {0, 3, 2, 2, 2, 2, 2, 3, 0};
    for (size_t i = 0; i < sizeof files / sizeof files[0]; i++) {
        WriteAll("imgt_damaged.img", *files[i]);
        ImageCheck check;
        CheckImage(files[i]->data(), files[i]->size(), 0, &check);
        EXPECT_EQ(expected[i], check.error) << "file " << i << ": " << check.reason;
        EXPECT_EQ(expected[i], LoaderVerdict("imgt_damaged.img")) << "file " << i << ": " << Boxes;
        CloseFirmware();
    }
}
