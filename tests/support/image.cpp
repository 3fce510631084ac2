/*
 * Builds firmware images in memory: MakeImage lays a header over a byte pattern and calls
 * SealImage last, because the CRC covers the header too.
 */
#include "tests/support/image.h"

#include <string.h>

#include "protocol/image.h"

std::vector<uint8_t> MakeImage(unsigned blocks, const uint8_t version[3], const std::string &name)
{
    const uint32_t length = blocks * IMAGE_BLOCK_SIZE;
    std::vector<uint8_t> image(length + 2);
    // 512 * 7 is a multiple of 256, so without the block number all blocks would repeat the same
    // bytes.
    for (uint32_t i = 0; i < length; i++)
        image[i] = (uint8_t)(i * 7 + i / IMAGE_BLOCK_SIZE);
    memcpy(image.data(), version, 3);
    memset(image.data() + 3, 0, IMAGE_NAME_SIZE);
    const size_t field = IMAGE_NAME_SIZE;
    memcpy(image.data() + 3, name.data(), name.size() < field ? name.size() : field);
    image[79] = 0;
    image[80] = (uint8_t)length;
    image[81] = (uint8_t)(length >> 8);
    SealImage(image);
    return image;
}

void SealImage(std::vector<uint8_t> &image)
{
    const uint32_t length = (uint32_t)image.size() - 2;
    const uint16_t crc = Crc16Mcrf4xx(0xFFFF, image.data(), length);
    image[length] = (uint8_t)crc;
    image[length + 1] = (uint8_t)(crc >> 8);
}
