// The settings of the Bluetooth LE stand-ins, in the format of every
// stand-in's settings file: one "key = value" per line, "#" starts a comment
// line, blank lines are ignored, keys are case-insensitive, and anything
// unknown or malformed is an error, so that a typing mistake never passes
// for the default. Keys before the first section header are common to all
// links; "[ble]" holds this link's own. The sections of the other links'
// stand-ins are theirs to check and are passed over here.
#include "sim/ble_sim.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Fills every setting before a file is read. BleSimReadSettings changes only what the file names,
// so a caller runs this first and whatever the file leaves out keeps the value given here.
void BleSimDefaults(BleSimSettings *s)
{
    // Zeroing first leaves the failure switches, the credit delay and listGiven off. It has to
    // come before the other assignments, which it would wipe.
    memset(s, 0, sizeof *s);
    s->timing = true;
    SimDefaultConfig(&s->device);
    static const uint8_t address[6] = {0x00, 0x1a, 0x7d, 0xda, 0x71, 0x20};
    memcpy(s->devices[0].address, address, 6);
    strcpy(s->devices[0].name, "Tavirelo Sonder+");
    s->deviceCount = 1;
    s->writeFailResult = (HRESULT)0x8007048Fu; // HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
    s->intervalMs = 15;
    s->perInterval = 4;
    s->credit = 2047;
}

namespace {

// COMMON holds until the first header. No header leads back to it, so a common key placed after
// "[ble]" is looked up by ApplyBle and refused.
enum Section { COMMON, BLE, OTHER };

// What the value handlers share while one file is read: the settings being filled and the place
// for the error text. The pointers are borrowed from BleSimReadSettings and its caller.
struct Parser {
    BleSimSettings *s;
    const char *folder; // the settings file's folder, with its trailing separator
    int line;
    char *error;
    size_t errorSize;

    bool Fail(const char *what, const char *detail)
    {
        snprintf(error, errorSize, "line %i: %s '%s'", line, what, detail);
        return false;
    }
};

// Works in place: the tail is cut with zeros and the result points into the same buffer, so it
// lasts only as long as that line does.
char *Trim(char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = strlen(p);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n'))
        p[--n] = 0;
    return p;
}

// Splits off the next blank-separated word; *rest points after it.
char *Word(char **rest)
{
    char *p = *rest;
    while (*p == ' ' || *p == '\t')
        p++;
    char *start = p;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    if (*p)
        *p++ = 0;
    // Skipping the blanks here lets callers test **rest for "nothing more", even when the line
    // ends in blanks. At the end of the text the word returned is "", not null.
    while (*p == ' ' || *p == '\t')
        p++;
    *rest = p;
    return start;
}

// Base 0 takes decimal, 0x hex and, with a leading zero, octal: "010" is 8. *value is written only
// on success.
bool Number(const char *text, uint32_t *value)
{
    // strtoull would accept a sign and wrap "-1" to a huge number, and would return 0 for an empty
    // text, so both are refused first.
    if (!*text || *text == '-' || *text == '+')
        return false;
    char *end;
    unsigned long long v = strtoull(text, &end, 0);
    // Any character left over makes the number malformed. A value too big for 64 bits comes back
    // as the largest one and fails the range test as well.
    if (*end || v > 0xFFFFFFFFull)
        return false;
    *value = (uint32_t)v;
    return true;
}

// The words are matched in lower case only, unlike keys. Anything else returns false and leaves
// *value alone.
bool Flag(const char *text, bool *value)
{
    if (!strcmp(text, "on") || !strcmp(text, "1") || !strcmp(text, "yes")) {
        *value = true;
        return true;
    }
    if (!strcmp(text, "off") || !strcmp(text, "0") || !strcmp(text, "no")) {
        *value = false;
        return true;
    }
    return false;
}

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Exactly "xx:xx:xx:xx:xx:xx", hex digits of either case.
bool Address(const char *text, uint8_t out[6])
{
    // The exact length keeps every index below inside the text. The last pair starts at 15, and
    // its p[2] would be the closing zero, hence the k < 5 test.
    if (strlen(text) != 17)
        return false;
    for (int k = 0; k < 6; k++) {
        const char *p = text + 3 * k;
        int high = Hex(p[0]), low = Hex(p[1]);
        if (high < 0 || low < 0 || (k < 5 && p[2] != ':'))
            return false;
        out[k] = (uint8_t)(high * 16 + low);
    }
    return true;
}

// "after N", the whole value or its start; *rest is what follows.
bool After(char *value, uint32_t *n, char **rest)
{
    char *r = value;
    char *word = Word(&r);
    char *count = Word(&r);
    *rest = r;
    return !strcmp(word, "after") && Number(count, n);
}

// A relative path is taken from the settings file's folder, not the current directory. A leading
// separator or a drive colon, as in "C:", marks a path to be used as it stands.
bool PathValue(Parser &p, char *dst, const char *value)
{
    bool absolute = value[0] == '\\' || value[0] == '/' || (value[0] && value[1] == ':');
    int n = snprintf(dst, BLE_SIM_PATH, "%s%s", absolute ? "" : p.folder, value);
    // snprintf returns the length it wanted, so a result of BLE_SIM_PATH or more means the path
    // was cut.
    return n > 0 && n < BLE_SIM_PATH;
}

bool ApplyCommon(Parser &p, const char *key, char *value)
{
    BleSimSettings *s = p.s;
    if (!strcmp(key, "timing"))
        return Flag(value, &s->timing) ? true : p.Fail("expected on or off:", value);
    if (!strcmp(key, "transcript"))
        return PathValue(p, s->transcript, value) ? true : p.Fail("path too long:", value);
    if (!strcmp(key, "image"))
        return PathValue(p, s->image, value) ? true : p.Fail("path too long:", value);
    return p.Fail("unknown key", key);
}

int DeviceIndex(const BleSimSettings *s, const uint8_t address[6])
{
    for (int i = 0; i < s->deviceCount; i++)
        if (memcmp(s->devices[i].address, address, 6) == 0)
            return i;
    return -1;
}

bool ApplyBle(Parser &p, const char *key, char *value)
{
    BleSimSettings *s = p.s;
    uint32_t n;
    if (!strcmp(key, "device")) {
        // device = ADDRESS NAME (the name is the rest of the line, blanks kept)
        char *rest = value;
        char *address = Word(&rest);
        // The first device line drops the built-in device; later ones add to the list. listGiven
        // remembers that this has happened.
        if (!s->listGiven) {
            s->deviceCount = 0;
            s->listGiven = true;
        }
        if (s->deviceCount >= BLE_SIM_DEVICES)
            return p.Fail("too many devices at", address);
        // The entry is built in the slot just past the list and counted only once every check has
        // passed. DeviceIndex therefore compares it with the earlier devices and not with itself.
        BleSimDevice &d = s->devices[s->deviceCount];
        memset(&d, 0, sizeof d);
        if (!Address(address, d.address))
            return p.Fail("expected an address like 00:1A:7D:DA:71:20, not", address);
        if (DeviceIndex(s, d.address) >= 0)
            return p.Fail("device listed twice:", address);
        if (strlen(rest) >= sizeof d.name)
            return p.Fail("name longer than 127 bytes:", rest);
        strcpy(d.name, rest);
        s->deviceCount++;
        return true;
    }
    if (!strcmp(key, "no_devices")) {
        bool on;
        if (!Flag(value, &on))
            return p.Fail("expected on or off:", value);
        // "on" empties the list and marks it as given, so a device line further down starts from
        // none. "off" changes nothing.
        if (on) {
            s->deviceCount = 0;
            s->listGiven = true;
        }
        return true;
    }
    if (!strcmp(key, "busy")) {
        uint8_t address[6];
        // Only devices known at this line are found, so busy has to follow the device line it
        // refers to.
        int i = Address(value, address) ? DeviceIndex(s, address) : -1;
        if (i < 0)
            return p.Fail("not a listed device:", value);
        s->devices[i].busy = true;
        return true;
    }
    if (!strcmp(key, "write_fail")) {
        // write_fail = after N [HRESULT]
        char *rest;
        if (!After(value, &n, &rest))
            return p.Fail("expected 'after N [HRESULT]' in", value);
        s->writeFail = true;
        s->writeFailAfter = n;
        if (*rest) {
            uint32_t hr;
            // An HRESULT reports failure through its top bit; 0x8007048F has it, while 0 or 1
            // would mean success. Without a number here the result set earlier stays.
            if (!Number(rest, &hr) || !(hr & 0x80000000u))
                return p.Fail("expected a failure HRESULT, not", rest);
            s->writeFailResult = (HRESULT)hr;
        }
        return true;
    }
    if (!strcmp(key, "notify_stop")) {
        char *rest;
        if (!After(value, &n, &rest) || *rest)
            return p.Fail("expected 'after N' in", value);
        s->notifyStop = true;
        s->notifyStopAfter = n;
        return true;
    }
    // The comma expression stores n only after the range test has passed, then yields true; the
    // three settings below work the same way.
    if (!strcmp(key, "interval_ms"))
        return Number(value, &n) && n >= 1 && n <= 4000 ? (s->intervalMs = n, true)
                                                        : p.Fail("interval must be 1 to 4000 ms:", value);
    if (!strcmp(key, "notifications_per_interval"))
        return Number(value, &n) && n >= 1 && n <= 64 ? (s->perInterval = n, true)
                                                      : p.Fail("expected 1 to 64 packets:", value);
    if (!strcmp(key, "credit"))
        return Number(value, &n) && n >= 1 && n <= 65535 ? (s->credit = n, true)
                                                         : p.Fail("credit must be 1 to 65535 bytes:", value);
    if (!strcmp(key, "withhold_credit_ms"))
        return Number(value, &n) && n <= 60000 ? (s->withholdMs = n, true)
                                               : p.Fail("expected 0 to 60000 ms:", value);
    return p.Fail("unknown key", key);
}

} // namespace

// Reads the file line by line and stops at the first error, with its text in error. Settings
// applied before the bad line stay in *s, so after false the contents are only partly those of the
// file.
bool BleSimReadSettings(const char *path, BleSimSettings *s, char *error, size_t errorSize)
{
    char folder[BLE_SIM_PATH];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '\\');
    char *slash2 = strrchr(folder, '/');
    if (slash2 > slash)
        slash = slash2;
    // Cutting after the last separator keeps it, so PathValue can simply join: "a/b.ini" gives
    // "a/". A bare file name gives an empty folder.
    if (slash)
        slash[1] = 0;
    else
        folder[0] = 0;

    FILE *f = fopen(path, "r");
    if (!f) {
        snprintf(error, errorSize, "cannot open %s", path);
        return false;
    }
    Parser p{s, folder, 0, error, errorSize};
    Section section = COMMON;
    // Being static, this buffer is shared by all calls, so two reads must not overlap.
    static char text[8192];
    bool ok = true;
    while (ok && fgets(text, sizeof text, f)) {
        p.line++;
        size_t len = strlen(text);
        // A full buffer without a line end means the rest of the line is still unread; going on
        // would parse that rest as a line of its own.
        if (len == sizeof text - 1 && text[len - 1] != '\n') {
            ok = p.Fail("line too long", "");
            break;
        }
        char *line = Trim(text);
        if (!*line || *line == '#')
            continue;
        if (*line == '[') {
            for (char *c = line; *c; c++)
                *c = (char)tolower((unsigned char)*c);
            if (!strcmp(line, "[ble]"))
                section = BLE;
            else if (!strcmp(line, "[bt]") || !strcmp(line, "[ir]"))
                section = OTHER;
            else
                ok = p.Fail("unknown section", line);
            continue;
        }
        // Tested before the search for "=", so nothing inside another link's section is judged
        // here except its headers.
        if (section == OTHER)
            continue;
        char *eq = strchr(line, '=');
        if (!eq) {
            ok = p.Fail("expected key = value:", line);
            break;
        }
        *eq = 0;
        // The split is at the first "=", so a value may contain more of them.
        char *key = Trim(line);
        char *value = Trim(eq + 1);
        for (char *c = key; *c; c++)
            *c = (char)tolower((unsigned char)*c);
        ok = section == BLE ? ApplyBle(p, key, value) : ApplyCommon(p, key, value);
    }
    // Errors leave the loop through ok rather than return, so the file is closed on every path.
    fclose(f);
    return ok;
}
