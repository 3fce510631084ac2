// The settings file of the simulated transceiver: one "key = value" per line,
// "#" starts a comment line, blank lines are ignored. Keys are described in
// sim/README.md; anything unknown or malformed is an error, so that a typing
// mistake never passes for the default.
#include "sim/ftd2xx_sim.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void BridgeDefaults(BridgeSettings *s)
{
    memset(s, 0, sizeof *s);
    strcpy(s->rows[0].serial, "FTSIM001");
    strcpy(s->rows[0].description, "Tavirelo Sonder*");
    s->rowCount = 1;
    s->modem = FT_MODEM_CTS;
    s->timing = true;
    s->latencyMs = 16;
    SimDefaultConfig(&s->device);
}

namespace {

struct Parser {
    BridgeSettings *s;
    const char *folder; // the settings file's folder, with its trailing "\"
    int line;
    char *error;
    size_t errorSize;
    bool listGiven; // the first "device" line replaces the default list

    bool Fail(const char *what, const char *detail)
    {
        snprintf(error, errorSize, "line %i: %s '%s'", line, what, detail);
        return false;
    }
};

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
    *rest = p;
    return start;
}

bool Number(const char *text, uint32_t *value)
{
    if (!*text || *text == '-')
        return false;
    char *end;
    unsigned long v = strtoul(text, &end, 0);
    if (*end || v > 0xFFFFFFFFul)
        return false;
    *value = (uint32_t)v;
    return true;
}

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

bool Version(const char *text, uint8_t *v)
{
    unsigned a, b, c;
    char tail;
    if (sscanf(text, "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 255)
        return false;
    v[0] = (uint8_t)a;
    v[1] = (uint8_t)b;
    v[2] = (uint8_t)c;
    return true;
}

// A command code: a number below 64, or one of the loader's command names.
bool Code(const char *text, int *code)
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
    if (!Number(text, &v) || v >= SIM_CODES)
        return false;
    *code = (int)v;
    return true;
}

int CallIndex(const char *name)
{
    for (int i = 0; i < D2XX_PROC_COUNT; i++)
        if (!strcmp(name, BridgeCallNames[i]))
            return i;
    return -1;
}

bool Text(char *dst, size_t size, const char *value)
{
    size_t n = strlen(value);
    if (n >= size)
        return false;
    memcpy(dst, value, n + 1);
    return true;
}

// A path from the file: absolute ("X:\..." or "\...") as it is, else beside
// the settings file.
bool PathValue(Parser &p, char *dst, const char *value)
{
    bool absolute = value[0] == '\\' || value[0] == '/' || (value[0] && value[1] == ':');
    int n = snprintf(dst, BRIDGE_PATH, "%s%s", absolute ? "" : p.folder, value);
    return n > 0 && n < BRIDGE_PATH;
}

bool Apply(Parser &p, const char *key, char *value)
{
    BridgeSettings *s = p.s;
    SimConfig *d = &s->device;
    uint32_t n;

    if (!strcmp(key, "device")) {
        // device = SERIAL FLAGS DESCRIPTION (the rest of the line, blanks kept)
        char *rest = value;
        char *serial = Word(&rest);
        char *flags = Word(&rest);
        while (*rest == ' ' || *rest == '\t')
            rest++;
        if (!p.listGiven) {
            s->rowCount = 0;
            p.listGiven = true;
        }
        if (s->rowCount >= BRIDGE_ROWS)
            return p.Fail("too many devices at", serial);
        BridgeRow &r = s->rows[s->rowCount];
        if (!*serial || !Text(r.serial, sizeof r.serial, serial))
            return p.Fail("serial missing or longer than 16 characters:", serial);
        if (!Number(flags, &n))
            return p.Fail("bad flags", flags);
        r.flags = n;
        if (!Text(r.description, sizeof r.description, rest))
            return p.Fail("description longer than 64 characters:", rest);
        s->rowCount++;
        return true;
    }
    if (!strcmp(key, "no_devices")) { // an empty list
        s->rowCount = 0;
        p.listGiven = true;
        return true;
    }
    if (!strcmp(key, "modem"))
        return Number(value, &n) ? (s->modem = n, true) : p.Fail("bad modem status", value);
    if (!strcmp(key, "open_status")) {
        if (!Number(value, &n))
            return p.Fail("bad status", value);
        s->fail[0] = BridgeFailure{true, n, 0}; // FT_OpenEx is slot 0
        return true;
    }
    if (!strcmp(key, "fail")) {
        // fail = FUNCTION STATUS [after N]
        char *rest = value;
        char *name = Word(&rest);
        char *status = Word(&rest);
        char *afterWord = Word(&rest);
        char *count = Word(&rest);
        int i = CallIndex(name);
        uint32_t st, after = 0;
        if (i < 0)
            return p.Fail("unknown function", name);
        if (!Number(status, &st))
            return p.Fail("bad status", status);
        if (*afterWord && (strcmp(afterWord, "after") || !Number(count, &after) || *rest))
            return p.Fail("expected 'after N' in", value);
        s->fail[i] = BridgeFailure{true, st, after};
        return true;
    }
    if (!strcmp(key, "short_write")) {
        // short_write = after N
        char *rest = value;
        char *afterWord = Word(&rest);
        char *count = Word(&rest);
        if (strcmp(afterWord, "after") || !Number(count, &n) || *rest)
            return p.Fail("expected 'after N' in", value);
        s->shortWrite = true;
        s->shortWriteAfter = n;
        return true;
    }
    if (!strcmp(key, "timing"))
        return Flag(value, &s->timing) ? true : p.Fail("expected on or off:", value);
    if (!strcmp(key, "latency_ms"))
        return Number(value, &n) && n >= 1 && n <= 255 ? (s->latencyMs = n, true)
                                                       : p.Fail("latency must be 1 to 255 ms:", value);
    if (!strcmp(key, "transcript"))
        return PathValue(p, s->transcript, value) ? true : p.Fail("path too long:", value);
    if (!strcmp(key, "image"))
        return PathValue(p, s->image, value) ? true : p.Fail("path too long:", value);
    if (!strcmp(key, "figures"))
        return PathValue(p, s->figures, value) ? true : p.Fail("path too long:", value);

    // The device behind the transceiver.
    if (!strcmp(key, "manufacturer"))
        return Text(d->manufacturer, sizeof d->manufacturer, value) ? true : p.Fail("too long:", key);
    if (!strcmp(key, "model"))
        return Text(d->model, sizeof d->model, value) ? true : p.Fail("too long:", key);
    if (!strcmp(key, "serial"))
        return Text(d->serial, sizeof d->serial, value) ? true : p.Fail("too long:", key);
    if (!strcmp(key, "serial_unterminated")) {
        bool b;
        return Flag(value, &b) ? (d->serialUnterminated = b, true) : p.Fail("expected on or off:", value);
    }
    if (!strcmp(key, "boot_version"))
        return Version(value, d->bootVersion) ? true : p.Fail("expected a version like 1.0.0:", value);
    if (!strcmp(key, "firm_version"))
        return Version(value, d->firmVersion) ? true : p.Fail("expected a version like 1.0.0:", value);
    if (!strcmp(key, "boot_name"))
        return Text(d->bootName, sizeof d->bootName, value) ? true : p.Fail("too long:", key);
    if (!strcmp(key, "firm_name"))
        return Text(d->firmName, sizeof d->firmName, value) ? true : p.Fail("too long:", key);
    if (!strcmp(key, "state"))
        return Number(value, &n) && n <= 255 ? (d->state = (uint8_t)n, true) : p.Fail("bad state", value);
    if (!strcmp(key, "status")) {
        // status = COMMAND STATUS
        char *rest = value;
        char *command = Word(&rest);
        char *status = Word(&rest);
        int code;
        if (!Code(command, &code))
            return p.Fail("unknown command", command);
        if (!Number(status, &n) || n > 255 || *rest)
            return p.Fail("bad status", status);
        d->status[code] = (uint8_t)n;
        return true;
    }
    if (!strcmp(key, "silent_from")) {
        int code;
        return Code(value, &code) ? (d->silentFrom = code, true) : p.Fail("unknown command", value);
    }
    if (!strcmp(key, "raw")) {
        // raw = COMMAND USES HEX... (the whole frames sent instead of the reply)
        char *rest = value;
        char *command = Word(&rest);
        char *uses = Word(&rest);
        int code;
        uint32_t u;
        if (!Code(command, &code))
            return p.Fail("unknown command", command);
        if (!Number(uses, &u))
            return p.Fail("bad use count", uses);
        static uint8_t bytes[SIM_RAW_SIZE];
        uint32_t length = 0;
        for (char *w = Word(&rest); *w; w = Word(&rest)) {
            char *end;
            unsigned long b = strtoul(w, &end, 16);
            if (*end || b > 255 || strlen(w) > 2)
                return p.Fail("bad hex byte", w);
            if (length == SIM_RAW_SIZE)
                return p.Fail("too many raw bytes for", command);
            bytes[length++] = (uint8_t)b;
        }
        SimRaw *slot = nullptr;
        for (auto &r : d->raw)
            if (r.code == code || (!slot && r.code < 0))
                slot = &r;
        if (!slot)
            return p.Fail("no free raw slot for", command);
        slot->code = code;
        slot->uses = (int)u;
        slot->length = length;
        memcpy(slot->bytes, bytes, length);
        return true;
    }
    if (!strcmp(key, "reply_delay_ms"))
        return Number(value, &n) ? (d->replyDelayMs = n, true) : p.Fail("bad time", value);
    if (!strcmp(key, "block_write_ms")) {
        if (!Number(value, &n))
            return p.Fail("bad time", value);
        d->blockWriteMs = n;
        s->blockTimeSet = true;
        return true;
    }
    return p.Fail("unknown key", key);
}

} // namespace

bool BridgeReadSettings(const char *path, BridgeSettings *s, char *error, size_t errorSize)
{
    char folder[BRIDGE_PATH];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '\\');
    char *slash2 = strrchr(folder, '/');
    if (slash2 > slash)
        slash = slash2;
    if (slash)
        slash[1] = 0;
    else
        folder[0] = 0;

    FILE *f = fopen(path, "r");
    if (!f) {
        snprintf(error, errorSize, "cannot open %s", path);
        return false;
    }
    Parser p{s, folder, 0, error, errorSize, false};
    static char text[8192];
    bool ok = true;
    while (ok && fgets(text, sizeof text, f)) {
        p.line++;
        size_t len = strlen(text);
        if (len == sizeof text - 1 && text[len - 1] != '\n') {
            ok = p.Fail("line too long", "");
            break;
        }
        char *line = Trim(text);
        if (!*line || *line == '#')
            continue;
        char *eq = strchr(line, '=');
        if (!eq) {
            ok = p.Fail("expected key = value:", line);
            break;
        }
        *eq = 0;
        char *key = Trim(line);
        char *value = Trim(eq + 1);
        for (char *c = key; *c; c++)
            *c = (char)tolower((unsigned char)*c);
        ok = Apply(p, key, value);
    }
    fclose(f);
    return ok;
}
