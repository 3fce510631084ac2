// Building and checking image files in memory. The check follows the
// loader's own order (header, length and size, checksum), so the error it
// names is the one a user would see for the same file.
#include <stdio.h>
#include <string.h>
#include "tools/imgtool/imgtool.h"

namespace {

// Table for taking the CRC a byte at a time, filled at compile time: v[i] is what eight right
// shifts make of i, with 0x8408 xored in whenever a 1 bit falls out. 128 becomes 1 after seven
// shifts, and the eighth gives 0x8408, as the static_assert checks.
struct CrcTable {
    uint16_t v[256];
    constexpr CrcTable() : v()
    {
        for (unsigned i = 0; i < 256; i++) {
            unsigned c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? (c >> 1) ^ 0x8408u : c >> 1;
            v[i] = (uint16_t)c;
        }
    }
};
constexpr CrcTable kCrc;
static_assert(kCrc.v[1] == 0x1189 && kCrc.v[128] == 0x8408, "reflected CCITT table");

unsigned Get16(const uint8_t *p) { return p[0] | (unsigned)p[1] << 8; }

} // namespace

// Carries on from crc, so data may be summed in pieces; a new sum starts with 0xFFFF.
uint16_t ImgCrc16(uint16_t crc, const uint8_t *data, size_t n)
{
    for (size_t i = 0; i < n; i++)
        crc = (uint16_t)((crc >> 8) ^ kCrc.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// On failure version may already hold the first numbers: "1.2.x" sets two of them and returns 0.
int ParseVersionText(const char *text, uint8_t version[3])
{
    const char *p = text;
    for (int i = 0; i < 3; i++) {
        if (i > 0 && *p++ != '.')
            return 0;
        unsigned v = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; p++, digits++) {
            v = v * 10 + (unsigned)(*p - '0');
            if (v > 255)
                return 0;
        }
        if (digits == 0)
            return 0;
        version[i] = (uint8_t)v;
    }
    return *p == 0;
}

size_t PackImage(const PackInput *in, uint8_t *out)
{
    size_t nameLength = strlen(in->name);
    if (nameLength >= IMG_NAME_FIELD || in->rawLength > IMG_MAX_RAW)
        return 0;
    size_t used = IMG_HEADER_SIZE + in->rawLength;
    // Rounds up to whole blocks: 1084 bytes give 1595 / 512 = 3 blocks, or 1536 bytes, while
    // exactly 512 stay 512. The limit on rawLength keeps the result at 65024 or less, which fits
    // the 16-bit length field.
    size_t image = (used + IMG_BLOCK - 1) / IMG_BLOCK * IMG_BLOCK;

    // Also supplies the zero after the name and the two zero bytes at 82-83.
    memset(out, 0, IMG_HEADER_SIZE);
    memcpy(out, in->version, 3);
    memcpy(out + 3, in->name, nameLength);
    out[79] = in->attribute;
    out[80] = (uint8_t)(image & 0xFF);
    out[81] = (uint8_t)(image >> 8);
    if (in->rawLength)
        memcpy(out + IMG_HEADER_SIZE, in->raw, in->rawLength);
    memset(out + used, 0xFF, image - used);
    // The CRC covers the length bytes and the padding too, so it comes after every other write to
    // the image.
    uint16_t crc = ImgCrc16(0xFFFF, out, image);
    out[image] = (uint8_t)(crc & 0xFF);
    out[image + 1] = (uint8_t)(crc >> 8);
    return image + 2;
}

void CheckImage(const uint8_t *file, size_t size, int more, ImageCheck *c)
{
    memset(c, 0, sizeof *c);
    if (size < IMG_HEADER_SIZE) {
        c->error = 2;
        snprintf(c->reason, sizeof c->reason, "the header is shorter than %d bytes", IMG_HEADER_SIZE);
        return;
    }
    c->haveHeader = 1;
    memcpy(c->version, file, 3);
    memcpy(c->name, file + 3, IMG_NAME_FIELD);
    // The field may hold no zero of its own; the extra byte in c->name keeps it a proper string.
    c->name[IMG_NAME_FIELD] = 0;
    c->nameTerminated = memchr(file + 3, 0, IMG_NAME_FIELD) != nullptr;
    c->attribute = file[79];
    c->length = (uint16_t)Get16(file + 80);
    c->reserved = (uint16_t)Get16(file + 82);

    size_t expected = (size_t)c->length + 2;
    if (more || size != expected) {
        c->error = 2;
        if (more)
            snprintf(c->reason, sizeof c->reason, "the file is longer than %zu bytes, not L + 2 = %zu",
                     size, expected);
        else
            snprintf(c->reason, sizeof c->reason, "the file size %zu is not L + 2 = %zu", size, expected);
        return;
    }
    if (c->length % IMG_BLOCK != 0) {
        c->error = 2;
        snprintf(c->reason, sizeof c->reason, "the length %u is not a multiple of %d", c->length, IMG_BLOCK);
        return;
    }
    // The size is now known to be length + 2, so both the summed bytes and the stored CRC lie
    // within the buffer.
    c->haveCrc = 1;
    c->computedCrc = ImgCrc16(0xFFFF, file, c->length);
    c->storedCrc = (uint16_t)Get16(file + c->length);
    if (c->storedCrc != c->computedCrc) {
        c->error = 3;
        snprintf(c->reason, sizeof c->reason, "the stored CRC 0x%04X differs from the computed 0x%04X",
                 c->storedCrc, c->computedCrc);
    }
}
