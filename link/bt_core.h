// The pure half of the classic Bluetooth link.
#pragma once
#include <stddef.h>

// Does the device name that a lookup returned equal `wanted` as a whole,
// letters A to Z matching their lower-case forms and nothing else folded?
// The name is only read within its `room` bytes and counts only when it
// ends there; `wanted` is terminated.
bool BtNameMatches(const char *name, size_t room, const char *wanted);
