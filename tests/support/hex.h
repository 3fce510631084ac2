// Bytes as hex text, for assertions and failure messages.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// As the loader's trace prints a body: "01 0d " (lower case, each byte
// followed by a space).
std::string Hex(const std::vector<uint8_t> &bytes);
// As the Bluetooth LE messages are written down: "00 C3 09" (upper case,
// spaces between).
std::string HexBytes(const uint8_t *bytes, size_t n);
std::string HexBytes(const std::vector<uint8_t> &bytes);
