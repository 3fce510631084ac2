// Arbitrary files through OpenFirmware and the block reads that follow.
// Bit 0 of the first byte asks for the length field and the checksum to be
// made consistent with the file, so that the valid path is reached as well.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "core/state.h"
#include "protocol/image.h"

static char path[64];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    snprintf(path, sizeof path, "/tmp/plinsor-fuzz-image-%d.bin", (int)getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n)
{
    std::vector<uint8_t> file(input, input + n);
    if (n >= 84 && (input[0] & 1)) {
        const size_t image = n - 2;
        file[80] = (uint8_t)image;
        file[81] = (uint8_t)(image >> 8);
        const uint16_t crc = Crc16Mcrf4xx(0xFFFF, file.data(), (uint32_t)image);
        file[image] = (uint8_t)crc;
        file[image + 1] = (uint8_t)(crc >> 8);
    }
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    if (!file.empty())
        fwrite(file.data(), 1, file.size(), f);
    fclose(f);

    CopyText(FirmwarePath, sizeof FirmwarePath, path);
    if (OpenFirmware("/nowhere/plinsor") == 0) {
        if (strlen(ImageHeader.name) > IMAGE_NAME_SIZE || ImageHeader.length % IMAGE_BLOCK_SIZE != 0 ||
            ImageHeader.length + 2u != file.size())
            __builtin_trap();
        uint8_t block[IMAGE_BLOCK_SIZE];
        uint32_t total = 0;
        for (int got; (got = ReadImageBlock(block)) == IMAGE_BLOCK_SIZE;)
            total += IMAGE_BLOCK_SIZE;
        if (total != ImageHeader.length)
            __builtin_trap();
    } else if (FirmwareFile) {
        __builtin_trap(); // a failed open leaves nothing open
    }
    CloseFirmware();
    return 0;
}
