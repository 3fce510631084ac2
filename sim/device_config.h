// What every settings file of the simulator shares: the line reader (one
// "key = value" per line, "#" comment lines, blank lines ignored, keys in any
// letter case, optional "[section]" headers), the small value parsers, and
// the keys that describe the simulated device itself. The simulated
// transceiver (FTD2XX.dll) and the link stand-ins read their files with it,
// so a device is described the same way for every link. Portable C++.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "sim/device.h"

enum { SIM_PATH_SIZE = 260 }; // paths in the settings, as Windows' MAX_PATH

// How one settings file is taken apart. section may be null: a "[...]" line
// is then an ordinary line (and, having no "=", an error). Both callbacks
// return false with the reason in reason[size], without the line number.
struct SimSettingsReader {
    void *context;
    bool (*section)(void *context, const char *name, char *reason, size_t size); // name lower-cased
    bool (*key)(void *context, const char *key, char *value, char *reason, size_t size);
};

// Reads the file at path line by line. false: error[size] says why, as
// "line 3: unknown key 'x'" or "cannot open PATH"; the lines before the bad
// one have been applied.
bool SimReadSettings(const char *path, const SimSettingsReader *reader, char *error, size_t size);

// The folder of a settings file, with its trailing separator ("" when the
// path has none): relative paths in the file are taken from there.
void SimSettingsFolder(const char *path, char *folder, size_t size);
// A path value: absolute ("X:\...", "\..." or "/...") as it is, else
// appended to folder. false when it does not fit SIM_PATH_SIZE.
bool SimPathValue(const char *folder, char *dst, const char *value);

// Value parsers. A reason, where one is written, reads "what 'detail'".
char *SimTrim(char *text);                              // blanks, tabs and line ends off both ends
char *SimWord(char **rest);                             // the next blank-separated word; *rest after it
bool SimNumber(const char *text, uint32_t *value);      // decimal, 0x hex or 0 octal, 32 bits, no sign
bool SimFlag(const char *text, bool *value);            // on/off, 1/0, yes/no
int SimHexDigit(char c);                                // the value of one hex digit, either case; -1 for any other
// Copies a text value when it fits with its terminator, with two escapes:
// \xHH the byte of those two hex digits (not 00), \\ one backslash;
// any other backslash is itself.
bool SimText(char *dst, size_t size, const char *text);
bool SimReason(char *reason, size_t size, const char *what, const char *detail); // writes it, returns false

// The device keys: manufacturer, model, serial, serial_unterminated,
// boot_version, boot_name, firm_version, firm_name, state, status,
// silent_from, raw, reply_delay_ms, block_write_ms (see sim/README.md).
// 1: taken into *config; 0: not a device key; -1: a bad value, reason[size]
// says why.
int SimDeviceKey(SimConfig *config, const char *key, char *value, char *reason, size_t size);
