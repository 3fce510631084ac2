// Framing, the catalogue, the receive assembler and the protocol trace.
#include "protocol/frame.h"
#include "core/clock.h"
#include "core/log.h"

uint8_t TxBuffer[TX_BUFFER_SIZE];
uint8_t RxBuffer[MAX_BODY];
uint32_t RxLength;

// ---- catalogue -------------------------------------------------------------
static const char *const CommandNames[NAMED_CODES] = {
    "CMD_GET_DEV_INFO", "CMD_GET_FIRM_INFO", "CMD_GET_BOOT_INFO", "CMD_GET_DEV_STATE",
    "", "", "", "", "", "CMD_TURN_OFF", "", "", "", "CMD_RESTART", "", "", "",
    "CMD_BOOT", "CMD_WRITE_FIRM", "", "CMD_START_FIRM", "",
};
static const char *const ReplyNames[NAMED_CODES] = {
    "REP_GET_DEV_INFO", "REP_GET_FIRM_INFO", "REP_GET_BOOT_INFO", "REP_GET_DEV_STATE",
    "", "", "", "", "", "REP_TURN_OFF", "", "", "", "REP_RESTART", "", "", "",
    "REP_BOOT", "REP_WRITE_FIRM", "", "REP_START_FIRM", "",
};
// 0 = not implemented.
static const uint16_t CommandMin[COMMAND_CODES] = {
    1, 1, 1, 1, 1, 1, 3, 3, 0, 1, 4, 1, 2, 1, 1, 1, 1, 1, 65, 0, 1, 0, 5,
};
static const uint16_t ReplyMin[REPLY_CODES] = {
    69, 30, 30, 3, 14, 4, 2, 2, 0, 2, 2, 2, 2, 2, 12, 8, 10, 2, 2, 0, 2, 0,
};
static const uint16_t NoticeMin[NOTICE_CODES] = {2, 3, 3, 5, 3, 2, 5, 5, 3};

const char *CommandName(unsigned code) { return code < NAMED_CODES ? CommandNames[code] : ""; }
const char *ReplyName(unsigned code) { return code < NAMED_CODES ? ReplyNames[code] : ""; }
unsigned CommandMinLength(unsigned code) { return code < COMMAND_CODES ? CommandMin[code] : 0; }
unsigned ReplyMinLength(unsigned code) { return code < REPLY_CODES ? ReplyMin[code] : 0; }
unsigned NoticeMinLength(unsigned code) { return code < NOTICE_CODES ? NoticeMin[code] : 0; }

static const char *const StatusTexts[] = {
    "",
    "Unknown (or not implemented) command",
    "Invalid parameter(s) of the command",
    "The command cannot be executed in a current device state",
    "Required device resources are unavailable or insufficient",
    "Invalid data format",
    "Invalid firmware length",
    "Firmware CRC error",
    "Incompatible firmware",
};

const char *StatusText(unsigned status)
{
    if (status >= 1 && status < sizeof StatusTexts / sizeof StatusTexts[0])
        return StatusTexts[status];
    return "Unknown return error.";
}

// ---- assembler -------------------------------------------------------------
enum : uint16_t { MODE_LENGTH = 1, MODE_DISCARD = 2 };

static uint16_t mode = MODE_LENGTH;
static uint16_t shift;     // bit position of the next prefix group; may wrap, used modulo 32
static uint32_t expected;  // body length from the prefix
static uint32_t count;     // body bytes so far

void ResetAssembler(void)
{
    mode = MODE_LENGTH;
    shift = 0;
    expected = 0;
    count = 0;
}

FeedResult FeedByte(uint8_t b)
{
    if (mode & MODE_LENGTH) {
        expected |= (uint32_t)(b & 0x7F) << (shift & 31);
        if (expected > MAX_BODY) {
            // Whatever else the prefix would have said, the bytes that follow
            // count as the body to throw away.
            mode = MODE_DISCARD;
            return FEED_TOO_LONG;
        }
        if (b & 0x80)
            shift = (uint16_t)(shift + 7);
        else if (expected != 0)
            mode = 0;
        // else a lone zero byte: the empty frame, skipped
        return FEED_NOTHING;
    }
    if (!(mode & MODE_DISCARD))
        RxBuffer[count] = b; // count < expected <= MAX_BODY here
    count++;
    if (count != expected)
        return FEED_NOTHING;
    const bool discarded = (mode & MODE_DISCARD) != 0;
    const uint32_t n = expected;
    ResetAssembler();
    if (discarded)
        return FEED_NOTHING;
    RxLength = n;
    return FEED_COMPLETE;
}

// ---- message check ---------------------------------------------------------
const char *CheckMessage(const uint8_t *body, uint32_t n)
{
    if (n == 0)
        return "Message is too short.";
    const uint8_t h = body[0];
    const unsigned code = h & HDR_CODE;
    if (!(h & HDR_REPLY))
        return "Invalid message direction.";
    const bool notice = (h & HDR_NOTICE) != 0;
    if (code >= (notice ? (unsigned)NOTICE_CODES : (unsigned)REPLY_CODES))
        return "Unknown message";
    const unsigned minimum = notice ? NoticeMinLength(code) : ReplyMinLength(code);
    if (minimum == 0)
        return "Unimplemented message.";
    if (n >= minimum)
        return nullptr;
    // A failed reply carries only its header and status.
    if (!notice && n >= 2 && body[1] != 0)
        return nullptr;
    return "Message is too short.";
}

// ---- trace -----------------------------------------------------------------
// The trace counts from its own first stamp, on the one clock.
static ClockMark traceStart;

void ResetTraceBase(void) { traceStart = ClockMark{}; }

void TraceStamp(void) { LogPrintf("%u:\n", (unsigned)(MsSince(&traceStart) & 0xFFFF)); }

void TraceMsg(uint16_t length, const uint8_t *body)
{
    enum { HEX_PER_PIECE = 64 }; // 192 characters per log call
    TraceStamp();
    if (length == 0) { // never sent or received; nothing to read
        LogPrintf("\n");
        return;
    }
    const uint8_t h = body[0];
    const unsigned code = h & HDR_CODE;
    const char mark = (h & HDR_REPLY) ? '>' : '<';
    unsigned next = 0; // first body byte not yet printed
    const uint8_t cls = h & (HDR_REPLY | HDR_NOTICE);
    if (code < NAMED_CODES && (cls == 0 || cls == HDR_REPLY)) {
        LogPrintf("%c %s ", mark, cls == 0 ? CommandName(code) : ReplyName(code));
        next = 1;
    } else {
        LogPrintf("%c ", mark);
    }
    if (h == CMD_WRITE_FIRM) { // an outgoing block: its data would only bloat the log
        LogPrintf("...\n");
        return;
    }
    // The hex is written in pieces so that a whole 513-byte body stays one
    // complete line whatever the formatting buffer holds.
    char piece[HEX_PER_PIECE * 3 + 1];
    static const char digits[] = "0123456789abcdef";
    while (next < length) {
        unsigned k = 0;
        for (; k < HEX_PER_PIECE && next < length; k++, next++) {
            piece[k * 3] = digits[body[next] >> 4];
            piece[k * 3 + 1] = digits[body[next] & 15];
            piece[k * 3 + 2] = ' ';
        }
        piece[k * 3] = 0;
        LogPrintf("%s", piece);
    }
    LogPrintf("\n");
}

void TraceNote(const char *text)
{
    TraceStamp();
    LogPrintf("# %s\n", text);
}

void TraceEvent(const char *name)
{
    TraceStamp();
    LogPrintf("^ %s\n", name);
}

void TraceTimerStarted(const char *name) { LogPrintf("# Timer %s started\n", name); }
