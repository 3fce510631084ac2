// The firmware image file: an image of whole 512-byte blocks that begins
// with an 84-byte header, followed by its CRC-16/MCRF4XX.
#pragma once
#include <stdint.h>
#include "platform/platform.h"

enum { FIRMWARE_HEADER_SIZE = 84, IMAGE_NAME_SIZE = 76, IMAGE_BLOCK_SIZE = 512 };

struct FirmwareHeader {
    uint8_t version[3];
    char name[IMAGE_NAME_SIZE + 1]; // bounded copy of the 76-byte field, always terminated
    uint8_t attribute;
    uint16_t length; // L: image bytes, a multiple of 512
};

extern FirmwareHeader ImageHeader;
extern PlatFile FirmwareFile; // the open image, null when none

// The numbers of "Firmware file error (n).": the file could not be read, it
// is no image (not a file on a disk, a short header, a size that does not
// match the header's length), or its CRC is wrong.
enum : unsigned { IMAGE_ERROR_READ = 1, IMAGE_ERROR_FORMAT = 2, IMAGE_ERROR_CRC = 3 };

// Opens and validates the file named by FirmwarePath. 0: valid, open at
// offset 0, ImageHeader filled. 1: reported, nothing open.
int OpenFirmware(const char *programPath);
void CloseFirmware(void); // closes the image when open
// Reads the next block; returns the bytes read (512 for a whole block), or -1.
int ReadImageBlock(uint8_t *block);

uint16_t Crc16Mcrf4xx(uint16_t crc, const uint8_t *data, uint32_t n); // start with 0xFFFF
