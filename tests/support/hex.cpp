/*
 * Formats bytes as two-digit hex through a four-character buffer: two digits, a space and the
 * terminating zero.
 */
#include "tests/support/hex.h"

#include <stdio.h>

std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char b[4];
    for (uint8_t x : bytes) {
        snprintf(b, sizeof b, "%02x ", x);
        s += b;
    }
    return s;
}

std::string HexBytes(const uint8_t *bytes, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        // The space goes before each byte but the first, so none trails.
        snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

std::string HexBytes(const std::vector<uint8_t> &bytes) { return HexBytes(bytes.data(), bytes.size()); }
