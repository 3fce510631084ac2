// Message framing and the message catalogue. A frame is a length prefix (7
// bits per byte, least significant group first, bit 7 = more follows) and a
// body of that many bytes: a header byte (code in bits 0-5, notice bit 6,
// direction bit 7 set on everything the device sends) and the payload.
// Also the protocol trace that every message, event and state change leaves
// in the log.
#pragma once
#include <stdint.h>

enum {
    MAX_BODY = 513,       // header byte + 512 data bytes
    TX_BUFFER_SIZE = 515, // two prefix bytes + the largest body
    NAMED_CODES = 22,     // commands and replies below this have a name
    COMMAND_CODES = 23,   // command codes 0..22
    REPLY_CODES = 22,     // reply codes 0..21
    NOTICE_CODES = 9,     // device notice codes 0..8
};

enum : uint8_t {
    CMD_GET_DEV_INFO = 0, CMD_GET_FIRM_INFO = 1, CMD_GET_BOOT_INFO = 2, CMD_GET_DEV_STATE = 3,
    CMD_TURN_OFF = 9, CMD_RESTART = 13, CMD_BOOT = 17, CMD_WRITE_FIRM = 18, CMD_START_FIRM = 20,
};
enum : uint8_t { HDR_REPLY = 0x80, HDR_NOTICE = 0x40, HDR_CODE = 0x3F };
// A reply's header byte: the code of the command it answers, with the
// direction bit. Replies to the restart and turn-off commands come
// unasked when the device restarts or switches itself off.
enum : uint8_t {
    REP_GET_DEV_INFO = HDR_REPLY | CMD_GET_DEV_INFO, REP_GET_FIRM_INFO = HDR_REPLY | CMD_GET_FIRM_INFO,
    REP_GET_BOOT_INFO = HDR_REPLY | CMD_GET_BOOT_INFO, REP_GET_DEV_STATE = HDR_REPLY | CMD_GET_DEV_STATE,
    REP_TURN_OFF = HDR_REPLY | CMD_TURN_OFF, REP_RESTART = HDR_REPLY | CMD_RESTART, REP_BOOT = HDR_REPLY | CMD_BOOT,
    REP_WRITE_FIRM = HDR_REPLY | CMD_WRITE_FIRM, REP_START_FIRM = HDR_REPLY | CMD_START_FIRM,
};
static_assert(REP_GET_DEV_INFO == 0x80 && REP_RESTART == 0x8D && REP_BOOT == 0x91 && REP_WRITE_FIRM == 0x92 &&
                  REP_START_FIRM == 0x94,
              "reply headers");

// The frame being sent: bytes 0-1 prefix room, byte 2 the code, 3-514 data.
extern uint8_t TxBuffer[TX_BUFFER_SIZE];
// The body of the frame being received, and the length of the last complete
// one (valid from FeedByte's FEED_COMPLETE until the next byte is fed).
extern uint8_t RxBuffer[MAX_BODY];
extern uint32_t RxLength;

// Catalogue lookups, range-checked: an unknown code gives "" and 0.
const char *CommandName(unsigned code);
const char *ReplyName(unsigned code);
unsigned CommandMinLength(unsigned code);
unsigned ReplyMinLength(unsigned code);
unsigned NoticeMinLength(unsigned code);
// The text of a failure status in a reply, 1 to 8; "Unknown return error."
// for any other.
const char *StatusText(unsigned status);

enum FeedResult { FEED_NOTHING, FEED_COMPLETE, FEED_TOO_LONG };
void ResetAssembler(void);
// One received byte. FEED_COMPLETE: RxBuffer holds a body of RxLength bytes.
FeedResult FeedByte(uint8_t b);

// null when the message is accepted, else the reason text.
const char *CheckMessage(const uint8_t *body, uint32_t n);

// ---- trace ---------------------------------------------------------------
void TraceStamp(void);                              // "%u:\n", ms since the first trace, low 16 bits
void TraceMsg(uint16_t length, const uint8_t *body); // one message, sent or received
void TraceNote(const char *text);                   // "# %s\n"
void TraceEvent(const char *name);                  // "^ %s\n"
void TraceTimerStarted(const char *name);           // "# Timer %s started\n", no time line
void ResetTraceBase(void);                          // tests: the next stamp takes a new base
