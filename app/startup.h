// The parts of start-up that need no window: the Windows version classes,
// the options of the command line or the settings file, and what a device
// id names.
#pragma once

// The Windows version classes, oldest first, as start-up files them in
// OsVersionCode. An answer the table does not know is a newer system.
enum {
    OS_UNKNOWN = 0,   // both version queries were refused
    OS_WIN32S = 1,
    OS_WIN95 = 2,
    OS_WIN98 = 3,
    OS_WIN98_SE = 4,
    OS_WINME = 5,
    OS_NT4 = 6,       // NT 4 and older
    OS_WIN2000 = 7,
    OS_XP = 8,
    OS_XP64_2003 = 9, // 5.2: XP x64 and Server 2003
    OS_VISTA = 10,
    OS_WIN7 = 11,
    OS_WIN8 = 12,     // 6.2: Windows 8, and every later one, as the manifest lists no supported systems
    OS_WIN10 = 13,    // 10.0
    OS_NEWER = 14,    // any other answer
};

// The version class of a version answer. queried is false when both
// version queries were refused; csd is the service-pack text (may be null).
int ClassifyOsVersion(bool queried, unsigned platformId, unsigned major, unsigned minor, const char *csd);
// Classes below XP are refused at start-up.
static inline bool OsVersionRefused(int code) { return code < OS_XP; }
// Bluetooth LE is refused below class OS_WIN8. Windows 8.1 and later answer
// 6.2 as Windows 8 does (the manifest lists no supported systems), so the
// class cannot tell 8 from 8.1: Windows 8 passes the check, though the
// refusal's text says 8.1.
enum { OS_CODE_BLE_MIN = OS_WIN8 };

// Applies count options (at most ARG_SLOTS - 1) to the program state, then
// clears DeviceId when the link is fixed to IrDA. options[0] is the image,
// unless it is an L=, A= or D= token; the rest are such tokens. Reports what
// it refuses.
void ApplyOptions(const char *const *options, int count);

// The window's options at start-up: the command line's tokens, or when it
// held none, the settings file's, applied as ApplyOptions does. A command
// line refused for its length (lineTaken false) is reported, and the
// settings file is not read in its place.
void TakeStartOptions(bool lineTaken);

// The window's word on its log, once at start-up, from OpenLog's answer:
// where this window's own log went when the shared one could not be had,
// or that it keeps none. Nothing when the shared log is open, or when there
// is no log folder at all.
void ReportWindowLog(int opened);

// id already names a complete Bluetooth address ("00:1A:7D:DA:71:13",
// optionally in parentheses), so no device search by name is needed.
bool IsFullBtAddressText(const char *id);
