// The settings-file pieces every part of the simulator shares. Anything
// unknown or malformed is an error, so that a typing mistake never passes
// for the default.
#include "sim/device_config.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Trims in place: the tail is cut inside the caller's buffer, while leading blanks are only
// skipped. The result may therefore point past p and lives only as long as that buffer.
char *SimTrim(char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    size_t n = strlen(p);
    // Line ends are dropped only here. A line holding just "\n" passes the first loop untouched
    // and becomes empty in this one, which SimReadSettings relies on to skip blank lines.
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n'))
        p[--n] = 0;
    return p;
}

// Takes the next word by writing a zero over the blank after it, so the text is consumed as it is
// read. From "18 5" the first call returns "18" and leaves *rest at "5". At the end it keeps
// returning an empty word, which callers use as their stop or as a missing argument.
char *SimWord(char **rest)
{
    char *p = *rest;
    while (*p == ' ' || *p == '\t')
        p++;
    char *start = p;
    while (*p && *p != ' ' && *p != '\t')
        p++;
    // Steps over the separator only when there is one; at the end *rest must stay on the
    // terminator, or the next call would read past the text.
    if (*p)
        *p++ = 0;
    *rest = p;
    return start;
}

bool SimNumber(const char *text, uint32_t *value)
{
    // strtoul accepts a minus sign and wraps the value round, so a leading one is refused here.
    if (!*text || *text == '-')
        return false;
    char *end;
    // Base 0 takes the prefix into account: "0x12" is 18, but "010" is octal and gives 8.
    unsigned long v = strtoul(text, &end, 0);
    if (*end || v > 0xFFFFFFFFul)
        return false;
    *value = (uint32_t)v;
    return true;
}

bool SimFlag(const char *text, bool *value)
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

int SimHexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Decodes the two escapes as it copies: \x41 becomes "A", and a doubled backslash becomes one. A
// backslash that starts neither is kept as an ordinary character. On false, dst may already be
// partly overwritten.
bool SimText(char *dst, size_t size, const char *value)
{
    size_t n = 0;
    for (const char *c = value; *c; c++) {
        char b = *c;
        if (c[0] == '\\' && c[1] == '\\') {
            c++; // "\\": one backslash
        } else if (c[0] == '\\' && c[1] == 'x' && SimHexDigit(c[2]) >= 0 && SimHexDigit(c[3]) >= 0) {
            b = (char)(SimHexDigit(c[2]) * 16 + SimHexDigit(c[3]));
            if (b == 0)
                return false; // a text cannot hold its own end
            c += 3;
        }
        // Keeps one byte for the terminator: a 600-byte field takes at most 599 decoded bytes.
        if (n + 1 >= size)
            return false;
        dst[n++] = b;
    }
    dst[n] = 0;
    return true;
}

// The result is always false, so a caller can record the reason and fail in one expression.
bool SimReason(char *reason, size_t size, const char *what, const char *detail)
{
    snprintf(reason, size, "%s '%s'", what, detail);
    return false;
}

void SimSettingsFolder(const char *path, char *folder, size_t size)
{
    snprintf(folder, size, "%s", path);
    char *slash = strrchr(folder, '\\');
    char *slash2 = strrchr(folder, '/');
    // Both separators may occur in one path; the later one ends the folder.
    if (slash2 && (!slash || slash2 > slash))
        slash = slash2;
    // The separator stays, because SimPathValue joins folder and value with nothing between:
    // "cfg/a.ini" gives "cfg/". A path without one gives an empty folder.
    if (slash)
        slash[1] = 0;
    else
        folder[0] = 0;
}

bool SimPathValue(const char *folder, char *dst, const char *value)
{
    bool absolute = value[0] == '\\' || value[0] == '/' || (value[0] && value[1] == ':');
    int n = snprintf(dst, SIM_PATH_SIZE, "%s%s", absolute ? "" : folder, value);
    // snprintf returns the length it needed, so n >= SIM_PATH_SIZE means the path was cut short.
    // Zero means folder and value were both empty.
    return n > 0 && n < SIM_PATH_SIZE;
}

// Stops at the first error, but keys already passed to the reader stay applied.
bool SimReadSettings(const char *path, const SimSettingsReader *reader, char *error, size_t size)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        snprintf(error, size, "cannot open %s", path);
        return false;
    }
    // Key, value and section names point into this one static buffer. A callback must copy what it
    // keeps and must not call SimReadSettings itself.
    static char text[8192];
    char reason[300];
    int line = 0;
    bool ok = true;
    while (ok && fgets(text, sizeof text, f)) {
        line++;
        reason[0] = 0;
        size_t len = strlen(text);
        // A full buffer without a newline is refused, since the next fgets would take the
        // remainder for a new line.
        if (len == sizeof text - 1 && text[len - 1] != '\n') {
            ok = SimReason(reason, sizeof reason, "line too long", "");
            break;
        }
        char *p = SimTrim(text);
        if (!*p || *p == '#')
            continue;
        if (reader->section && *p == '[') {
            size_t n = strlen(p);
            if (n < 2 || p[n - 1] != ']') {
                ok = SimReason(reason, sizeof reason, "expected [section]:", p);
                break;
            }
            p[n - 1] = 0;
            char *name = SimTrim(p + 1);
            for (char *c = name; *c; c++)
                *c = (char)tolower((unsigned char)*c);
            ok = reader->section(reader->context, name, reason, sizeof reason);
            continue;
        }
        // Only the first '=' splits, so a value may contain more of them.
        char *eq = strchr(p, '=');
        if (!eq) {
            ok = SimReason(reason, sizeof reason, "expected key = value:", p);
            break;
        }
        *eq = 0;
        char *key = SimTrim(p);
        char *value = SimTrim(eq + 1);
        // Only the key is lower-cased; values keep their case, so command names must match
        // exactly.
        for (char *c = key; *c; c++)
            *c = (char)tolower((unsigned char)*c);
        ok = reader->key(reader->context, key, value, reason, sizeof reason);
    }
    fclose(f);
    if (!ok)
        snprintf(error, size, "line %i: %s", line, reason);
    return ok;
}

// ---- the device keys ---------------------------------------------------------

static bool Version(const char *text, uint8_t *v)
{
    unsigned a, b, c;
    char tail;
    // The extra %c detects trailing text: "1.2.0" converts 3 items, "1.2.0b" 4 and "1.2" only 2. v
    // is written only after every check.
    if (sscanf(text, "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 255)
        return false;
    v[0] = (uint8_t)a;
    v[1] = (uint8_t)b;
    v[2] = (uint8_t)c;
    return true;
}

// A command code: a number below 64, or one of the loader's command names.
static bool Code(const char *text, int *code)
{
    static const struct {
        const char *name;
        int code;
    } names[] = {
        {"CMD_GET_DEV_INFO", 0}, {"CMD_GET_FIRM_INFO", 1}, {"CMD_GET_BOOT_INFO", 2},
        {"CMD_GET_DEV_STATE", 3}, {"CMD_TURN_OFF", 9}, {"CMD_RESTART", 13},
        {"CMD_BOOT", 17}, {"CMD_WRITE_FIRM", 18}, {"CMD_START_FIRM", 20},
    };
    for (const auto &n : names)
        if (!strcmp(text, n.name)) {
            *code = n.code;
            return true;
        }
    uint32_t v;
    // The limit keeps the code a valid index into status[].
    if (!SimNumber(text, &v) || v >= SIM_CODES)
        return false;
    *code = (int)v;
    return true;
}

static int Bad(char *reason, size_t size, const char *what, const char *detail)
{
    SimReason(reason, size, what, detail);
    return -1;
}

// Returns 1 when the key was applied, -1 with a reason when its value is bad, and 0 with reason
// untouched when the key is not a device key. value is writable because SimWord cuts it up.
int SimDeviceKey(SimConfig *d, const char *key, char *value, char *reason, size_t size)
{
    uint32_t n;
    if (!strcmp(key, "manufacturer"))
        return SimText(d->manufacturer, sizeof d->manufacturer, value) ? 1 : Bad(reason, size, "too long:", key);
    if (!strcmp(key, "model"))
        return SimText(d->model, sizeof d->model, value) ? 1 : Bad(reason, size, "too long:", key);
    if (!strcmp(key, "serial"))
        return SimText(d->serial, sizeof d->serial, value) ? 1 : Bad(reason, size, "too long:", key);
    if (!strcmp(key, "serial_unterminated")) {
        bool b;
        return SimFlag(value, &b) ? (d->serialUnterminated = b, 1) : Bad(reason, size, "expected on or off:", value);
    }
    if (!strcmp(key, "boot_version"))
        return Version(value, d->bootVersion) ? 1 : Bad(reason, size, "expected a version like 1.0.0:", value);
    if (!strcmp(key, "firm_version"))
        return Version(value, d->firmVersion) ? 1 : Bad(reason, size, "expected a version like 1.0.0:", value);
    if (!strcmp(key, "boot_name"))
        return SimText(d->bootName, sizeof d->bootName, value) ? 1 : Bad(reason, size, "too long:", key);
    if (!strcmp(key, "firm_name"))
        return SimText(d->firmName, sizeof d->firmName, value) ? 1 : Bad(reason, size, "too long:", key);
    if (!strcmp(key, "state"))
        return SimNumber(value, &n) && n <= 255 ? (d->state = (uint8_t)n, 1) : Bad(reason, size, "bad state", value);
    if (!strcmp(key, "status")) {
        // status = COMMAND STATUS
        char *rest = value;
        char *command = SimWord(&rest);
        char *status = SimWord(&rest);
        int code;
        if (!Code(command, &code))
            return Bad(reason, size, "unknown command", command);
        // A missing status arrives as an empty word and fails SimNumber; *rest catches a third
        // word, as in "18 5 6".
        if (!SimNumber(status, &n) || n > 255 || *rest)
            return Bad(reason, size, "bad status", status);
        d->status[code] = (uint8_t)n;
        return 1;
    }
    if (!strcmp(key, "silent_from")) {
        int code;
        return Code(value, &code) ? (d->silentFrom = code, 1) : Bad(reason, size, "unknown command", value);
    }
    if (!strcmp(key, "raw")) {
        // raw = COMMAND USES HEX... (the whole frames sent instead of the reply)
        char *rest = value;
        char *command = SimWord(&rest);
        char *uses = SimWord(&rest);
        int code;
        uint32_t u;
        if (!Code(command, &code))
            return Bad(reason, size, "unknown command", command);
        if (!SimNumber(uses, &u))
            return Bad(reason, size, "bad use count", uses);
        // Bytes are collected here first, so a bad one leaves the slots unchanged.
        static uint8_t bytes[SIM_RAW_SIZE];
        uint32_t length = 0;
        // With no hex words the length stays 0, which silences the command.
        for (char *w = SimWord(&rest); *w; w = SimWord(&rest)) {
            char *end;
            unsigned long b = strtoul(w, &end, 16);
            // The length test refuses "0x41", which strtoul would accept in base 16.
            if (*end || b > 255 || strlen(w) > 2)
                return Bad(reason, size, "bad hex byte", w);
            if (length == SIM_RAW_SIZE)
                return Bad(reason, size, "too many raw bytes for", command);
            bytes[length++] = (uint8_t)b;
        }
        SimRaw *slot = nullptr;
        // The scan goes on after a free slot, because a later slot already set for this code takes
        // precedence; otherwise one code could hold two. Free slots need a negative code, so *d
        // must be initialised beforehand: zero-filled slots would all count as taken by command 0.
        for (auto &r : d->raw)
            if (r.code == code || (!slot && r.code < 0))
                slot = &r;
        if (!slot)
            return Bad(reason, size, "no free raw slot for", command);
        slot->code = code;
        slot->uses = (int)u;
        slot->length = length;
        memcpy(slot->bytes, bytes, length);
        return 1;
    }
    if (!strcmp(key, "reply_delay_ms"))
        return SimNumber(value, &n) ? (d->replyDelayMs = n, 1) : Bad(reason, size, "bad time", value);
    if (!strcmp(key, "block_write_ms"))
        return SimNumber(value, &n) ? (d->blockWriteMs = n, 1) : Bad(reason, size, "bad time", value);
    return 0;
}
