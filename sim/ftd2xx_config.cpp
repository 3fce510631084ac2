// The settings file of the simulated transceiver: one "key = value" per line,
// "#" starts a comment line, blank lines are ignored. Keys are described in
// sim/README.md; anything unknown or malformed is an error, so that a typing
// mistake never passes for the default. The device keys and the line reader
// are shared with the link stand-ins (sim/device_config.cpp).
#include "sim/ftd2xx_sim.h"

#include <string.h>

#include "sim/device_config.h"

// Turns a settings text into a filled BridgeSettings in two steps: defaults first, then the file's
// lines laid over them. BridgeReadSettings sets no defaults itself, so a caller runs
// BridgeDefaults on the same struct beforehand. Apply then handles one key and value at a time and
// writes straight into that struct, with Parser carrying the state that must last from line to
// line. Keys not matched here are offered to the chaos settings and then to the device settings.
void BridgeDefaults(BridgeSettings *s)
{
    // Zero is the meaningful default for what is not set below: no failure is armed, no write is
    // shortened and the four paths are empty, which means none.
    memset(s, 0, sizeof *s);
    strcpy(s->rows[0].serial, "FTSIM001");
    strcpy(s->rows[0].description, "Tavirelo Sonder*");
    s->rowCount = 1;
    s->modem = FT_MODEM_CTS;
    s->timing = true;
    s->latencyMs = 16;
    SimDefaultConfig(&s->device);
    ChaosDefaults(&s->chaos);
}

namespace {

struct Parser {
    BridgeSettings *s;
    const char *folder; // the settings file's folder, with its trailing "\"
    bool listGiven;     // the first "device" line replaces the default list
};

int CallIndex(const char *name)
{
    for (int i = 0; i < BRIDGE_CALLS; i++)
        if (!strcmp(name, BridgeCallNames[i]))
            return i;
    return -1;
}

bool Apply(void *context, const char *key, char *value, char *reason, size_t size)
{
    Parser &p = *(Parser *)context;
    BridgeSettings *s = p.s;
    uint32_t n;

    if (!strcmp(key, "device")) {
        // device = SERIAL FLAGS DESCRIPTION (the rest of the line, blanks kept)
        char *rest = value;
        char *serial = SimWord(&rest);
        char *flags = SimWord(&rest);
        while (*rest == ' ' || *rest == '\t')
            rest++;
        if (!p.listGiven) {
            s->rowCount = 0;
            p.listGiven = true;
        }
        if (s->rowCount >= BRIDGE_ROWS)
            return SimReason(reason, size, "too many devices at", serial);
        BridgeRow &r = s->rows[s->rowCount];
        if (!*serial || !SimText(r.serial, sizeof r.serial, serial))
            return SimReason(reason, size, "serial missing or longer than 16 characters:", serial);
        if (!SimNumber(flags, &n))
            return SimReason(reason, size, "bad flags", flags);
        r.flags = n;
        if (!SimText(r.description, sizeof r.description, rest))
            return SimReason(reason, size, "description longer than 64 characters:", rest);
        s->rowCount++;
        return true;
    }
    if (!strcmp(key, "no_devices")) { // an empty list
        s->rowCount = 0;
        p.listGiven = true;
        return true;
    }
    if (!strcmp(key, "modem"))
        return SimNumber(value, &n) ? (s->modem = n, true) : SimReason(reason, size, "bad modem status", value);
    if (!strcmp(key, "open_status")) {
        if (!SimNumber(value, &n))
            return SimReason(reason, size, "bad status", value);
        s->fail[0] = BridgeFailure{true, n, 0, false}; // FT_OpenEx is slot 0
        return true;
    }
    if (!strcmp(key, "fail")) {
        // fail = FUNCTION STATUS|crash [after N]
        char *rest = value;
        char *name = SimWord(&rest);
        char *status = SimWord(&rest);
        char *afterWord = SimWord(&rest);
        char *count = SimWord(&rest);
        int i = CallIndex(name);
        uint32_t st = 0, after = 0;
        const bool crash = !strcmp(status, "crash");
        if (i < 0)
            return SimReason(reason, size, "unknown function", name);
        if (!crash && !SimNumber(status, &st))
            return SimReason(reason, size, "bad status", status);
        if (*afterWord && (strcmp(afterWord, "after") || !SimNumber(count, &after) || *rest))
            return SimReason(reason, size, "expected 'after N' in", value);
        s->fail[i] = BridgeFailure{true, st, after, crash};
        return true;
    }
    if (!strcmp(key, "fail_serial"))
        return *value && SimText(s->failSerial, sizeof s->failSerial, value)
                   ? true
                   : SimReason(reason, size, "serial missing or longer than 16 characters:", value);
    if (!strcmp(key, "short_write")) {
        // short_write = after N
        char *rest = value;
        char *afterWord = SimWord(&rest);
        char *count = SimWord(&rest);
        if (strcmp(afterWord, "after") || !SimNumber(count, &n) || *rest)
            return SimReason(reason, size, "expected 'after N' in", value);
        s->shortWrite = true;
        s->shortWriteAfter = n;
        return true;
    }
    if (!strcmp(key, "timing"))
        return SimFlag(value, &s->timing) ? true : SimReason(reason, size, "expected on or off:", value);
    if (!strcmp(key, "latency_ms"))
        return SimNumber(value, &n) && n >= 1 && n <= 255
                   ? (s->latencyMs = n, true)
                   : SimReason(reason, size, "latency must be 1 to 255 ms:", value);
    if (!strcmp(key, "transcript"))
        return SimPathValue(p.folder, s->transcript, value) ? true : SimReason(reason, size, "path too long:", value);
    if (!strcmp(key, "image"))
        return SimPathValue(p.folder, s->image, value) ? true : SimReason(reason, size, "path too long:", value);
    if (!strcmp(key, "figures"))
        return SimPathValue(p.folder, s->figures, value) ? true : SimReason(reason, size, "path too long:", value);
    if (!strcmp(key, "device_file"))
        return SimPathValue(p.folder, s->deviceFile, value) ? true : SimReason(reason, size, "path too long:", value);
    switch (ChaosKey(&s->chaos, key, value, reason, size)) {
    case 1:
        return true;
    case -1:
        return false;
    default:
        break;
    }

    // The device behind the transceiver.
    switch (SimDeviceKey(&s->device, key, value, reason, size)) {
    case 1:
        if (!strcmp(key, "block_write_ms"))
            s->blockTimeSet = true;
        return true;
    case -1:
        return false;
    default:
        return SimReason(reason, size, "unknown key", key);
    }
}

} // namespace

// Lines are applied directly, without rollback: after a false return, s may already hold values
// from lines before the bad one.
bool BridgeReadSettings(const char *path, BridgeSettings *s, char *error, size_t errorSize)
{
    char folder[BRIDGE_PATH];
    SimSettingsFolder(path, folder, sizeof folder);
    // listGiven starts false on each call, so a second file's first "device" line replaces the
    // list left by an earlier one.
    Parser p{s, folder, false};
    SimSettingsReader reader{&p, nullptr, Apply};
    return SimReadSettings(path, &reader, error, errorSize);
}
