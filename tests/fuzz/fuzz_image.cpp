// Arbitrary files through OpenFirmware and the block reads that follow, the
// file served from memory. The verdict, the reported error number, the
// decoded header and the blocks read are checked against an independent
// reading of the same bytes (a checksum table of its own, not the
// loader's).
//
// Byte 0 (which is also the first version number):
//   bit 0  make the length field and the checksum consistent with the file,
//          so that the valid path is reached as well;
//   bit 1  the file goes bad: reads fail after (byte 0 >> 2) of them.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "platform/platform.h"
#include "protocol/image.h"

namespace {

const char Path[] = "C:\\images\\fuzz.bin"; // no real file has this name here

int Reported; // the error number of the last report, -1 none, -2 another text

void Route(const char *text)
{
    static const char prefix[] = "!Firmware file error (";
    const size_t p = sizeof prefix - 1;
    if (strncmp(text, prefix, p) == 0 && text[p] >= '0' && text[p] <= '9' && strcmp(text + p + 1, ").\n") == 0)
        Reported = text[p] - '0';
    else if (strncmp(text, "!Can't open firmware file ", 26) == 0)
        Reported = 0;
    else
        Reported = -2;
}

// The harness's own work is left out of the coverage instrumentation: it is
// not what is being explored, and traced loops over every byte would cost
// most of the time of a run.
#define HARNESS __attribute__((no_sanitize("coverage")))

// The checksum worked out bit by bit, apart from the loader's table.
uint16_t CrcTable[256];

HARNESS void MakeCrcTable(void)
{
    for (unsigned i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (uint16_t)((c >> 1) ^ 0x8408) : (uint16_t)(c >> 1);
        CrcTable[i] = c;
    }
}

__attribute__((no_sanitize("address", "coverage"))) uint16_t Crc(const uint8_t *p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++)
        crc = (uint16_t)((crc >> 8) ^ CrcTable[(crc ^ p[i]) & 0xFF]);
    return crc;
}

// What the loader must answer for this file when `reads` reads succeed:
// 0 valid, else the error number. crc: the file's checksum when known.
HARNESS int Expected(const std::vector<uint8_t> &f, uint32_t reads, int crc)
{
    if (reads == 0)
        return 1; // the header read itself fails
    if (f.size() < FIRMWARE_HEADER_SIZE)
        return 2;
    const uint32_t length = f[80] | (f[81] << 8);
    if (f.size() != length + 2u || length % IMAGE_BLOCK_SIZE != 0)
        return 2;
    if (reads < 2 + length / IMAGE_BLOCK_SIZE) // header, blocks, checksum
        return 1;
    if (crc < 0)
        crc = Crc(f.data(), length);
    return (f[length] | (f[length + 1] << 8)) == crc ? 0 : 3;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ReportRoute = Route;
    MakeCrcTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n)
{
    std::vector<uint8_t> file(input, input + n);
    int fixedCrc = -1;
    if (n >= 84 && (input[0] & 1)) {
        const size_t image = n - 2;
        file[80] = (uint8_t)image;
        file[81] = (uint8_t)(image >> 8);
        // Only whole blocks are ever summed: any other length is refused
        // before the checksum counts.
        if (image % IMAGE_BLOCK_SIZE == 0 && image <= 0xFFFF) {
            const uint16_t crc = Crc(file.data(), image);
            file[image] = (uint8_t)crc;
            file[image + 1] = (uint8_t)(crc >> 8);
            fixedCrc = crc;
        }
    }
    const uint32_t reads = n && (input[0] & 2) ? input[0] >> 2 : PLAT_READS_UNLIMITED;
    const PlatMemoryFile served = {Path, file.data(), file.size(), reads};
    PlatServeFromMemory(&served);

    Reported = -1;
    CopyText(FirmwarePath, sizeof FirmwarePath, Path);
    const int expected = Expected(file, reads, fixedCrc);
    const int opened = OpenFirmware("C:\\nowhere\\plinsor.exe");
    if ((opened == 0) != (expected == 0))
        __builtin_trap();
    if (opened != 0) {
        if (FirmwareFile || Reported != expected)
            __builtin_trap(); // a failed open reports its error and leaves nothing open
    } else {
        if (Reported != -1 || memcmp(ImageHeader.version, file.data(), 3) != 0 ||
            ImageHeader.attribute != file[79] || ImageHeader.length + 2u != file.size())
            __builtin_trap();
        const size_t nameLength = strnlen((const char *)file.data() + 3, IMAGE_NAME_SIZE);
        if (strlen(ImageHeader.name) != nameLength || memcmp(ImageHeader.name, file.data() + 3, nameLength) != 0)
            __builtin_trap();
        // Every block of the image, in order, then the checksum's two bytes.
        const uint32_t blocks = ImageHeader.length / IMAGE_BLOCK_SIZE;
        uint32_t left = reads == PLAT_READS_UNLIMITED ? reads : reads - (2 + blocks);
        uint8_t block[IMAGE_BLOCK_SIZE];
        uint32_t at = 0;
        int got;
        while ((got = ReadImageBlock(block)) == IMAGE_BLOCK_SIZE) {
            if (at >= ImageHeader.length || memcmp(block, file.data() + at, IMAGE_BLOCK_SIZE) != 0)
                __builtin_trap();
            at += IMAGE_BLOCK_SIZE;
        }
        const uint32_t readable = left == PLAT_READS_UNLIMITED ? blocks : (left < blocks ? left : blocks);
        if (at != readable * IMAGE_BLOCK_SIZE)
            __builtin_trap();
        if (got != (left > blocks ? 2 : -1))
            __builtin_trap();
    }
    CloseFirmware();
    if (PlatServeFromMemory(nullptr) != 0)
        __builtin_trap(); // an open of the image was never closed
    return 0;
}
