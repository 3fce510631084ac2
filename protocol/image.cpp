// The firmware image file: found, opened and validated before an upload, then
// read block by block by the state machine.
#include "protocol/image.h"
#include "core/paths.h"
#include "core/log.h"
#include "core/state.h"

#include <string.h>

FirmwareHeader ImageHeader;
PlatFile FirmwareFile;

// CRC-16/MCRF4XX: polynomial 0x1021 reflected (0x8408), initial 0xFFFF,
// reflected in and out, no final xor.
static const uint16_t CrcTable[256] = {
    0x0000, 0x1189, 0x2312, 0x329B, 0x4624, 0x57AD, 0x6536, 0x74BF, 0x8C48, 0x9DC1, 0xAF5A, 0xBED3, 0xCA6C, 0xDBE5, 0xE97E, 0xF8F7,
    0x1081, 0x0108, 0x3393, 0x221A, 0x56A5, 0x472C, 0x75B7, 0x643E, 0x9CC9, 0x8D40, 0xBFDB, 0xAE52, 0xDAED, 0xCB64, 0xF9FF, 0xE876,
    0x2102, 0x308B, 0x0210, 0x1399, 0x6726, 0x76AF, 0x4434, 0x55BD, 0xAD4A, 0xBCC3, 0x8E58, 0x9FD1, 0xEB6E, 0xFAE7, 0xC87C, 0xD9F5,
    0x3183, 0x200A, 0x1291, 0x0318, 0x77A7, 0x662E, 0x54B5, 0x453C, 0xBDCB, 0xAC42, 0x9ED9, 0x8F50, 0xFBEF, 0xEA66, 0xD8FD, 0xC974,
    0x4204, 0x538D, 0x6116, 0x709F, 0x0420, 0x15A9, 0x2732, 0x36BB, 0xCE4C, 0xDFC5, 0xED5E, 0xFCD7, 0x8868, 0x99E1, 0xAB7A, 0xBAF3,
    0x5285, 0x430C, 0x7197, 0x601E, 0x14A1, 0x0528, 0x37B3, 0x263A, 0xDECD, 0xCF44, 0xFDDF, 0xEC56, 0x98E9, 0x8960, 0xBBFB, 0xAA72,
    0x6306, 0x728F, 0x4014, 0x519D, 0x2522, 0x34AB, 0x0630, 0x17B9, 0xEF4E, 0xFEC7, 0xCC5C, 0xDDD5, 0xA96A, 0xB8E3, 0x8A78, 0x9BF1,
    0x7387, 0x620E, 0x5095, 0x411C, 0x35A3, 0x242A, 0x16B1, 0x0738, 0xFFCF, 0xEE46, 0xDCDD, 0xCD54, 0xB9EB, 0xA862, 0x9AF9, 0x8B70,
    0x8408, 0x9581, 0xA71A, 0xB693, 0xC22C, 0xD3A5, 0xE13E, 0xF0B7, 0x0840, 0x19C9, 0x2B52, 0x3ADB, 0x4E64, 0x5FED, 0x6D76, 0x7CFF,
    0x9489, 0x8500, 0xB79B, 0xA612, 0xD2AD, 0xC324, 0xF1BF, 0xE036, 0x18C1, 0x0948, 0x3BD3, 0x2A5A, 0x5EE5, 0x4F6C, 0x7DF7, 0x6C7E,
    0xA50A, 0xB483, 0x8618, 0x9791, 0xE32E, 0xF2A7, 0xC03C, 0xD1B5, 0x2942, 0x38CB, 0x0A50, 0x1BD9, 0x6F66, 0x7EEF, 0x4C74, 0x5DFD,
    0xB58B, 0xA402, 0x9699, 0x8710, 0xF3AF, 0xE226, 0xD0BD, 0xC134, 0x39C3, 0x284A, 0x1AD1, 0x0B58, 0x7FE7, 0x6E6E, 0x5CF5, 0x4D7C,
    0xC60C, 0xD785, 0xE51E, 0xF497, 0x8028, 0x91A1, 0xA33A, 0xB2B3, 0x4A44, 0x5BCD, 0x6956, 0x78DF, 0x0C60, 0x1DE9, 0x2F72, 0x3EFB,
    0xD68D, 0xC704, 0xF59F, 0xE416, 0x90A9, 0x8120, 0xB3BB, 0xA232, 0x5AC5, 0x4B4C, 0x79D7, 0x685E, 0x1CE1, 0x0D68, 0x3FF3, 0x2E7A,
    0xE70E, 0xF687, 0xC41C, 0xD595, 0xA12A, 0xB0A3, 0x8238, 0x93B1, 0x6B46, 0x7ACF, 0x4854, 0x59DD, 0x2D62, 0x3CEB, 0x0E70, 0x1FF9,
    0xF78F, 0xE606, 0xD49D, 0xC514, 0xB1AB, 0xA022, 0x92B9, 0x8330, 0x7BC7, 0x6A4E, 0x58D5, 0x495C, 0x3DE3, 0x2C6A, 0x1EF1, 0x0F78,
};

uint16_t Crc16Mcrf4xx(uint16_t crc, const uint8_t *data, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        crc = (uint16_t)((crc >> 8) ^ CrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

void CloseFirmware(void)
{
    if (FirmwareFile) {
        PlatClose(FirmwareFile);
        FirmwareFile = nullptr;
    }
}

int ReadImageBlock(uint8_t *block)
{
    uint32_t done = 0;
    if (!FirmwareFile || !PlatRead(FirmwareFile, block, IMAGE_BLOCK_SIZE, &done))
        return -1;
    return (int)done;
}

// Field by field from the file's bytes; the name is taken over its 76 bytes
// at most and always terminated.
static void DecodeHeader(const uint8_t *b, FirmwareHeader *h)
{
    h->version[0] = b[0];
    h->version[1] = b[1];
    h->version[2] = b[2];
    unsigned n = 0;
    while (n < IMAGE_NAME_SIZE && b[3 + n] != 0) {
        h->name[n] = (char)b[3 + n];
        n++;
    }
    h->name[n] = 0;
    h->attribute = b[79];
    h->length = (uint16_t)(b[80] | (b[81] << 8));
}

// Checks the open file; 0 when valid, else its IMAGE_ERROR_ number.
static unsigned ValidateImage(void)
{
    // A pipe or a device would block the first read for good; only a file
    // on a disk can be an image.
    if (!PlatIsDisk(FirmwareFile))
        return IMAGE_ERROR_FORMAT;

    uint8_t block[IMAGE_BLOCK_SIZE];
    uint32_t done = 0;
    if (!PlatSeek(FirmwareFile, 0, PLAT_SEEK_SET) || !PlatRead(FirmwareFile, block, FIRMWARE_HEADER_SIZE, &done))
        return IMAGE_ERROR_READ;
    if (done < FIRMWARE_HEADER_SIZE)
        return IMAGE_ERROR_FORMAT;
    DecodeHeader(block, &ImageHeader);

    const uint32_t length = ImageHeader.length;
    uint64_t size = 0;
    if (!PlatSize(FirmwareFile, &size))
        return IMAGE_ERROR_READ;
    if (size != (uint64_t)length + 2 || length % IMAGE_BLOCK_SIZE != 0)
        return IMAGE_ERROR_FORMAT;

    if (!PlatSeek(FirmwareFile, 0, PLAT_SEEK_SET))
        return IMAGE_ERROR_READ;
    uint16_t crc = 0xFFFF;
    for (uint32_t at = 0; at < length; at += IMAGE_BLOCK_SIZE) {
        if (!PlatRead(FirmwareFile, block, IMAGE_BLOCK_SIZE, &done) || done < IMAGE_BLOCK_SIZE)
            return IMAGE_ERROR_READ;
        crc = Crc16Mcrf4xx(crc, block, IMAGE_BLOCK_SIZE);
    }
    if (!PlatRead(FirmwareFile, block, 2, &done) || done < 2)
        return IMAGE_ERROR_READ;
    if ((uint16_t)(block[0] | (block[1] << 8)) != crc)
        return IMAGE_ERROR_CRC;
    if (!PlatSeek(FirmwareFile, 0, PLAT_SEEK_SET))
        return IMAGE_ERROR_READ;
    return 0;
}

int OpenFirmware(const char *programPath)
{
    CloseFirmware();
    LogPrintf("Firmware file: %s\n", FirmwarePath);
    FirmwareFile = PlatOpenRead(FirmwarePath);
    if (!FirmwareFile && !strchr(FirmwarePath, '\\') && !strchr(FirmwarePath, ':')) {
        // A bare name is looked for beside the program as well. Composed
        // apart: the name is the path's own buffer.
        char beside[FIRMWARE_PATH_SIZE];
        PathBesideProgram(programPath, FirmwarePath, beside);
        CopyText(FirmwarePath, sizeof FirmwarePath, beside);
        FirmwareFile = PlatOpenRead(FirmwarePath);
    }
    if (!FirmwareFile) {
        ReportPrintf("!Can't open firmware file %s.\n", FirmwarePath);
        return 1;
    }
    const unsigned error = ValidateImage();
    if (error) {
        ReportPrintf("!Firmware file error (%u).\n", error);
        CloseFirmware();
        return 1;
    }
    return 0;
}
