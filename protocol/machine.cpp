// The upgrade state machine. One command is in flight at a time; every reply
// is checked against the state that waits for it. Two timers pace the run:
// the reply timer (1500 ms after every command) and the boot wait (2000 ms
// after REP_BOOT, while the device restarts into its bootloader).
#include "protocol/machine.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/seat.h"
#include "link/link.h"
#include "protocol/frame.h"

#include <stdio.h>
#include <string.h>

// The links raise their lost-link event into OnEvent by number.
static_assert((int)INT_DISC == (int)LINK_EVENT_LOST, "a lost link is INT_DISC");

const ModelRow ModelTable[MODEL_COUNT] = {
    {"Tavirelo Mino", "1.0.0"},
    {"Tavirelo Sonder+", "1.0.0"}, // before "Tavirelo Sonder", which it begins with
    {"Tavirelo Sonder", "1.0.0"},
};
static const char Manufacturer[] = "Tavirelo Systems";

uint16_t UpdateState = UPD_GET_DEV_INFO;
int16_t ModelIndex;
uint32_t BytesAcknowledged;
Timer ReplyTimer, BootTimer;
static const FirmwareHeader *imageHeader; // null for a check

static const char *const StateNames[] = {
    "UPD_GET_DEV_INFO", "UPD_GET_DEV_STATE", "UPD_GET_BOOT_INFO", "UPD_GET_FIRM_INFO",
    "UPD_BOOT", "", "UPD_WRITE", "UPD_START", "UPD_OK", "UPD_ERR",
};
static const char *const EventNames[] = {"INT_DISC", "", "INT_T1", "INT_T4"};

const char *StateName(unsigned state)
{
    return state < sizeof StateNames / sizeof StateNames[0] ? StateNames[state] : "";
}

const char *EventName(unsigned event)
{
    return event < sizeof EventNames / sizeof EventNames[0] ? EventNames[event] : "";
}

void FormatVersion(const uint8_t version[3], char *full, char *shortForm)
{
    snprintf(full, 12, "%u.%u.%u", (unsigned)version[0], (unsigned)version[1], (unsigned)version[2]);
    CopyText(shortForm, 12, full);
    if (version[2] == 0)
        shortForm[strlen(shortForm) - 2] = 0; // drop ".0"
}

static void Arm(Timer *t, uint32_t ms)
{
    t->deadline = NowMs() + ms;
    t->armed = true;
}

// UPD_ERR ends a run at REP_RESTART, REP_BOOT or the next reply timeout. With
// no reply timer running (the empty frame could not be sent, or a frame was
// too long during the boot wait) nothing would ever end it, so one is armed.
static void EnterError(void)
{
    UpdateState = UPD_ERR;
    if (!ReplyTimer.armed)
        Arm(&ReplyTimer, REPLY_TIMEOUT_MS);
}

void SetState(uint16_t next)
{
    if (next == UpdateState)
        return;
    if (UpdateState >= UPD_OK && next != UPD_GET_DEV_INFO)
        return; // a finished or failed run leaves only through StartUpdate
    char note[48];
    snprintf(note, sizeof note, "%s -> %s", StateName(UpdateState), StateName(next));
    TraceNote(note);
    UpdateState = next;
}

static void SendFrame(int length, const uint8_t *frame)
{
    if (WriteLink(length, frame) < 1) {
        ReportPrintf("%s\n", "!Sending error.");
        EnterError();
    }
}

void SendCommand(uint8_t code)
{
    if (UpdateState == UPD_ERR)
        return;
    TxBuffer[1] = 0x01;
    TxBuffer[2] = code;
    Arm(&ReplyTimer, REPLY_TIMEOUT_MS);
    TraceMsg(1, TxBuffer + 2);
    SendFrame(2, TxBuffer + 1);
}

void SendBlock(void)
{
    if (UpdateState == UPD_ERR)
        return;
    TxBuffer[0] = 0x81; // 513 = 0x04 << 7 | 0x01
    TxBuffer[1] = 0x04;
    TxBuffer[2] = CMD_WRITE_FIRM;
    Arm(&ReplyTimer, REPLY_TIMEOUT_MS);
    TraceMsg(MAX_BODY, TxBuffer + 2);
    SendFrame(TX_BUFFER_SIZE, TxBuffer);
}

void StartUpdate(const FirmwareHeader *header)
{
    imageHeader = header;
    LinkEventHook = OnEvent;
    ReplyTimer.armed = false;
    BootTimer.armed = false;
    ResetAssembler();
    BytesAcknowledged = 0;
    SetState(UPD_GET_DEV_INFO);
    SendCommand(CMD_GET_DEV_INFO);
}

// A text field of the received body: from `from`, at most `field` bytes, up
// to its zero, never past the body's end. dst holds field + 1 bytes.
static void TakeText(char *dst, uint32_t from, uint32_t field)
{
    uint32_t k = 0;
    while (k < field && from + k < RxLength && RxBuffer[from + k] != 0) {
        dst[k] = (char)RxBuffer[from + k];
        k++;
    }
    dst[k] = 0;
}

static void ReportDeviceFailure(unsigned status)
{
    // No row matched at the last identification: there is no model to name.
    if (ModelIndex >= 0 && ModelIndex < MODEL_COUNT)
        ReportPrintf("%s: %s\n", ModelTable[ModelIndex].name, StatusText(status));
    else
        ReportPrintf("%s\n", StatusText(status));
}

static int ReportImageError(void)
{
    ReportPrintf("!Firmware file error (%u).\n", IMAGE_ERROR_READ);
    return 0;
}

static int OnDeviceInfo(void)
{
    char manufacturer[34], model[34], serial[MAX_BODY];
    TakeText(manufacturer, 2, 33);
    TakeText(model, 35, 33);
    TakeText(serial, 68, MAX_BODY);
    ReportPrintf("Hardware:\n\t%s S/N %s\n", model, serial);
    ModelIndex = -1;
    for (int i = 0; i < MODEL_COUNT; i++)
        if (strncmp(model, ModelTable[i].name, strlen(ModelTable[i].name)) == 0) {
            ModelIndex = (int16_t)i;
            break;
        }
    if (strcmp(manufacturer, Manufacturer) != 0 || ModelIndex < 0) {
        ReportPrintf("%s\n", "!Unsupported device model.");
        return 0;
    }
    SendCommand(CMD_GET_DEV_STATE);
    SetState(UPD_GET_DEV_STATE);
    return 1;
}

static int OnDeviceState(void)
{
    switch (RxBuffer[2]) {
    case 1: case 18: case 19:
        SendCommand(CMD_BOOT);
        SetState(UPD_BOOT);
        return 1;
    case 17: // already in its bootloader
        SendCommand(CMD_GET_BOOT_INFO);
        SetState(UPD_GET_BOOT_INFO);
        return 1;
    default:
        ReportPrintf("%s\n", "!Device is not ready. (Please finish measurement session.)");
        return 0;
    }
}

static int OnBootInfo(void)
{
    char name[MAX_BODY], full[12], shortForm[12];
    TakeText(name, 5, MAX_BODY);
    FormatVersion(RxBuffer + 2, full, shortForm);
    ReportPrintf("Bootloader:\n\t%s ver. %s\n", name, shortForm);
    // Compared as text, as the bootloader has always been versioned.
    const int row = ModelIndex >= 0 && ModelIndex < MODEL_COUNT ? ModelIndex : 0;
    if (strcmp(full, ModelTable[row].minBootloader) < 0) {
        ReportPrintf("%s\n", "!Unsupported bootloader version.");
        return 0;
    }
    SendCommand(CMD_GET_FIRM_INFO);
    SetState(UPD_GET_FIRM_INFO);
    return 1;
}

static int OnFirmInfo(uint8_t status)
{
    if (status == 0) { // status 4: no firmware installed, nothing to show
        char name[MAX_BODY], full[12], shortForm[12];
        TakeText(name, 5, MAX_BODY);
        FormatVersion(RxBuffer + 2, full, shortForm);
        ReportPrintf("Old firmware:\n\t%s ver. %s\n", name, shortForm);
    }
    if (!imageHeader) {
        SendCommand(CMD_START_FIRM);
        SetState(UPD_START);
        return 1;
    }
    if (ReadImageBlock(TxBuffer + 3) != IMAGE_BLOCK_SIZE)
        return ReportImageError();
    SendBlock();
    SetState(UPD_WRITE);
    // Writing has started: none of the image's blocks taken yet.
    SeatSetProgress(0, 0, imageHeader->length / IMAGE_BLOCK_SIZE);
    return 1;
}

static int OnBlockWritten(void)
{
    const uint32_t length = imageHeader ? imageHeader->length : 0;
    if (BytesAcknowledged == 0 && imageHeader) {
        char full[12], shortForm[12];
        FormatVersion(imageHeader->version, full, shortForm);
        ReportPrintf("New firmware:\n\t%s ver. %s\n", imageHeader->name, shortForm);
    }
    BytesAcknowledged += IMAGE_BLOCK_SIZE;
    SeatSetProgress(length ? (int)((length / 2 + BytesAcknowledged * 100) / length) : 100,
                    BytesAcknowledged / IMAGE_BLOCK_SIZE, length / IMAGE_BLOCK_SIZE);
    // The image ends where its header says, not where a read comes short: a
    // short read before that is a file gone bad, never the end.
    if (BytesAcknowledged < length) {
        if (ReadImageBlock(TxBuffer + 3) != IMAGE_BLOCK_SIZE)
            return ReportImageError();
        SendBlock();
        return 1;
    }
    SendCommand(CMD_START_FIRM);
    SetState(UPD_START);
    return 1;
}

int HandleReply(void)
{
    const uint8_t h = RxBuffer[0];
    const uint8_t s = RxLength >= 2 ? RxBuffer[1] : 0;
    if (!(h & HDR_NOTICE)) {
        ReplyTimer.armed = false;
        if (s != 0 && !(UpdateState == UPD_GET_FIRM_INFO && h == REP_GET_FIRM_INFO && s == 4)) {
            ReportDeviceFailure(s);
            return 0;
        }
    }
    switch (UpdateState) {
    case UPD_GET_DEV_INFO:
        if (h == REP_GET_DEV_INFO)
            return OnDeviceInfo();
        break;
    case UPD_GET_DEV_STATE:
        if (h == REP_GET_DEV_STATE)
            return OnDeviceState();
        break;
    case UPD_GET_BOOT_INFO:
        if (h == REP_GET_BOOT_INFO)
            return OnBootInfo();
        break;
    case UPD_GET_FIRM_INFO:
        if (h == REP_GET_FIRM_INFO)
            return OnFirmInfo(s);
        break;
    case UPD_BOOT:
        if (h == REP_BOOT) {
            Arm(&BootTimer, BOOT_WAIT_MS);
            TraceTimerStarted(EventName(INT_T4));
            return 1;
        }
        break;
    case UPD_WRITE:
        if (h == REP_WRITE_FIRM)
            return OnBlockWritten();
        break;
    case UPD_START:
        if (h == REP_START_FIRM) {
            UpdateState = UPD_OK;
            if (imageHeader)
                ReportPrintf("%s\n", "Firmware updated successfully.");
            return 0;
        }
        break;
    case UPD_ERR:
        if (h == REP_RESTART || h == REP_BOOT)
            return 0;
        break;
    default:
        break;
    }
    TraceNote("Message incompatible with current state.");
    Arm(&ReplyTimer, REPLY_TIMEOUT_MS);
    return 1;
}

int OnEvent(int event)
{
    TraceEvent(EventName((unsigned)event));
    switch (event) {
    case INT_DISC:
        ReportPrintf("%s\n", "!Communication broken.");
        EnterError();
        return 0;
    case INT_T1:
        if (UpdateState == UPD_ERR)
            return 0;
        TxBuffer[1] = 0x00; // an empty frame first: it ends whatever frame the device is assembling
        SendFrame(1, TxBuffer + 1);
        SendCommand(CMD_RESTART);
        ReportPrintf("%s\n", OpenLinkIsWireless()
                                 ? "!Device is not responding. Please check, if it's on and in wireless range."
                                 : "!Device is not responding. Please check, if it's on.");
        EnterError();
        return 1;
    case INT_T4:
        if (UpdateState == UPD_BOOT) {
            SendCommand(CMD_GET_BOOT_INFO);
            SetState(UPD_GET_BOOT_INFO);
        }
        return 1;
    default:
        return 1;
    }
}

int PollComm(void)
{
    if (UpdateState == UPD_OK)
        return 0;
    // A link that never pauses (a line held in break, the body of a huge
    // "too long" frame) must not keep this pass from returning.
    for (int taken = 0; taken < POLL_BYTE_LIMIT; taken++) {
        uint8_t b;
        const int got = ReadLink(&b);
        if (got < 0) {
            ReportPrintf("%s\n", "!Receiving error.");
            return 0;
        }
        if (got == 0)
            break;
        const FeedResult r = FeedByte(b);
        if (r == FEED_TOO_LONG) {
            TraceNote("Message is too long.");
            ReportPrintf("%s\n", "!Receiving error.");
            EnterError();
            continue;
        }
        if (r == FEED_NOTHING)
            continue;
        TraceMsg((uint16_t)RxLength, RxBuffer);
        if (const char *reason = CheckMessage(RxBuffer, RxLength)) {
            TraceNote(reason);
            ReportPrintf("%s\n", "!Incorrect format of received message.");
            return 0;
        }
        if (!HandleReply())
            return 0;
        break; // one message per pass; the rest waits in the link
    }
    if (ReplyTimer.armed && TimeReached(NowMs(), ReplyTimer.deadline)) {
        ReplyTimer.armed = false;
        if (!OnEvent(INT_T1))
            return 0;
    }
    if (BootTimer.armed && TimeReached(NowMs(), BootTimer.deadline)) {
        BootTimer.armed = false;
        if (!OnEvent(INT_T4))
            return 0;
    }
    return 1;
}
