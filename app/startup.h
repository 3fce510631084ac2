// The parts of start-up that need no window: the Windows version classes,
// the options of the command line or the settings file, and what a device
// id names.
#pragma once

// The version class (0..14) of a version answer. queried is false when both
// version queries were refused; csd is the service-pack text (may be null).
int ClassifyOsVersion(bool queried, unsigned platformId, unsigned major, unsigned minor, const char *csd);
// Classes below XP are refused at start-up.
static inline bool OsVersionRefused(int code) { return code <= 7; }
enum { OS_CODE_BLE_MIN = 12 }; // Bluetooth LE needs Windows 8 or later

// Applies count options (at most ARG_SLOTS - 1) to the program state, then
// clears DeviceId when the link is fixed to IrDA. options[0] is the image,
// unless it is an L=, A= or D= token; the rest are such tokens. Reports what
// it refuses.
void ApplyOptions(const char *const *options, int count);

// id already names a complete Bluetooth address ("00:1A:7D:DA:71:13",
// optionally in parentheses), so no device search by name is needed.
bool IsFullBtAddressText(const char *id);
