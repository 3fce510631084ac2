// Firmware image files as the loader takes them: the 84-byte header opens
// the first 512-byte block, the CRC of all blocks follows, low byte first.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// An image of `blocks` blocks: header with the version and name (cut to the
// 76-byte field), attribute 0, data bytes from a fixed pattern that takes
// every byte value, and a matching CRC.
std::vector<uint8_t> MakeImage(unsigned blocks, const uint8_t version[3], const std::string &name);
// Writes the CRC of all but the last two bytes into them, after a test has
// changed a byte that the CRC covers.
void SealImage(std::vector<uint8_t> &image);
