// The simulated device. It keeps its own frame assembler (the device side
// reads the same length prefixes as the loader), answers each command from
// its configuration, and queues reply bytes with the time they become
// readable. Everything is fixed-size and global.
#include "sim/device.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim/device_config.h" // SimTrim, SimText, SimHexDigit

// Plays the device end of a link. SimFromHost takes the host's bytes, Feed assembles them into
// frames, Answer carries out a command and queues its reply, and SimToHostRead hands out the bytes
// whose time has come; the caller supplies the clock in milliseconds. SimReset or SimAttach must
// run before bytes are fed, and decides whether the device's state lives in cfg or in the caller's
// SimMemory. SimReadMemory and SimWriteMemory keep such a memory in a text file, so that a device
// can outlast its process.
enum { SIM_MAX_BODY = 513, SIM_BLOCK = 512, SIM_HEADER = 84 };

static SimConfig cfg;

// The flash: SimReset's own (the old rules: state in cfg, firmware info from
// cfg, every block taken) or the caller's (remembering).
static SimMemory ownMemory;
// Borrowed after SimAttach: the caller's memory must stay alive until the next SimReset or
// SimAttach, because commands write straight into it.
static SimMemory *mem = &ownMemory;
static bool remembering;
static bool erasePending; // the next accepted block erases the firmware
static bool writtenSinceBoot;
static void (*memoryChanged)(void);

static const ChaosSettings *chaos;
static SimFaultNote faultNote;
// Not cleared by SimReset, SimAttach or SimPowerCycle, so the numbering of reply faults runs on
// across them.
static uint32_t replyOpportunities;

// Device-side assembler: the same rules as the loader's.
static struct {
    // True while a length prefix is being read, false while body bytes are counted. With
    // discarding set, body bytes are counted but not stored.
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
static uint32_t lastCommandMs;

// The signed difference keeps this right when the 32-bit clock wraps: now = 5 and t = 0xFFFFFFFB
// are 10 apart, so t has been reached. It holds while the two are less than 2^31 ms apart, about
// 24 days.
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
    // -1 stands for none here and in the raw slots, because 0 is a command code. A merely zeroed
    // configuration would go silent at command 0.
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

static void ResetQueue(void)
{
    qHead = qCount = 0;
    qLastReady = 0;
    qAny = false;
}

// Starts the configuration, assembler, queue and counters afresh. It leaves the flash alone;
// SimReset and SimAttach choose that afterwards.
static void StartDevice(const SimConfig *config)
{
    if (config)
        cfg = *config;
    else
        SimDefaultConfig(&cfg);
    ResetRx();
    ResetQueue();
    commandCount = 0;
    emptyFrames = tooLongFrames = droppedBytes = blocksWritten = 0;
    imageLength = 0;
    enteredBoot = silent = false;
    lastCommandMs = 0;
}

void SimFactoryMemory(const SimConfig *config, SimMemory *m)
{
    SimConfig d;
    if (!config) {
        SimDefaultConfig(&d);
        config = &d;
    }
    memset(m, 0, sizeof *m);
    m->state = config->state;
    m->valid = 1;
    memcpy(m->firmVersion, config->firmVersion, 3);
    memcpy(m->firmName, config->firmName, sizeof m->firmName);
    m->firmName[sizeof m->firmName - 1] = 0;
}

void SimReset(const SimConfig *config)
{
    StartDevice(config);
    // Made from cfg, which StartDevice has just filled, so a null config gives the same defaults
    // in both places.
    SimFactoryMemory(&cfg, &ownMemory);
    mem = &ownMemory;
    remembering = false;
    erasePending = false;
    writtenSinceBoot = false;
}

void SimAttach(const SimConfig *config, SimMemory *memory)
{
    StartDevice(config);
    mem = memory;
    remembering = true;
    // Keeps cfg, which SimLive hands out, in step at the start. While remembering, State() reads
    // the memory instead.
    cfg.state = memory->state;
    // A device found in its bootloader has just been powered on into it.
    erasePending = memory->state == 17;
    writtenSinceBoot = false;
}

SimMemory *SimMemoryInUse(void) { return mem; }

void SimOnMemoryChange(void (*changed)(void)) { memoryChanged = changed; }

static void MemoryChanged(void)
{
    if (remembering && memoryChanged)
        memoryChanged();
}

// Where the device is: the memory's state when remembering, else cfg's
// (which a test may change between commands).
static uint8_t State(void) { return remembering ? mem->state : cfg.state; }

static void SetDeviceState(uint8_t state)
{
    cfg.state = state;
    mem->state = state;
}

static void PowerOn(void)
{
    // The firmware runs (state 1) only if the flash is valid; otherwise the device comes up in its
    // bootloader (17).
    SetDeviceState(mem->valid ? 1 : 17);
    erasePending = State() == 17;
    writtenSinceBoot = false;
}

void SimPowerCycle(uint32_t nowMs)
{
    (void)nowMs;
    // A half-received frame and replies not yet read go with the power. The counters, the command
    // log and silent carry on.
    ResetRx();
    ResetQueue();
    if (remembering) {
        PowerOn();
        MemoryChanged();
    } else {
        SetDeviceState(1);
    }
}

SimConfig *SimLive(void) { return &cfg; }

int SimSetRaw(int code, const void *bytes, uint32_t length, int uses)
{
    if (length > SIM_RAW_SIZE || code < 0 || code >= SIM_CODES)
        return 0;
    SimRaw *slot = nullptr;
    // A slot already holding this code is taken before a free one, so setting a code again
    // replaces its reply. A length of 0 is allowed and leaves the command unanswered; uses of 0 or
    // less never run out.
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
    // A reply goes in whole or not at all, since part of a frame would put the host's assembler
    // out of step.
    if (n > SIM_QUEUE_SIZE - qCount) {
        droppedBytes += (uint32_t)n;
        return 0;
    }
    // Keep ready times in order: a reply never overtakes an earlier one.
    if (qAny && !Reached(ready, qLastReady))
        ready = qLastReady;
    // Kept even when the queue has drained, until ResetQueue. After a reply due at 200, one due at
    // 150 also becomes readable at 200.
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

// The prefix holds seven bits a byte, lowest first, with the top bit set on all but the last: 513
// becomes 0x81 0x04, and 0 the single byte 0x00. out needs room for prefix and body; memmove lets
// body lie inside out.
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
    // at must not be above SIM_MAX_BODY, or the subtraction below wraps. A text that fills the
    // body exactly gets no terminator.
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
    // Pads short names to a body of 30 bytes: "Boot" ends at 10 with its terminator and grows to
    // 30. A longer name keeps its own length.
    while (n < 30)
        body[n++] = 0;
    return n;
}

static uint16_t HeaderLength(void)
{
    return (uint16_t)(mem->firmware[80] | mem->firmware[81] << 8);
}

// The flash holds a whole image: the header's length is what was stored.
static bool WholeImage(void)
{
    // For ten blocks, 5120 bytes, header bytes 80 and 81 must be 0x00 and 0x14. The length is
    // tested first because an erase leaves the old bytes in the array, and a stale header must not
    // count.
    return mem->length >= SIM_HEADER && HeaderLength() == mem->length && mem->length % SIM_BLOCK == 0;
}

// What a command does to the remembered flash and state; the status the
// device answers (0: done).
static uint8_t Remembered(uint8_t code, const uint8_t *cmd, uint32_t n)
{
    switch (code) {
    case 17: // CMD_BOOT
        SetDeviceState(17);
        enteredBoot = true;
        // Nothing is erased yet. Until the first block is accepted the old firmware stays valid,
        // and a power cut here starts it again.
        erasePending = true;
        writtenSinceBoot = false;
        return 0;
    case 18: // CMD_WRITE_FIRM
        // State and size are checked before the erase, so a block refused for either leaves the
        // old firmware intact.
        if (State() != 17)
            return 3;
        if (n != 1 + SIM_BLOCK)
            return 2;
        // The erase only clears valid and length. From here until a successful start, PowerOn
        // lands in the bootloader.
        if (erasePending) {
            mem->valid = 0;
            mem->length = 0;
            erasePending = false;
        }
        if (mem->length + SIM_BLOCK > SIM_IMAGE_MAX)
            return 4;
        memcpy(mem->firmware + mem->length, cmd + 1, SIM_BLOCK);
        mem->length += SIM_BLOCK;
        writtenSinceBoot = true;
        return 0;
    case 20: // CMD_START_FIRM
        if (State() == 17) {
            // Valid firmware with nothing written since boot starts without the image check, which
            // factory memory would fail: it is valid with length 0. Otherwise the image must be
            // whole, and one completed before a power cut still qualifies because its length is
            // remembered.
            if (!(mem->valid && !writtenSinceBoot)) {
                if (!WholeImage())
                    return 6;
                mem->valid = 1;
                // The version comes from header bytes 0 to 2 and the name from the 76 bytes after
                // them. Until this point the memory keeps the old firmware's version and name.
                memcpy(mem->firmVersion, mem->firmware, 3);
                memset(mem->firmName, 0, sizeof mem->firmName);
                memcpy(mem->firmName, mem->firmware + 3, 76);
            }
            SetDeviceState(1);
        }
        // Also counts when the device was already running its firmware and no state changed.
        if (mem->valid)
            mem->starts++;
        erasePending = false;
        writtenSinceBoot = false;
        return 0;
    case 13: // CMD_RESTART
        PowerOn();
        return 0;
    case 1: // CMD_GET_FIRM_INFO
        return mem->valid ? 0 : 4;
    default:
        return 0;
    }
}

void SimSetChaos(const ChaosSettings *s, SimFaultNote note)
{
    chaos = s;
    faultNote = note;
    replyOpportunities = 0;
}

uint32_t SimChaosReplies(void) { return replyOpportunities; }
void SimSetChaosReplies(uint32_t n) { replyOpportunities = n; }

static void Fault(const ChaosFault *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void Fault(const ChaosFault *f, const char *format, ...)
{
    if (!faultNote)
        return;
    char detail[160];
    va_list ap;
    va_start(ap, format);
    vsnprintf(detail, sizeof detail, format, ap);
    va_end(ap);
    faultNote(f, detail);
}

// A reply frame spoilt the way the fault's draws say.
static void SendMalformed(const ChaosFault *f, uint8_t code, uint8_t *body, size_t len, uint32_t ready)
{
    switch (ChaosPick(f, 0, 4)) {
    case 0:
        Fault(f, "CMD %u: the header byte alone", code);
        SendBody(body, 1, ready);
        break;
    case 1: {
        // The offset is 1 to 62, so modulo 64 it cannot come back to code itself.
        uint8_t other = (uint8_t)((code + 1 + ChaosPick(f, 1, 62)) % 64);
        body[0] = (uint8_t)(0x80 | other);
        Fault(f, "CMD %u: header 0x%02x", code, body[0]);
        SendBody(body, len, ready);
        break;
    }
    case 2:
        body[0] &= 0x7F;
        Fault(f, "CMD %u: header 0x%02x, the direction bit clear", code, body[0]);
        SendBody(body, len, ready);
        break;
    default: {
        // A prefix announcing more than the largest body, then the body.
        uint32_t announced = SIM_MAX_BODY + 1 + ChaosPick(f, 1, 1000);
        uint8_t frame[SIM_MAX_BODY + 8];
        // announced is 514 to 1513, so two prefix bytes are enough: 514 gives 0x82 0x04. The frame
        // goes straight to Queue because SendBody would write a correct prefix.
        frame[0] = (uint8_t)(0x80 | (announced & 0x7F));
        frame[1] = (uint8_t)(announced >> 7);
        memcpy(frame + 2, body, len);
        Fault(f, "CMD %u: prefix of %u bytes before %u", code, (unsigned)announced, (unsigned)len);
        Queue(frame, len + 2, ready);
        break;
    }
    }
}

static void Answer(const uint8_t *cmd, uint32_t n, uint32_t now)
{
    const uint8_t code = cmd[0] & 0x3F;
    // commandCount runs on past the end of the log; later commands are counted but not stored.
    if (commandCount < SIM_LOG_MAX)
        commandLog[commandCount] = cmd[0];
    commandCount++;
    lastCommandMs = now;

    // The command that brings on the silence gets no answer either. From then on commands are
    // logged and have no other effect, until StartDevice clears silent.
    if (cfg.silentFrom >= 0 && code == cfg.silentFrom)
        silent = true;
    if (silent)
        return;

    ChaosFault f;
    // The count moves for each command that gets this far while chaos settings are attached, even
    // if they are switched off. Commands met with silence take no number, so they do not shift
    // later fault ids.
    const bool fault = chaos && ChaosDecide(chaos, "reply", replyOpportunities++, SIM_DEVICE_FAULTS, &f);
    // The reset takes the place of the command: it is logged but not carried out, and replies
    // still queued from earlier ones are lost.
    if (fault && f.kind == CHAOS_DEVICE_RESET) {
        SimPowerCycle(now);
        Fault(&f, "CMD %u: power lost, back in state %u", code, State());
        return;
    }

    uint32_t ready = now + cfg.replyDelayMs;
    uint8_t status = cfg.status[code];
    // Chosen before the command takes effect. The changes below all ask for status 0, so a block
    // answered with an injected failure is not stored.
    if (fault && f.kind == CHAOS_DEVICE_STATUS) {
        status = (uint8_t)(1 + ChaosPick(&f, 0, 8));
        Fault(&f, "CMD %u -> status %u", code, status);
    }
    if (fault && f.kind == CHAOS_REPLY_LATE) {
        uint32_t late = 1 + ChaosPick(&f, 0, CHAOS_LATE_MAX_MS);
        ready += late;
        Fault(&f, "CMD %u: +%u ms", code, (unsigned)late);
    }
    if (status == 0 && remembering) {
        status = Remembered(code, cmd, n);
        // These are the codes that can change the memory. The callback runs before the reply is
        // queued, so the caller can save the new state before the host is able to see the answer.
        if (status == 0 && (code == 13 || code == 17 || code == 18 || code == 20))
            MemoryChanged();
    }

    // image collects accepted blocks in both modes, apart from the flash, and is not emptied by
    // the erase. A block that no longer fits is left out of it but still counted.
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
    // When remembering, Remembered has already moved the state.
    if (status == 0 && !remembering) {
        if (code == 17) {
            cfg.state = 17;
            enteredBoot = true;
        } else if (code == 20 || code == 13) {
            cfg.state = 1;
        }
    }

    // A raw reply replaces the built one, but the command has already taken effect. Its bytes go
    // out as given, without a prefix. With uses = 1 the first reply takes it to 0 and frees the
    // slot.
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
            // The fields end at 2 + 33 + 33 = 68. An eight-character serial then gives a body of
            // 77 bytes, or 76 without its terminator.
            len = PutText(body, 68, cfg.serial, !cfg.serialUnterminated);
            break;
        case 1:
            if (remembering)
                len = InfoReply(body, mem->firmVersion, mem->firmName);
            else
                len = InfoReply(body, cfg.firmVersion, cfg.firmName);
            break;
        case 2:
            len = InfoReply(body, cfg.bootVersion, cfg.bootName);
            break;
        case 3:
            body[2] = State();
            len = 3;
            break;
        // Known commands with nothing to add: the reply is just header and status.
        case 9: case 13: case 17: case 18: case 20:
            break;
        default: // not a command this device knows
            body[1] = 1;
            break;
        }
    }
    if (fault && f.kind == CHAOS_DEVICE_MALFORMED)
        SendMalformed(&f, code, body, len, ready);
    else
        SendBody(body, len, ready);
}

static void Feed(uint8_t b, uint32_t now)
{
    if (rx.lengthMode) {
        // For 0x81 0x04 the first byte gives 1 and the second adds 4 << 7, making 513. The mask
        // keeps the shift below 32, since a larger one is undefined.
        rx.expected |= (uint32_t)(b & 0x7F) << (rx.shift & 31);
        // Tested at each prefix byte, so a length above the limit ends the prefix at once. Because
        // a kept frame is at most SIM_MAX_BODY long, writes to rx.body stay in range.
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
        // Clears the counters but not rx.body, so Answer can still read the command. n and keep
        // are taken first because this resets them.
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
    // Stopping at the first byte not yet due is enough, because ready times never fall along the
    // queue.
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

size_t SimToHostQueued(void) { return qCount; }

int SimInject(const void *bytes, size_t n, uint32_t nowMs)
{
    // The bytes go in without a prefix and behind what is queued: if a reply is still due later,
    // they wait until then too.
    return Queue((const uint8_t *)bytes, n, nowMs);
}

int SimCommandCount(void) { return commandCount; }

uint8_t SimCommandAt(int i)
{
    // 0xFF cannot be mistaken for a logged command, since Feed passes on only frames whose first
    // byte has its top bit clear.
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
uint32_t SimLastCommandMs(void) { return lastCommandMs; }

int SimAssembling(uint32_t *bodyBytes)
{
    *bodyBytes = rx.count;
    // Gives the first body byte once it has been stored, and -1 between frames, inside a prefix or
    // while discarding. The byte count is set in each case.
    return rx.lengthMode || rx.discarding || rx.count == 0 ? -1 : rx.body[0];
}

// ---- the memory file ----------------------------------------------------------

static void PutEscaped(FILE *f, const char *text)
{
    // A raw newline in the name would end its line in the file. The backslash is escaped as well,
    // so that a literal \x in a name is not read back as an escape.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p < 0x20 || *p == 0x7F || *p == '\\')
            fprintf(f, "\\x%02X", *p);
        else
            fputc(*p, f);
}

bool SimWriteMemory(const char *path, const SimMemory *m)
{
    char tmp[1024];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp)
        return false;
    // A PATH.tmp without PATH is the one copy a writer cut short left: put
    // it in place before writing the next over it.
    FILE *f = fopen(path, "rb");
    if (f)
        fclose(f);
    else
        rename(tmp, path);
    f = fopen(tmp, "wb");
    if (!f)
        return false;
    // Keeps the hex within its buffer, which has two digits for each byte and one place for the
    // newline.
    uint32_t length = m->length < (uint32_t)SIM_IMAGE_MAX ? m->length : (uint32_t)SIM_IMAGE_MAX;
    fprintf(f, "state = %u\nvalid = %u\nfirm_version = %u.%u.%u\nfirm_name = ", m->state, m->valid,
            m->firmVersion[0], m->firmVersion[1], m->firmVersion[2]);
    PutEscaped(f, m->firmName);
    fprintf(f, "\nlength = %u\nstarts = %u\nfirmware = ", (unsigned)length, (unsigned)m->starts);
    // In one piece: the file is written at every block the device takes.
    static const char digits[] = "0123456789abcdef";
    // Static because of its size, so two calls must not run at the same time.
    static char hex[2 * SIM_IMAGE_MAX + 1];
    for (uint32_t i = 0; i < length; i++) {
        hex[2 * i] = digits[m->firmware[i] >> 4];
        hex[2 * i + 1] = digits[m->firmware[i] & 15];
    }
    hex[2 * length] = '\n';
    fwrite(hex, 1, 2 * length + 1, f);
    bool ok = !ferror(f);
    // Buffered data may reach the disk only at the close, so its result counts too. fclose stands
    // first so that the file is closed even after an error.
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        remove(tmp);
        return false;
    }
    // Windows' rename does not replace a file; the reader takes PATH.tmp
    // when PATH is missing, so a writer cut short between the two loses
    // nothing.
    if (rename(tmp, path) != 0 && (remove(path) != 0 || rename(tmp, path) != 0)) {
        remove(tmp);
        return false;
    }
    return true;
}

static bool MemoryReason(char *error, size_t size, const char *what, const char *detail, int line)
{
    // The detail is cut to 40 characters, as a firmware line can be very long.
    snprintf(error, size, "line %d: %s '%.40s'", line, what, detail);
    return false;
}

static bool Decimal(const char *text, uint32_t max, uint32_t *value)
{
    if (*text < '0' || *text > '9')
        return false;
    char *end;
    // Overflow needs no errno test: strtoull then returns its largest value, which is above any
    // 32-bit max.
    unsigned long long v = strtoull(text, &end, 10);
    if (*end || v > max)
        return false;
    *value = (uint32_t)v;
    return true;
}

static bool ParseMemory(char *text, SimMemory *m, char *error, size_t size)
{
    memset(m, 0, sizeof *m);
    // One bit for each key, and ALL is their sum. A new key needs its own bit and a larger ALL, or
    // a file without it would pass.
    enum { STATE = 1, VALID = 2, VERSION = 4, NAME = 8, LENGTH = 16, STARTS = 32, FIRMWARE = 64, ALL = 127 };
    unsigned seen = 0;
    uint32_t hexLength = 0;
    int line = 0;
    // Lines are cut in place. next is settled before the line is trimmed and split, and a last
    // line without a newline is still read.
    for (char *next = text; *next;) {
        char *p = next;
        char *end = strchr(p, '\n');
        if (end) {
            *end = 0;
            next = end + 1;
        } else {
            next = p + strlen(p);
        }
        line++;
        p = SimTrim(p);
        if (!*p || *p == '#')
            continue;
        char *eq = strchr(p, '=');
        if (!eq)
            return MemoryReason(error, size, "expected key = value:", p, line);
        *eq = 0;
        char *key = SimTrim(p);
        char *value = SimTrim(eq + 1);
        uint32_t v;
        unsigned bit;
        if (!strcmp(key, "state")) {
            bit = STATE;
            if (!Decimal(value, 255, &v))
                return MemoryReason(error, size, "bad state", value, line);
            m->state = (uint8_t)v;
        } else if (!strcmp(key, "valid")) {
            bit = VALID;
            if (!Decimal(value, 1, &v))
                return MemoryReason(error, size, "expected 0 or 1:", value, line);
            m->valid = (uint8_t)v;
        } else if (!strcmp(key, "firm_version")) {
            bit = VERSION;
            unsigned a, b, c;
            char tail;
            // The trailing %c catches leftovers: "1.2.3" converts 3 items, "1.2.3x" converts 4 and
            // is refused.
            if (sscanf(value, "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 255)
                return MemoryReason(error, size, "expected a version like 1.0.0:", value, line);
            m->firmVersion[0] = (uint8_t)a;
            m->firmVersion[1] = (uint8_t)b;
            m->firmVersion[2] = (uint8_t)c;
        } else if (!strcmp(key, "firm_name")) {
            bit = NAME;
            if (!SimText(m->firmName, sizeof m->firmName, value))
                return MemoryReason(error, size, "bad name", value, line);
        } else if (!strcmp(key, "length")) {
            bit = LENGTH;
            if (!Decimal(value, SIM_IMAGE_MAX, &v))
                return MemoryReason(error, size, "bad length", value, line);
            m->length = v;
        } else if (!strcmp(key, "starts")) {
            bit = STARTS;
            if (!Decimal(value, 0xFFFFFFFFu, &v))
                return MemoryReason(error, size, "bad count", value, line);
            m->starts = v;
        } else if (!strcmp(key, "firmware")) {
            bit = FIRMWARE;
            size_t digits = strlen(value);
            // Checked before any byte is stored, so the loop stays inside firmware and has a
            // second digit for each pair.
            if (digits % 2 || digits / 2 > SIM_IMAGE_MAX)
                return MemoryReason(error, size, "bad firmware bytes", value, line);
            for (size_t i = 0; i < digits; i += 2) {
                int hi = SimHexDigit(value[i]), lo = SimHexDigit(value[i + 1]);
                if (hi < 0 || lo < 0)
                    return MemoryReason(error, size, "bad hex in firmware", value + i, line);
                m->firmware[i / 2] = (uint8_t)(hi << 4 | lo);
            }
            hexLength = (uint32_t)(digits / 2);
        } else {
            return MemoryReason(error, size, "unknown key", key, line);
        }
        // By now a repeated key has overwritten the first value, but SimReadMemory drops the whole
        // result on failure.
        if (seen & bit)
            return MemoryReason(error, size, "key given twice:", key, line);
        seen |= bit;
    }
    if (seen != ALL) {
        snprintf(error, size, "keys missing (state, valid, firm_version, firm_name, length, starts, firmware)");
        return false;
    }
    // Compared after the loop because the keys may come in any order. The digits "0a1b" are 2
    // bytes, so length must be 2.
    if (hexLength != m->length) {
        snprintf(error, size, "firmware holds %u bytes, length says %u", (unsigned)hexLength, (unsigned)m->length);
        return false;
    }
    return true;
}

bool SimReadMemory(const char *path, SimMemory *m, char *error, size_t errorSize)
{
    // Returning false with error still empty means that no file could be opened; a filled error
    // means that one was found but could not be used.
    if (errorSize)
        error[0] = 0;
    char tmp[1024];
    FILE *f = fopen(path, "rb");
    // With PATH missing, PATH.tmp is what a writer stopped between its remove and its rename left
    // behind.
    if (!f && snprintf(tmp, sizeof tmp, "%s.tmp", path) < (int)sizeof tmp)
        f = fopen(tmp, "rb");
    if (!f)
        return false;
    // The largest file: the short keys, a name of escapes, the hex.
    enum { MAX_FILE = 2 * SIM_IMAGE_MAX + 4 * SIM_TEXT_SIZE + 1024 };
    char *text = (char *)malloc(MAX_FILE + 1);
    // Parsed into a separate copy, so *m keeps its old contents unless the whole file is good.
    SimMemory *parsed = (SimMemory *)malloc(sizeof *parsed);
    bool ok = false;
    if (!text || !parsed) {
        snprintf(error, errorSize, "out of memory");
    } else {
        // Asks for one byte more than is allowed, so a larger file shows as n > MAX_FILE.
        // Otherwise that byte is the room for the terminator.
        size_t n = fread(text, 1, MAX_FILE + 1, f);
        if (ferror(f))
            snprintf(error, errorSize, "cannot read %s", path);
        else if (n > MAX_FILE)
            snprintf(error, errorSize, "%s is too large", path);
        else if (memchr(text, 0, n))
            snprintf(error, errorSize, "%s holds a zero byte", path);
        else {
            text[n] = 0;
            ok = ParseMemory(text, parsed, error, errorSize);
            if (ok)
                *m = *parsed;
        }
    }
    fclose(f);
    free(text);
    free(parsed);
    return ok;
}
