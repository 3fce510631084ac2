// The simulated device. It keeps its own frame assembler (the device side
// reads the same length prefixes as the loader), answers each command from
// its configuration, and queues reply bytes with the time they become
// readable. Everything is fixed-size and global.
#include "sim/device.h"

#include <string.h>

enum { SIM_MAX_BODY = 513, SIM_BLOCK = 512 };

static SimConfig cfg;

// Device-side assembler: the same rules as the loader's.
static struct {
    bool lengthMode;
    bool discarding;
    uint32_t shift;
    uint32_t expected;
    uint32_t count;
    uint8_t body[SIM_MAX_BODY];
} rx;

// Reply queue: a ring of bytes, each with its ready time. Ready times only
// grow along the queue, so the readable bytes are always a prefix.
static uint8_t qData[SIM_QUEUE_SIZE];
static uint32_t qReady[SIM_QUEUE_SIZE];
static size_t qHead, qCount;
static uint32_t qLastReady;
static bool qAny;

static uint8_t commandLog[SIM_LOG_MAX];
static int commandCount;
static uint32_t emptyFrames, tooLongFrames, droppedBytes, blocksWritten;
static uint8_t image[SIM_IMAGE_MAX];
static uint32_t imageLength;
static bool enteredBoot, silent;

static bool Reached(uint32_t now, uint32_t t) { return (int32_t)(now - t) >= 0; }

void SimDefaultConfig(SimConfig *c)
{
    memset(c, 0, sizeof *c);
    strcpy(c->manufacturer, "Tavirelo Systems");
    strcpy(c->model, "Tavirelo Sonder+");
    strcpy(c->serial, "SN000042");
    c->bootVersion[0] = 1;
    strcpy(c->bootName, "Boot");
    c->firmVersion[0] = 1;
    c->firmVersion[1] = 2;
    strcpy(c->firmName, "Sonder");
    c->state = 1;
    c->silentFrom = -1;
    for (auto &r : c->raw)
        r.code = -1;
}

static void ResetRx(void)
{
    rx.lengthMode = true;
    rx.discarding = false;
    rx.shift = 0;
    rx.expected = 0;
    rx.count = 0;
}

void SimReset(const SimConfig *config)
{
    if (config)
        cfg = *config;
    else
        SimDefaultConfig(&cfg);
    ResetRx();
    qHead = qCount = 0;
    qLastReady = 0;
    qAny = false;
    commandCount = 0;
    emptyFrames = tooLongFrames = droppedBytes = blocksWritten = 0;
    imageLength = 0;
    enteredBoot = silent = false;
}

SimConfig *SimLive(void) { return &cfg; }

int SimSetRaw(int code, const void *bytes, uint32_t length, int uses)
{
    if (length > SIM_RAW_SIZE || code < 0 || code >= SIM_CODES)
        return 0;
    SimRaw *slot = nullptr;
    for (auto &r : cfg.raw)
        if (r.code == code) {
            slot = &r;
            break;
        }
    if (!slot)
        for (auto &r : cfg.raw)
            if (r.code < 0) {
                slot = &r;
                break;
            }
    if (!slot)
        return 0;
    slot->code = code;
    slot->uses = uses;
    slot->length = length;
    if (length)
        memcpy(slot->bytes, bytes, length);
    return 1;
}

static int Queue(const uint8_t *bytes, size_t n, uint32_t ready)
{
    if (n > SIM_QUEUE_SIZE - qCount) {
        droppedBytes += (uint32_t)n;
        return 0;
    }
    // Keep ready times in order: a reply never overtakes an earlier one.
    if (qAny && !Reached(ready, qLastReady))
        ready = qLastReady;
    qLastReady = ready;
    qAny = true;
    for (size_t i = 0; i < n; i++) {
        size_t at = (qHead + qCount) % SIM_QUEUE_SIZE;
        qData[at] = bytes[i];
        qReady[at] = ready;
        qCount++;
    }
    return 1;
}

size_t SimEncodeFrame(const uint8_t *body, size_t n, uint8_t *out)
{
    size_t k = 0;
    size_t v = n;
    do {
        uint8_t b = (uint8_t)(v & 0x7F);
        v >>= 7;
        if (v)
            b |= 0x80;
        out[k++] = b;
    } while (v);
    if (n)
        memmove(out + k, body, n);
    return k + n;
}

static void SendBody(const uint8_t *body, size_t n, uint32_t ready)
{
    uint8_t frame[SIM_MAX_BODY + 8];
    if (n > SIM_MAX_BODY)
        n = SIM_MAX_BODY;
    size_t len = SimEncodeFrame(body, n, frame);
    Queue(frame, len, ready);
}

// Writes a text into a fixed field, zero-padded; a text as long as the
// field or longer fills it with no terminator.
static void PutField(uint8_t *dst, size_t size, const char *text)
{
    memset(dst, 0, size);
    size_t n = strnlen(text, SIM_TEXT_SIZE);
    memcpy(dst, text, n < size ? n : size);
}

// Appends a terminated text at body[at], within the 513-byte body; returns
// the new body length.
static size_t PutText(uint8_t *body, size_t at, const char *text, bool terminate)
{
    size_t n = strnlen(text, SIM_TEXT_SIZE);
    if (n > SIM_MAX_BODY - at)
        n = SIM_MAX_BODY - at;
    memcpy(body + at, text, n);
    at += n;
    if (terminate && at < SIM_MAX_BODY)
        body[at++] = 0;
    return at;
}

static size_t InfoReply(uint8_t *body, const uint8_t version[3], const char *name)
{
    body[2] = version[0];
    body[3] = version[1];
    body[4] = version[2];
    size_t n = PutText(body, 5, name, true);
    while (n < 30)
        body[n++] = 0;
    return n;
}

static void Answer(const uint8_t *cmd, uint32_t n, uint32_t now)
{
    const uint8_t code = cmd[0] & 0x3F;
    if (commandCount < SIM_LOG_MAX)
        commandLog[commandCount] = cmd[0];
    commandCount++;

    if (cfg.silentFrom >= 0 && code == cfg.silentFrom)
        silent = true;
    if (silent)
        return;

    uint32_t ready = now + cfg.replyDelayMs;
    const uint8_t status = cfg.status[code];

    if (code == 18 && status == 0) {
        ready += cfg.blockWriteMs;
        uint32_t data = n > 1 ? n - 1 : 0;
        if (data > SIM_BLOCK)
            data = SIM_BLOCK;
        if (imageLength + data <= SIM_IMAGE_MAX) {
            memcpy(image + imageLength, cmd + 1, data);
            imageLength += data;
        }
        blocksWritten++;
    }
    if (status == 0) {
        if (code == 17) {
            cfg.state = 17;
            enteredBoot = true;
        } else if (code == 20 || code == 13) {
            cfg.state = 1;
        }
    }

    for (auto &r : cfg.raw)
        if (r.code == code) {
            if (r.length)
                Queue(r.bytes, r.length, ready);
            if (r.uses > 0 && --r.uses == 0)
                r.code = -1;
            return;
        }

    uint8_t body[SIM_MAX_BODY];
    memset(body, 0, sizeof body);
    body[0] = (uint8_t)(0x80 | code);
    body[1] = status;
    size_t len = 2;
    if (status == 0) {
        switch (code) {
        case 0: // device info: two 33-byte fields, then the serial
            PutField(body + 2, 33, cfg.manufacturer);
            PutField(body + 35, 33, cfg.model);
            len = PutText(body, 68, cfg.serial, !cfg.serialUnterminated);
            break;
        case 1:
            len = InfoReply(body, cfg.firmVersion, cfg.firmName);
            break;
        case 2:
            len = InfoReply(body, cfg.bootVersion, cfg.bootName);
            break;
        case 3:
            body[2] = cfg.state;
            len = 3;
            break;
        case 9: case 13: case 17: case 18: case 20:
            break;
        default: // not a command this device knows
            body[1] = 1;
            break;
        }
    }
    SendBody(body, len, ready);
}

static void Feed(uint8_t b, uint32_t now)
{
    if (rx.lengthMode) {
        rx.expected |= (uint32_t)(b & 0x7F) << (rx.shift & 31);
        if (rx.expected > SIM_MAX_BODY) {
            rx.lengthMode = false;
            rx.discarding = true;
            tooLongFrames++;
        } else if (b & 0x80) {
            rx.shift += 7;
        } else if (rx.expected != 0) {
            rx.lengthMode = false;
        } else {
            emptyFrames++;
        }
        return;
    }
    if (!rx.discarding)
        rx.body[rx.count] = b;
    rx.count++;
    if (rx.count == rx.expected) {
        bool keep = !rx.discarding;
        uint32_t n = rx.count;
        ResetRx();
        // Only commands (direction bit clear) are for the device.
        if (keep && !(rx.body[0] & 0x80))
            Answer(rx.body, n, now);
    }
}

void SimFromHost(const void *bytes, size_t n, uint32_t nowMs)
{
    const uint8_t *p = (const uint8_t *)bytes;
    for (size_t i = 0; i < n; i++)
        Feed(p[i], nowMs);
}

size_t SimToHostAvailable(uint32_t nowMs)
{
    size_t k = 0;
    while (k < qCount && Reached(nowMs, qReady[(qHead + k) % SIM_QUEUE_SIZE]))
        k++;
    return k;
}

size_t SimToHostRead(void *buffer, size_t n, uint32_t nowMs)
{
    uint8_t *out = (uint8_t *)buffer;
    size_t k = 0;
    while (k < n && qCount > 0 && Reached(nowMs, qReady[qHead])) {
        out[k++] = qData[qHead];
        qHead = (qHead + 1) % SIM_QUEUE_SIZE;
        qCount--;
    }
    return k;
}

int SimInject(const void *bytes, size_t n, uint32_t nowMs)
{
    return Queue((const uint8_t *)bytes, n, nowMs);
}

int SimCommandCount(void) { return commandCount; }

uint8_t SimCommandAt(int i)
{
    if (i < 0 || i >= commandCount || i >= SIM_LOG_MAX)
        return 0xFF;
    return commandLog[i];
}

uint32_t SimEmptyFrames(void) { return emptyFrames; }
uint32_t SimTooLongFrames(void) { return tooLongFrames; }

const uint8_t *SimImage(uint32_t *length)
{
    if (length)
        *length = imageLength;
    return image;
}

uint32_t SimBlocksWritten(void) { return blocksWritten; }
int SimEnteredBootloader(void) { return enteredBoot; }
uint32_t SimDroppedBytes(void) { return droppedBytes; }
