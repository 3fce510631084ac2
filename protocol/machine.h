// The upgrade state machine: one check or upgrade against one device.
#pragma once
#include <stdint.h>
#include "protocol/image.h"

enum : uint16_t {
    UPD_GET_DEV_INFO = 0, UPD_GET_DEV_STATE = 1, UPD_GET_BOOT_INFO = 2, UPD_GET_FIRM_INFO = 3,
    UPD_BOOT = 4, UPD_WRITE = 6, UPD_START = 7, UPD_OK = 8, UPD_ERR = 9,
};
enum { INT_DISC = 0, INT_T1 = 2, INT_T4 = 3 };
enum { REPLY_TIMEOUT_MS = 1500, BOOT_WAIT_MS = 2000, POLL_BYTE_LIMIT = 4096 };

// header: the open image for an upgrade, null for a check. The link must be open.
void StartUpdate(const FirmwareHeader *header);
int PollComm(void);       // 1 while the run goes on, 0 once it has ended
int OnEvent(int event);   // 1 the run goes on, 0 it ends
int HandleReply(void);    // the accepted message in RxBuffer; 1 goes on, 0 ends
void SetState(uint16_t next);
void SendCommand(uint8_t code);
void SendBlock(void);     // CMD_WRITE_FIRM around the block already in TxBuffer[3..514]

// The context, readable by tests.
struct ModelRow {
    const char *name;
    const char *minBootloader;
};
enum { MODEL_COUNT = 3 };
extern const ModelRow ModelTable[MODEL_COUNT];
extern uint16_t UpdateState;
extern int16_t ModelIndex;       // row of the last identification, -1 none matched, 0 at start
extern uint32_t BytesAcknowledged;
struct Timer {
    bool armed;
    uint32_t deadline; // NowMs() time; meaningful only while armed
};
extern Timer ReplyTimer, BootTimer;

const char *StateName(unsigned state);  // "" for a number that is no state
const char *EventName(unsigned event);  // "" for a number that is no event
// "%u.%u.%u" into full; the same without ".0" when the third number is 0
// into shortForm. Both hold 12 bytes.
void FormatVersion(const uint8_t version[3], char *full, char *shortForm);
