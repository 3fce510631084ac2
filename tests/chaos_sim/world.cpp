// The virtual world of one run (see world.h).
#include "tests/chaos_sim/world.h"

#include <deque>
#include <new>
#include <stdio.h>
#include <string.h>

#include "app/report.h"
#include "app/run.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/seat.h"
#include "link/ble_stream.h"
#include "link/d2xx.h"
#include "link/link.h"
#include "link/link_ops.h"
#include "link/listing.h"
#include "link/socket.h"
#include "link/usb.h"
#include "link/wsock.h"
#include "platform/platform.h"
#include "protocol/frame.h"
#include "tests/chaos_sim/judge.h"
#include "protocol/image.h"
#include "protocol/machine.h"

// ---- small helpers -----------------------------------------------------------

namespace {

struct Rng {
    uint64_t state;
    uint64_t Next() { return ChaosSplitMix64(state += 0x9E3779B97F4A7C15ull); }
    uint32_t Below(uint32_t n) { return n ? (uint32_t)(Next() % n) : 0; }
};

// Bytes on their way to the device, each with the time it arrives there.
struct ToDevice {
    uint64_t at;
    uint8_t byte;
};

// Bytes on their way to the host (USB, sockets), in order of arrival.
struct ToHost {
    uint64_t at;
    uint8_t byte;
};

// A Bluetooth LE value change on its way to the host.
struct BleItem {
    uint64_t at;
    uint16_t handle;
    uint8_t size;
    uint8_t data[BLE_CHUNK_SIZE];
};

enum : uint16_t { HANDLE_TO_DEVICE = 0x10, HANDLE_FROM_DEVICE = 0x20, HANDLE_THIRD = 0x30 };

const char *const DllNames[LINK_TYPE_COUNT] = {"WS2_32", "WS2_32", "FTD2XX", "BLE"};

// The world's state; all of it is set up again by each fresh run.
struct World {
    RunRecord *record;
    ChaosSettings chaos;
    Rng rng;
    LinkType link;
    const char *dll;

    uint64_t nowUs;     // the virtual clock
    uint32_t tickBase;  // raw tick count at nowUs 0
    bool gone;          // transceiver or radio gone
    uint32_t framesWritten;
    uint32_t replies;
    uint32_t siteCount[32];
    ChaosPoll polls[32]; // by site index

    std::deque<ToDevice> toDevice;
    std::deque<ToHost> toHost;
    std::deque<BleItem> bleItems;
    uint64_t lastToDevice, lastToHost;

    // The device's output, cut into frames.
    uint8_t outFrame[SIM_RAW_SIZE];
    uint32_t outHave, outNeed, outPrefix;
    bool outInBody;
    uint32_t outShift;

    // Timing of this run's link.
    uint32_t usbLatencyMs;
    uint32_t socketLatencyUs;
    uint32_t irdaTurnUs;
    uint64_t mediumFree;
    uint32_t bleIntervalUs, blePerEvent, blePhaseUs;
    uint64_t bleHostSlot, bleDeviceSlot; // next free packet slot each way
    bool notifyStopped;
    uint32_t blockFlashUs;

    // The frame being written: the byte the line loses, by offset (-1 none).
    int frameLost;
    uint32_t frameOffset;
    // The line fault drawn at the last write, for the next reply.
    bool lineArmed;
    ChaosFault lineFault;

    uint32_t socketError;
    uint32_t lostError; // what every call answers once the connection is lost
};

World W;
// The link object of a Bluetooth LE run, and its characteristics.
alignas(BleLink) uint8_t bleMemory[sizeof(BleLink)];
BleGattCharacteristic bleCharacteristics[3];

uint32_t TickAt(uint64_t us) { return W.tickBase + (uint32_t)(us / 1000); }
uint32_t VirtualTick(void) { return TickAt(W.nowUs); }

void Transcript(const char *text)
{
    std::string &t = W.record->transcript;
    if (!t.empty() && t.back() != '\n')
        t += '\n';
    t += text;
    t += '\n';
}

void Fired(const ChaosFault &f, const char *detail)
{
    W.record->faults.push_back(FiredFault{f.id, f.kind, detail});
    char line[200];
    snprintf(line, sizeof line, "%10.3f %s chaos %s %s %s", (double)W.nowUs / 1000.0, W.dll, f.id,
             ChaosKindName(f.kind), detail);
    Transcript(line);
}

// A fault of another part than the run's link library: the device, Winsock.
void FiredIn(const char *part, const ChaosFault &f, const char *detail)
{
    const char *keep = W.dll;
    W.dll = part;
    Fired(f, detail);
    W.dll = keep;
}

void DeviceFault(const ChaosFault *f, const char *detail) { FiredIn("DEVICE", *f, detail); }

void Told(const std::string &logLine, const char *report) { W.record->told.push_back(ToldFailure{logLine, report}); }

// The counted opportunity of a call site. Sites are indexed by a small
// number so that counting costs nothing.
bool Decide(int siteIndex, const char *site, uint32_t kinds, ChaosFault *f)
{
    const uint32_t n = W.siteCount[siteIndex]++;
    return ChaosDecide(&W.chaos, site, n, kinds, f);
}

// A poll site: at most one opportunity per frame written.
bool DecidePoll(int pollIndex, const char *site, uint32_t kinds, ChaosFault *f)
{
    const long long n = ChaosPollDue(&W.polls[pollIndex], W.framesWritten);
    return n >= 0 && ChaosDecide(&W.chaos, site, (uint32_t)n, kinds, f);
}

// ---- the device and the lines --------------------------------------------------

void ScheduleReply(const uint8_t *frame, uint32_t n, uint64_t at);

// The device's output after a byte went in: cut into frames, each then sent.
void DrainDevice(uint64_t at)
{
    uint8_t buffer[512];
    size_t got;
    while ((got = SimToHostRead(buffer, sizeof buffer, TickAt(at))) > 0) {
        for (size_t i = 0; i < got; i++) {
            const uint8_t b = buffer[i];
            if (W.outHave < sizeof W.outFrame)
                W.outFrame[W.outHave++] = b;
            if (!W.outInBody) {
                W.outNeed |= (uint32_t)(b & 0x7F) << W.outShift;
                W.outShift += 7;
                W.outPrefix++;
                if (b & 0x80)
                    continue;
                W.outInBody = true;
                if (W.outNeed > 0)
                    continue;
            } else if (W.outHave - W.outPrefix < W.outNeed) {
                continue;
            }
            ScheduleReply(W.outFrame, W.outHave, at);
            W.outHave = W.outNeed = W.outPrefix = W.outShift = 0;
            W.outInBody = false;
        }
    }
}

void FeedDevice(const ToDevice &e)
{
    SimFromHost(&e.byte, 1, TickAt(e.at));
    DrainDevice(e.at);
}

// When the device's next queued reply becomes ready (a late one), or
// UINT64_MAX when nothing waits in it.
uint64_t DeviceReadyAt(void)
{
    if (SimToHostQueued() == 0)
        return UINT64_MAX;
    const uint32_t now = VirtualTick();
    uint32_t low = 0, high = 8 * CHAOS_LATE_MAX_MS;
    if (SimToHostAvailable(now + high) == 0)
        return UINT64_MAX;
    while (low + 1 < high) { // ready at now + high, not at now + low
        const uint32_t mid = (low + high) / 2;
        if (SimToHostAvailable(now + mid) > 0)
            high = mid;
        else
            low = mid;
    }
    return (W.nowUs / 1000 + high) * 1000;
}

void DeliverBle(void);

// Everything that has arrived by now: bytes into the device (and its
// replies onto the line), value changes into the Bluetooth LE ring.
void Pump(void)
{
    while (!W.toDevice.empty() && W.toDevice.front().at <= W.nowUs) {
        const ToDevice e = W.toDevice.front();
        W.toDevice.pop_front();
        FeedDevice(e);
    }
    DrainDevice(W.nowUs); // late replies
    if (W.link == LINK_BLE)
        DeliverBle();
}

void Advance(uint64_t us)
{
    W.nowUs += us;
    Pump();
}

void VirtualSleep(uint32_t ms) { Advance((uint64_t)ms * 1000); }

// The next Bluetooth LE connection event at or after t.
uint64_t BleEventAt(uint64_t t)
{
    const uint64_t base = W.blePhaseUs;
    if (t <= base)
        return base;
    const uint64_t k = (t - base + W.bleIntervalUs - 1) / W.bleIntervalUs;
    return base + k * W.bleIntervalUs;
}

// One packet slot each way per connection event share: slot s goes at event
// s / blePerEvent. Returns the time of the first free slot at or after t.
uint64_t BleTakeSlot(uint64_t *nextSlot, uint64_t t)
{
    const uint64_t event = BleEventAt(t);
    const uint64_t eventIndex = (event - W.blePhaseUs) / W.bleIntervalUs;
    if (*nextSlot < eventIndex * W.blePerEvent)
        *nextSlot = eventIndex * W.blePerEvent;
    const uint64_t slot = (*nextSlot)++;
    return W.blePhaseUs + (slot / W.blePerEvent) * W.bleIntervalUs;
}

void QueueBle(uint64_t at, uint16_t handle, const uint8_t *data, unsigned n)
{
    BleItem item;
    item.at = at;
    item.handle = handle;
    item.size = (uint8_t)n;
    memcpy(item.data, data, n);
    // In time order; equal times keep the order they were queued in.
    auto it = W.bleItems.end();
    while (it != W.bleItems.begin() && (it - 1)->at > at)
        --it;
    W.bleItems.insert(it, item);
}

void DeliverBle(void)
{
    BleLink *link = (BleLink *)bleMemory;
    while (!W.bleItems.empty() && W.bleItems.front().at <= W.nowUs) {
        const BleItem item = W.bleItems.front();
        W.bleItems.pop_front();
        if (LinkHandle != LINK_NONE && !W.gone)
            BleValueChanged(link, item.handle, item.data, item.size);
    }
}

// The device frees what it took of the host's data: a credit message back.
void BleCreditBack(uint64_t at, unsigned n)
{
    uint8_t message[3];
    BleBuildFlowMsg(message, BUF_BYTES_FREED_MSG, (uint16_t)n);
    uint64_t when = BleTakeSlot(&W.bleDeviceSlot, at + 1);
    ChaosFault f;
    if (Decide(20, "credit", CHAOS_BIT(CHAOS_CREDIT_HELD) | CHAOS_BIT(CHAOS_CREDIT_TWICE), &f)) {
        char detail[64];
        if (f.kind == CHAOS_CREDIT_HELD) {
            const uint32_t ms = 1 + ChaosPick(&f, 0, CHAOS_LATE_MAX_MS);
            when = BleEventAt(when + (uint64_t)ms * 1000);
            snprintf(detail, sizeof detail, "%u bytes %u ms", n, ms);
        } else {
            if (!W.notifyStopped)
                QueueBle(when, HANDLE_TO_DEVICE, message, 3);
            snprintf(detail, sizeof detail, "%u bytes", n);
        }
        Fired(f, detail);
    }
    if (!W.notifyStopped)
        QueueBle(when, HANDLE_TO_DEVICE, message, 3);
}

// Bytes the host wrote: onto the line to the device, with the faults the
// frame drew. offset: where these bytes begin in the frame.
void SendToDevice(const uint8_t *data, uint32_t n, uint64_t start, uint32_t usPerByte)
{
    uint64_t t = start;
    for (uint32_t i = 0; i < n; i++, W.frameOffset++) {
        t += usPerByte;
        if ((int)W.frameOffset == W.frameLost)
            continue;
        ToDevice e{t < W.lastToDevice ? W.lastToDevice : t, data[i]};
        W.lastToDevice = e.at;
        W.toDevice.push_back(e);
    }
}

// A host write begins: the nth frame, recorded for the judge.
void BeginFrame(const uint8_t *data, uint32_t n)
{
    W.frameLost = -1;
    W.frameOffset = 0;
    W.framesWritten++;
    int code = -2;
    if (n == 1 && data[0] == 0)
        code = -1;
    else if (n == 2 && data[0] == 1)
        code = data[1];
    else if (n == TX_BUFFER_SIZE && data[0] == 0x81 && data[1] == 0x04)
        code = data[2];
    W.record->sent.push_back(SentFrame{code, W.record->log.size()});
}

// A reply frame from the device at `at`: its faults, then onto the line.
void ScheduleReply(const uint8_t *frameIn, uint32_t n, uint64_t at)
{
    uint8_t frame[SIM_RAW_SIZE + 8];
    memcpy(frame, frameIn, n);
    W.replies++;
    uint32_t prefix = 0;
    while (prefix < n && (frame[prefix] & 0x80))
        prefix++;
    prefix++;
    const uint8_t header = prefix < n ? frame[prefix] : 0;
    // The device's own time: a block takes its flash time.
    at += header == REP_WRITE_FIRM ? W.blockFlashUs : 1000;

    // A fault of the serial line, drawn at the write before (USB only).
    int heldFrom = -1;
    uint64_t heldUs = 0;
    if (W.lineArmed) {
        W.lineArmed = false;
        const ChaosFault &f = W.lineFault;
        char detail[80];
        const uint32_t i = ChaosPick(&f, 1, n);
        switch (f.kind) {
        case CHAOS_BYTE_LOST:
            memmove(frame + i, frame + i + 1, n - i - 1);
            n--;
            snprintf(detail, sizeof detail, "byte %u of %u from the device lost", i, n + 1);
            break;
        case CHAOS_BYTE_CORRUPT: {
            const uint8_t x = (uint8_t)(1 + ChaosPick(&f, 0, 255));
            frame[i] ^= x;
            snprintf(detail, sizeof detail, "byte %u of %u from the device garbled (xor 0x%02x)", i, n, x);
            break;
        }
        case CHAOS_BYTE_DUP:
            memmove(frame + i + 1, frame + i, n - i);
            n++;
            snprintf(detail, sizeof detail, "byte %u of %u from the device doubled", i, n - 1);
            break;
        default: { // CHAOS_BYTE_HELD
            const uint32_t ms = 1 + ChaosPick(&f, 0, 2000);
            heldFrom = (int)i;
            heldUs = (uint64_t)ms * 1000;
            snprintf(detail, sizeof detail, "bytes from %u of %u from the device held %u ms", i, n, ms);
            break;
        }
        }
        Fired(f, detail);
    }

    switch (W.link) {
    case LINK_USB: {
        // 921600 baud into the bridge, which passes 62-byte packets on, or
        // what it has once its latency timer runs out.
        uint64_t t = at;
        uint64_t packetFirst = 0;
        uint32_t inPacket = 0;
        const size_t first = W.toHost.size();
        for (uint32_t i = 0; i < n; i++) {
            if ((int)i == heldFrom)
                t += heldUs;
            t += 11;
            if (inPacket == 0)
                packetFirst = t;
            W.toHost.push_back(ToHost{t, frame[i]});
            if (++inPacket == 62 || i + 1 == n) {
                const uint64_t due = inPacket == 62 ? t : packetFirst + (uint64_t)W.usbLatencyMs * 1000;
                for (size_t k = W.toHost.size() - inPacket; k < W.toHost.size(); k++)
                    W.toHost[k].at = due;
                inPacket = 0;
            }
        }
        for (size_t k = first; k < W.toHost.size(); k++) {
            if (W.toHost[k].at < W.lastToHost)
                W.toHost[k].at = W.lastToHost;
            W.lastToHost = W.toHost[k].at;
        }
        break;
    }
    case LINK_BT:
    case LINK_IRDA: {
        uint64_t t = at + W.socketLatencyUs;
        uint32_t usPerByte = 20;
        if (W.link == LINK_IRDA) { // one medium, both ways
            usPerByte = 87;
            if (t < W.mediumFree + W.irdaTurnUs)
                t = W.mediumFree + W.irdaTurnUs;
        }
        for (uint32_t i = 0; i < n; i++) {
            t += usPerByte;
            const uint64_t a = t < W.lastToHost ? W.lastToHost : t;
            W.toHost.push_back(ToHost{a, frame[i]});
            W.lastToHost = a;
        }
        if (W.link == LINK_IRDA)
            W.mediumFree = t;
        break;
    }
    default: { // LINK_BLE: notifications at the connection events
        for (uint32_t i = 0; i < n; i += BLE_CHUNK_SIZE) {
            const unsigned part = n - i < (unsigned)BLE_CHUNK_SIZE ? n - i : (unsigned)BLE_CHUNK_SIZE;
            const uint64_t when = BleTakeSlot(&W.bleDeviceSlot, at);
            ChaosFault g;
            if (!W.notifyStopped && Decide(21, "notify", CHAOS_BIT(CHAOS_NOTIFY_STOP), &g)) {
                W.notifyStopped = true;
                Fired(g, "from now on");
            }
            if (!W.notifyStopped)
                QueueBle(when, HANDLE_FROM_DEVICE, frame + i, part);
        }
        break;
    }
    }
}

// ---- the USB transceiver's driver --------------------------------------------

uint8_t usbDevice; // its handle is this byte's address
const char UsbSerial[] = "FT5X9A2B";
const char UsbDescription[] = "Tavirelo Sonder*";
ULONG usbModem;

// Statuses the driver answers: for the open, the device missing or held;
// for calls on an open handle, a bad handle, an I/O error, another error.
const FT_STATUS OpenStatuses[] = {2, 3};
const FT_STATUS CallStatuses[] = {1, 4, 18};

// A failing driver call: the transceiver unplugged (every call failing with
// an I/O error from then on), or one status the driver answers there.
FT_STATUS UsbError(const ChaosFault &f, bool open)
{
    char detail[48];
    FT_STATUS st = 4;
    if (f.kind == CHAOS_GONE) {
        W.gone = true;
        snprintf(detail, sizeof detail, "status 4 from now on");
    } else {
        st = open ? OpenStatuses[ChaosPick(&f, 0, 2)] : CallStatuses[ChaosPick(&f, 0, 3)];
        snprintf(detail, sizeof detail, "status %u", (unsigned)st);
    }
    Fired(f, detail);
    return st;
}

// A driver call's opportunity: a status, or the transceiver gone. Returns
// the status to answer (FT_OK: go on). logged: the USB link logs this
// call's failure as "!<call>: <status>"; report: the text the run must then
// show.
FT_STATUS UsbCall(int siteIndex, const char *site, bool poll, bool logged, const char *report)
{
    if (W.gone)
        return 4; // unplugged: every call fails with an I/O error
    ChaosFault f;
    const uint32_t kinds = CHAOS_BIT(CHAOS_STATUS) | CHAOS_BIT(CHAOS_GONE);
    if (!(poll ? DecidePoll(siteIndex, site, kinds, &f) : Decide(siteIndex, site, kinds, &f)))
        return 0;
    const FT_STATUS st = UsbError(f, siteIndex == 0);
    if (logged) {
        char line[64];
        snprintf(line, sizeof line, "!%s: %u", site, (unsigned)st);
        Told(line, report);
    }
    return st;
}

// The "told" expectations of a call that failed after the transceiver went.
void UsbToldGone(const char *site, const char *report)
{
    char line[64];
    snprintf(line, sizeof line, "!%s: 4", site);
    Told(line, report);
}

FT_STATUS WINAPI FakeOpenEx(PVOID arg, DWORD, FT_HANDLE *handle)
{
    const FT_STATUS st = UsbCall(0, "FT_OpenEx", false, true, "Cannot connect.");
    if (st != 0)
        return st;
    if (strcmp((const char *)arg, UsbSerial) != 0) {
        Told("!FT_OpenEx: 2", "Cannot connect.");
        return 2;
    }
    *handle = &usbDevice;
    return 0;
}
FT_STATUS WINAPI FakeCreateDeviceInfoList(LPDWORD count)
{
    const FT_STATUS st = UsbCall(1, "FT_CreateDeviceInfoList", false, true, "Cannot connect.");
    *count = st ? 0 : 1;
    return st;
}
FT_STATUS WINAPI FakeGetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id, LPDWORD locId,
                                         LPVOID serial, LPVOID description, FT_HANDLE *handle)
{
    const FT_STATUS st = UsbCall(2, "FT_GetDeviceInfoDetail", false, true, "Cannot connect.");
    if (st)
        return st;
    if (index != 0)
        return 6;
    *flags = 0;
    *type = 8;
    *id = 0x04036015;
    *locId = 0x211;
    strcpy((char *)serial, UsbSerial);
    strcpy((char *)description, UsbDescription);
    *handle = nullptr;
    return 0;
}
FT_STATUS WINAPI FakeGetModemStatus(FT_HANDLE, ULONG *status)
{
    const FT_STATUS st = UsbCall(3, "FT_GetModemStatus", false, true, "Cannot connect.");
    *status = usbModem;
    return st;
}
FT_STATUS WINAPI FakeResetPort(FT_HANDLE)
{
    return UsbCall(4, "FT_ResetPort", false, true, "Cannot connect.");
}
FT_STATUS WINAPI FakeSetBaudRate(FT_HANDLE, ULONG)
{
    return UsbCall(5, "FT_SetBaudRate", false, true, "Cannot connect.");
}
FT_STATUS WINAPI FakeSetDataCharacteristics(FT_HANDLE, UCHAR, UCHAR, UCHAR)
{
    return UsbCall(6, "FT_SetDataCharacteristics", false, true, "Cannot connect.");
}
FT_STATUS WINAPI FakeSetFlowControl(FT_HANDLE, USHORT, UCHAR, UCHAR)
{
    return UsbCall(7, "FT_SetFlowControl", false, true, "Cannot connect.");
}
FT_STATUS WINAPI FakeGetDeviceInfo(FT_HANDLE, FT_DEVICE *type, LPDWORD id, PCHAR serial, PCHAR description, LPVOID)
{
    const FT_STATUS st = UsbCall(8, "FT_GetDeviceInfo", false, true, "Cannot connect.");
    if (st)
        return st;
    *type = 8;
    *id = 0x04036015;
    strcpy(serial, UsbSerial);
    strcpy(description, UsbDescription);
    return 0;
}
// The link ignores these three statuses: nothing to be told.
FT_STATUS WINAPI FakeSetDtr(FT_HANDLE) { return UsbCall(9, "FT_SetDtr", false, false, ""); }
FT_STATUS WINAPI FakeClrDtr(FT_HANDLE) { return UsbCall(10, "FT_ClrDtr", false, false, ""); }
FT_STATUS WINAPI FakeClrRts(FT_HANDLE) { return UsbCall(11, "FT_ClrRts", false, false, ""); }

FT_STATUS WINAPI FakeWrite(FT_HANDLE, LPVOID data, DWORD length, LPDWORD written)
{
    *written = 0;
    const uint8_t *bytes = (const uint8_t *)data;
    BeginFrame(bytes, length);
    if (W.gone) {
        UsbToldGone("FT_Write", "Sending error.");
        return 4;
    }
    ChaosFault f;
    DWORD take = length;
    if (Decide(12, "FT_Write",
               CHAOS_BIT(CHAOS_STATUS) | CHAOS_BIT(CHAOS_SHORT_WRITE) | CHAOS_BIT(CHAOS_BYTE_LOST) | CHAOS_BIT(CHAOS_GONE),
               &f)) {
        char detail[64];
        if (f.kind == CHAOS_BYTE_LOST) {
            // The device's receiver drops a byte with a framing error; the
            // driver sees nothing.
            W.frameLost = (int)ChaosPick(&f, 0, length);
            snprintf(detail, sizeof detail, "byte %d of %u to the device lost", W.frameLost, (unsigned)length);
            Fired(f, detail);
        } else if (f.kind == CHAOS_SHORT_WRITE && length > 1) {
            take = ChaosPick(&f, 0, length); // 0 .. length-1 bytes go
            snprintf(detail, sizeof detail, "%u->%u", (unsigned)length, (unsigned)take);
            Fired(f, detail);
            char line[64];
            snprintf(line, sizeof line, "!FT_Write: Too few bytes sent: %u", (unsigned)take);
            Told(line, "Sending error.");
        } else {
            const FT_STATUS st = UsbError(f, false);
            char line[64];
            snprintf(line, sizeof line, "!FT_Write: %u", (unsigned)st);
            Told(line, "Sending error.");
            return st;
        }
    }
    // Through the bridge's USB side, then out on the UART at 921600 baud.
    SendToDevice(bytes, take, W.nowUs + 500, 11);
    *written = take;
    // What the line does to the device's answer.
    if (take > 0)
        W.lineArmed = ChaosDecide(&W.chaos, "line", W.framesWritten,
                                  CHAOS_BIT(CHAOS_BYTE_LOST) | CHAOS_BIT(CHAOS_BYTE_CORRUPT) | CHAOS_BIT(CHAOS_BYTE_DUP) |
                                      CHAOS_BIT(CHAOS_BYTE_HELD),
                                  &W.lineFault);
    return 0;
}

DWORD UsbReady(void)
{
    DWORD n = 0;
    for (const ToHost &b : W.toHost) {
        if (b.at > W.nowUs)
            break;
        n++;
    }
    return n;
}

FT_STATUS WINAPI FakeRead(FT_HANDLE, LPVOID buffer, DWORD length, LPDWORD got)
{
    *got = 0;
    if (W.gone) {
        UsbToldGone("FT_Read", "Receiving error.");
        return 4;
    }
    const FT_STATUS st = UsbCall(13, "FT_Read", true, true, "Receiving error.");
    if (st)
        return st;
    DWORD n = 0;
    while (n < length && !W.toHost.empty() && W.toHost.front().at <= W.nowUs) {
        ((uint8_t *)buffer)[n++] = W.toHost.front().byte;
        W.toHost.pop_front();
    }
    *got = n;
    return 0;
}

FT_STATUS WINAPI FakeGetQueueStatus(FT_HANDLE, DWORD *rxBytes)
{
    *rxBytes = 0;
    if (W.gone)
        return 4; // read as silence by the link: nothing to be told
    // An I/O error is read as silence; any other status is logged.
    FT_STATUS st = UsbCall(14, "FT_GetQueueStatus", true, false, "");
    if (st && st != 4) {
        char line[64];
        snprintf(line, sizeof line, "!FT_GetQueueStatus: %u", (unsigned)st);
        Told(line, "Receiving error.");
    }
    if (st)
        return st;
    *rxBytes = UsbReady();
    return 0;
}

FT_STATUS WINAPI FakeClose(FT_HANDLE)
{
    // Logged by the link's close; not when an open that failed closes.
    const FT_STATUS st = UsbCall(15, "FT_Close", false, LinkHandle != LINK_NONE, "");
    return st;
}

// ---- sockets: RFCOMM and IrDA --------------------------------------------------

// A connection lost: reset, aborted or timed out, and every later call
// failing with it. A status without harm to the connection: send has no
// buffer. A connect refused or timed out.
const int LostErrors[] = {10054, 10053, 10060};
const int ConnectErrors[] = {10060, 10061, 10065};
const SOCKET TheSocket = 0x1234;

int WSAAPI FakeGetLastError(void) { return (int)W.socketError; }
void WSAAPI FakeSetLastError(int error) { W.socketError = (uint32_t)error; }

// A failing socket call: the connection lost (every call failing from then
// on), or the call's own harmless status.
void SocketError(const ChaosFault &f, uint32_t status)
{
    char detail[48];
    if (f.kind == CHAOS_GONE) {
        W.gone = true;
        W.lostError = (uint32_t)LostErrors[ChaosPick(&f, 0, 3)];
        W.socketError = W.lostError;
        snprintf(detail, sizeof detail, "connection lost: %u from now on", (unsigned)W.lostError);
    } else {
        W.socketError = status;
        snprintf(detail, sizeof detail, "error %u", (unsigned)status);
    }
    Fired(f, detail);
}

// A socket call's opportunity; true when it fails, with the error set.
// kinds: what the call can do besides losing the connection.
bool SocketFails(int siteIndex, const char *site, bool poll, uint32_t kinds, uint32_t status, const char *logCall,
                 const char *report)
{
    if (W.gone) {
        W.socketError = W.lostError;
    } else {
        ChaosFault f;
        kinds |= CHAOS_BIT(CHAOS_GONE);
        if (!(poll ? DecidePoll(siteIndex, site, kinds, &f) : Decide(siteIndex, site, kinds, &f)))
            return false;
        SocketError(f, status);
    }
    if (logCall) {
        char line[80];
        snprintf(line, sizeof line, "!%s: WSAGetLastError %u", logCall, (unsigned)W.socketError);
        Told(line, report);
    }
    return true;
}

int WSAAPI FakeSend(SOCKET, const char *buf, int len, int)
{
    const uint8_t *bytes = (const uint8_t *)buf;
    BeginFrame(bytes, (uint32_t)len);
    if (W.gone) {
        SocketFails(16, "send", false, 0, 0, "send", "Sending error.");
        return SOCKET_ERROR;
    }
    ChaosFault f;
    int take = len;
    if (Decide(16, "send", CHAOS_BIT(CHAOS_STATUS) | CHAOS_BIT(CHAOS_SHORT_WRITE) | CHAOS_BIT(CHAOS_GONE), &f)) {
        char detail[48];
        if (f.kind == CHAOS_SHORT_WRITE && len > 1) {
            take = (int)ChaosPick(&f, 0, (uint32_t)len);
            snprintf(detail, sizeof detail, "%d->%d", len, take);
            Fired(f, detail);
            char line[64];
            snprintf(line, sizeof line, "!send: Too few bytes sent: %d", take);
            Told(line, "Sending error.");
        } else {
            SocketError(f, 10055);
            char line[64];
            snprintf(line, sizeof line, "!send: WSAGetLastError %u", (unsigned)W.socketError);
            Told(line, "Sending error.");
            return SOCKET_ERROR;
        }
    }
    if (W.link == LINK_IRDA) {
        uint64_t t = W.nowUs + W.socketLatencyUs;
        if (t < W.mediumFree + W.irdaTurnUs)
            t = W.mediumFree + W.irdaTurnUs;
        SendToDevice(bytes, (uint32_t)take, t, 87);
        W.mediumFree = t + (uint64_t)take * 87;
    } else {
        SendToDevice(bytes, (uint32_t)take, W.nowUs + W.socketLatencyUs, 20);
    }
    return take;
}

int WSAAPI FakeRecv(SOCKET, char *buf, int len, int)
{
    // A blocking recv has no transient failure to give: only the connection lost.
    if (SocketFails(17, "recv", true, 0, 0, "recv", "Receiving error."))
        return SOCKET_ERROR;
    int n = 0;
    while (n < len && !W.toHost.empty() && W.toHost.front().at <= W.nowUs) {
        buf[n++] = (char)W.toHost.front().byte;
        W.toHost.pop_front();
    }
    return n;
}

int WSAAPI FakeIoctlsocket(SOCKET, long, u_long *argp)
{
    *argp = 0;
    if (SocketFails(18, "FIONREAD", true, 0, 0, "ioctlsocket", "Receiving error."))
        return SOCKET_ERROR;
    *argp = (u_long)UsbReady();
    return 0;
}

int WSAAPI FakeCloseSocket(SOCKET)
{
    if (SocketFails(19, "closesocket", false, CHAOS_BIT(CHAOS_STATUS), 10050, "closesocket", ""))
        return SOCKET_ERROR;
    return 0;
}

// The connection itself; the lookups before it are not modelled.
bool OpenSocketLink(char *transceiverId)
{
    ChaosFault f;
    if (Decide(22, "connect", CHAOS_BIT(CHAOS_STATUS), &f)) {
        const int error = ConnectErrors[ChaosPick(&f, 0, 3)];
        char detail[32];
        snprintf(detail, sizeof detail, "error %d", error);
        Fired(f, detail);
        LogCallFailure("connect: WSAGetLastError", error);
        Told("", "Cannot connect.");
        return false;
    }
    if (transceiverId)
        CopyText(transceiverId, TRANSCEIVER_ID_SIZE, W.link == LINK_BT ? "(00:11:22:33:44:55)" : "Sonder IR");
    LinkHandle = TheSocket;
    return true;
}

int WSAAPI FakeStartup(WORD, LPWSADATA data)
{
    ChaosFault f;
    if (Decide(24, "WSAStartup", CHAOS_BIT(CHAOS_STATUS), &f)) {
        static const int errors[] = {10067, 10091, 10092};
        const int error = errors[ChaosPick(&f, 0, 3)];
        char detail[32];
        snprintf(detail, sizeof detail, "error %d", error);
        FiredIn("WS2_32", f, detail);
        char line[64];
        snprintf(line, sizeof line, "!WSAStartup: WSAGetLastError %d", error);
        Told(line, "Cannot init communication library.");
        return error;
    }
    data->wVersion = data->wHighVersion = MAKEWORD(2, 2);
    return 0;
}

int WSAAPI FakeCleanup(void) { return 0; }

// ---- Bluetooth LE ------------------------------------------------------------

const BleHresult GattErrors[] = {(BleHresult)0x80004005, (BleHresult)0x80070005, (BleHresult)0x80070079,
                                 (BleHresult)0x8007048F, (BleHresult)0x80070490};

// One characteristic write without response: queued for the next free
// packet slot, or refused.
BleHresult GattWrite(uint16_t handle, const uint8_t *data, unsigned n, bool flow)
{
    if (W.gone)
        return (BleHresult)0x8007048F;
    ChaosFault f;
    if (Decide(23, "GATTSetValue", CHAOS_BIT(CHAOS_WRITE_REFUSED) | CHAOS_BIT(CHAOS_GONE), &f)) {
        char detail[48];
        BleHresult hr = (BleHresult)0x8007048F;
        if (f.kind == CHAOS_GONE) {
            W.gone = true;
            snprintf(detail, sizeof detail, "0x8007048f from now on");
        } else {
            hr = GattErrors[ChaosPick(&f, 0, 5)];
            snprintf(detail, sizeof detail, "0x%08x", (unsigned)hr);
        }
        Fired(f, detail);
        if (flow && LinkHandle != LINK_NONE) {
            char line[80];
            snprintf(line, sizeof line, "!sendFlowControlMsg(.., BUF_BYTES_FREED_MSG, ..): 0x%x", BleHrLow(hr));
            Told(line, "");
        }
        return hr;
    }
    if (handle == HANDLE_TO_DEVICE) {
        const uint64_t when = BleTakeSlot(&W.bleHostSlot, W.nowUs);
        SendToDevice(data, n, when, 0);
        BleCreditBack(when, n);
    }
    return BLE_HR_OK;
}

BleHresult FlowSender(BleLink *, uint8_t kind, uint16_t value)
{
    uint8_t message[3];
    BleBuildFlowMsg(message, kind, value);
    return GattWrite(HANDLE_FROM_DEVICE, message, 3, true);
}

BleHresult ChunkWriter(BleLink *, const uint8_t *data, unsigned length)
{
    return GattWrite(HANDLE_TO_DEVICE, data, length, false);
}

bool OpenNativeBle(char *transceiverId)
{
    ChaosFault f;
    if (Decide(22, "connect", CHAOS_BIT(CHAOS_STATUS), &f)) {
        const BleHresult hr = GattErrors[ChaosPick(&f, 0, 5)];
        char detail[32];
        snprintf(detail, sizeof detail, "0x%08x", (unsigned)hr);
        Fired(f, detail);
        LogPrintf("!BluetoothGATTRegisterEvent: 0x%x\n", BleHrLow(hr));
        Told("", "Cannot connect.");
        return false;
    }
    BleLink *link = BleLinkInit(bleMemory);
    memset(bleCharacteristics, 0, sizeof bleCharacteristics);
    bleCharacteristics[BLE_DATA_TO_DEVICE].AttributeHandle = HANDLE_TO_DEVICE;
    bleCharacteristics[BLE_DATA_FROM_DEVICE].AttributeHandle = HANDLE_FROM_DEVICE;
    bleCharacteristics[2].AttributeHandle = HANDLE_THIRD;
    link->characteristics = bleCharacteristics;
    link->characteristicCount = 3;
    link->device = &bleMemory;
    // Our receive buffer announced; a refusal fails the open as the link's does.
    BleHresult hr = FlowSender(link, INITIAL_BUF_SIZE_MSG, BLE_RING_CAPACITY);
    if (hr != BLE_HR_OK) {
        LogPrintf("!sendFlowControlMsg(.., INITIAL_BUF_SIZE_MSG, ..): 0x%x\n", BleHrLow(hr));
        Told("", "Cannot connect.");
        return false;
    }
    // The device's buffer, announced at the first connection event.
    uint8_t message[3];
    BleBuildFlowMsg(message, INITIAL_BUF_SIZE_MSG, 1024);
    QueueBle(BleTakeSlot(&W.bleDeviceSlot, W.nowUs), HANDLE_TO_DEVICE, message, 3);
    if (transceiverId)
        CopyText(transceiverId, TRANSCEIVER_ID_SIZE, "c0:ff:ee:00:00:01");
    LinkHandle = (LinkHandleValue)link;
    return true;
}

long BleWaiting(void) { return (long)BleRingCount((const BleLink *)LinkHandle); }
int BleRead(uint8_t *buffer, int *) { return BleReadByte((BleLink *)LinkHandle, buffer, FlowSender); }
int BleWrite(int length, const void *data, int *)
{
    BeginFrame((const uint8_t *)data, (uint32_t)length);
    return BleWriteData((BleLink *)LinkHandle, length, data, ChunkWriter) == length ? length : -1;
}
int BleClose(LinkHandleValue) { return 0; }
bool BleLost(int) { return false; }

// ---- the seat ------------------------------------------------------------------

void Tap(const char *text, size_t length)
{
    W.record->log.append(text, length);
    W.record->transcript.append(text, length);
}

int Box(const char *text, const char *caption, unsigned)
{
    W.record->boxes.push_back(std::string(caption) + ": " + text);
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    if (text == JudgeSuccessBox())
        W.record->success = true;
    else
        W.record->outcome = t;
    return SEAT_IDOK;
}

void NoResult(const char *, const char *) {}
void NoClear(void) {}
void NoProgress(int, unsigned, unsigned) {}
void NoNotice(void) {}
const UserSeat ChaosSeat = {Box, NoResult, NoClear, NoProgress, NoNotice, nullptr};

void Route(const char *text)
{
    W.record->texts.push_back(text);
    RouteReport(text);
}

} // namespace

// ---- the tables the link layer dispatches to -------------------------------------
// link/link.cpp builds natively here: its InitComm, OpenLink, WriteLink,
// ReadLink and CloseLink run as in the programs, over the USB link's own
// table (link/usb.cpp) and these for the other three.

D2xxApi D2xx = {FakeOpenEx,       FakeCreateDeviceInfoList, FakeGetDeviceInfoDetail, FakeGetModemStatus,
                FakeResetPort,    FakeSetBaudRate,          FakeSetDataCharacteristics,
                FakeSetFlowControl, FakeGetDeviceInfo,      FakeSetDtr,              FakeClrDtr,
                FakeClrRts,       FakeWrite,                FakeRead,                FakeGetQueueStatus,
                FakeClose};
bool LoadD2xx(void) { return true; }

WsockApi Wsock = {FakeStartup,      FakeCleanup, FakeGetLastError, FakeSetLastError, nullptr,
                  FakeCloseSocket,  nullptr,     FakeSend,         FakeRecv,         FakeIoctlsocket,
                  nullptr,          nullptr,     nullptr,          nullptr,          nullptr,
                  nullptr,          nullptr,     nullptr};

// The Bluetooth LE library is not loaded here: the link's own calls are faked.
bool LoadBleApi(void) { return true; }
void FreeBleApi(void) {}

const LinkOps IrdaLinkOps = {OpenSocketLink, SocketWaiting, SocketReadByte, SocketWrite, SocketClose,
                             SocketErrorMeansGone};
const LinkOps BtLinkOps = IrdaLinkOps;
const LinkOps BleLinkOps = {OpenNativeBle, BleWaiting, BleRead, BleWrite, BleClose, BleLost};
// The lists of plinsorc's list command are not run here.
int ListBtDevices(LinkListVisitor, void *) { return LIST_FAILED; }
int ListBleDevices(LinkListVisitor, void *) { return LIST_FAILED; }
int ListIrdaDevices(LinkListVisitor, void *) { return LIST_FAILED; }

// ---- the run ------------------------------------------------------------------------

uint32_t LinkKinds(LinkType link)
{
    uint32_t k = CHAOS_BIT(CHAOS_STATUS) | CHAOS_BIT(CHAOS_REPLY_LATE) | CHAOS_BIT(CHAOS_DEVICE_STATUS) |
                 CHAOS_BIT(CHAOS_DEVICE_MALFORMED) | CHAOS_BIT(CHAOS_DEVICE_RESET) | CHAOS_BIT(CHAOS_GONE);
    switch (link) {
    case LINK_USB:
        return k | CHAOS_BIT(CHAOS_SHORT_WRITE) | CHAOS_BIT(CHAOS_BYTE_LOST) | CHAOS_BIT(CHAOS_BYTE_CORRUPT) |
               CHAOS_BIT(CHAOS_BYTE_DUP) | CHAOS_BIT(CHAOS_BYTE_HELD);
    case LINK_BT:
    case LINK_IRDA: return k | CHAOS_BIT(CHAOS_SHORT_WRITE);
    default:
        return k | CHAOS_BIT(CHAOS_NOTIFY_STOP) | CHAOS_BIT(CHAOS_CREDIT_HELD) | CHAOS_BIT(CHAOS_CREDIT_TWICE) |
               CHAOS_BIT(CHAOS_WRITE_REFUSED);
    }
}

std::vector<uint8_t> MakeChaosImage(uint64_t seed, unsigned blocks)
{
    Rng rng{seed ^ 0x1A6E};
    const uint32_t length = blocks * IMAGE_BLOCK_SIZE;
    std::vector<uint8_t> image(length + 2);
    for (uint32_t i = 0; i < length; i += 8) {
        const uint64_t v = rng.Next();
        memcpy(image.data() + i, &v, 8);
    }
    image[0] = (uint8_t)(1 + rng.Below(3));
    image[1] = (uint8_t)rng.Below(10);
    image[2] = (uint8_t)rng.Below(3);
    memset(image.data() + 3, 0, IMAGE_NAME_SIZE);
    memcpy(image.data() + 3, "Sonder", 6);
    image[79] = 0;
    image[80] = (uint8_t)length;
    image[81] = (uint8_t)(length >> 8);
    const uint16_t crc = Crc16Mcrf4xx(0xFFFF, image.data(), length);
    image[length] = (uint8_t)crc;
    image[length + 1] = (uint8_t)(crc >> 8);
    return image;
}

static const char ImagePath[] = "chaos.bin";
static char ProgramPath[] = "/chaos/chaos_sim";

void RunWorld(const WorldSettings &settings, const std::vector<uint8_t> &image, SimMemory *memory,
              RunRecord *record)
{
    const uint64_t keepNow = W.nowUs;
    const uint32_t keepBase = W.tickBase;
    W.~World();
    new (&W) World();
    W.record = record;
    W.link = settings.link;
    W.dll = DllNames[settings.link];
    W.rng.state = settings.seed ^ 0x5EEDull;
    ChaosDefaults(&W.chaos);
    W.chaos.on = settings.rate > 0;
    W.chaos.seed = settings.seed;
    W.chaos.rate = settings.rate;
    W.chaos.kinds = settings.kinds & LinkKinds(settings.link);
    W.chaos.onlyCount = (int)settings.only.size();
    for (size_t i = 0; i < settings.only.size() && i < CHAOS_ONLY_MAX; i++)
        W.chaos.only[i] = settings.only[i];
    W.frameLost = -1;

    // The run's world: its clock, its link's timing, its identifiers.
    if (settings.freshProcess) {
        W.nowUs = 0;
        W.tickBase = W.rng.Below(8) == 0 ? 0xFFFFFFFFu - W.rng.Below(20000) : (uint32_t)W.rng.Next();
    } else {
        W.nowUs = keepNow;
        W.tickBase = keepBase;
    }
    static const uint32_t latencies[] = {1, 2, 16};
    W.usbLatencyMs = latencies[W.rng.Below(3)];
    usbModem = W.rng.Below(4) == 0 ? 0x30 : 0x10;
    W.socketLatencyUs = 2000 + W.rng.Below(30000);
    W.irdaTurnUs = 500 + W.rng.Below(10000);
    static const uint32_t intervals[] = {7500, 15000, 30000};
    W.bleIntervalUs = intervals[W.rng.Below(3)];
    W.blePerEvent = 2 + W.rng.Below(5);
    W.blePhaseUs = (uint32_t)((W.nowUs / W.bleIntervalUs) * W.bleIntervalUs) + W.rng.Below(W.bleIntervalUs);
    W.blockFlashUs = 2000 + W.rng.Below(20000);

    TickSource = VirtualTick;
    SleepSink = VirtualSleep;
    if (settings.freshProcess) {
        ResetClockBase();
        ResetTraceBase();
        UpdateState = UPD_GET_DEV_INFO;
        ModelIndex = 0;
        RunFlags = 0;
        NowMs();
    }
    LogTap = Tap;
    UseSeat(&ChaosSeat);
    ReportRoute = Route;

    SelectedLinkType = settings.link;
    switch (settings.link) {
    case LINK_USB: CopyText(DeviceId, DEVICE_ID_SIZE, W.rng.Below(2) ? UsbSerial : UsbDescription); break;
    case LINK_BT: CopyText(DeviceId, DEVICE_ID_SIZE, "00:11:22:33:44:55"); break;
    case LINK_BLE: CopyText(DeviceId, DEVICE_ID_SIZE, "c0:ff:ee:00:00:01"); break;
    default: DeviceId[0] = 0; break;
    }
    CopyText(FirmwarePath, FIRMWARE_PATH_SIZE, ImagePath);
    ArgVector[0] = ProgramPath;
    const PlatMemoryFile file = {ImagePath, image.data(), image.size(), PLAT_READS_UNLIMITED};
    PlatServeFromMemory(&file);

    SimConfig config;
    SimDefaultConfig(&config);
    config.replyDelayMs = 0;
    config.blockWriteMs = 0;
    config.state = memory->state;
    SimSetChaos(W.chaos.on ? &W.chaos : nullptr, DeviceFault);
    SimAttach(&config, memory);

    const uint64_t startUs = W.nowUs;
    BeginRun();
    if (OpenRun(true) == RUN_STARTED) {
        uint64_t passes = 0;
        while (RunFlags & RUN_ACTIVE) {
            // The programs sleep a millisecond between polls; while nothing
            // can happen, the clock goes straight to the next thing that can.
            uint64_t next = W.nowUs + 1000;
            const bool ready = W.link == LINK_BLE ? BleRingCount((const BleLink *)bleMemory) > 0
                                                  : (!W.toHost.empty() && W.toHost.front().at <= W.nowUs);
            if (!ready) {
                uint64_t e = UINT64_MAX;
                if (!W.toDevice.empty())
                    e = W.toDevice.front().at;
                if (!W.toHost.empty() && W.toHost.front().at < e)
                    e = W.toHost.front().at;
                if (!W.bleItems.empty() && W.bleItems.front().at < e)
                    e = W.bleItems.front().at;
                const uint64_t device = DeviceReadyAt();
                if (device < e)
                    e = device;
                const uint32_t nowMs = NowMs();
                const Timer *timers[] = {&ReplyTimer, &BootTimer};
                for (const Timer *t : timers) {
                    if (!t->armed)
                        continue;
                    const int32_t left = (int32_t)(t->deadline - nowMs);
                    const uint64_t at = left <= 0 ? W.nowUs : (W.nowUs / 1000 + (uint64_t)left) * 1000;
                    if (at < e)
                        e = at;
                }
                if (e == UINT64_MAX)
                    e = W.nowUs + 1000000; // nothing will ever happen: on to the time bound
                if (e > next)
                    next = e;
            }
            Advance(next - W.nowUs);
            PollRun();
            passes++;
            // The bound: the boot wait, and for every frame either way the
            // reply timer, the latest a reply may be and the longest hold.
            const uint64_t bound = 2000 + 6500ull * (W.framesWritten + W.replies + 2);
            if ((W.nowUs - startUs) / 1000 > bound || passes > 20000000) {
                record->hung = true;
                record->boundMs = bound;
                StopRun();
                break;
            }
            record->boundMs = bound;
        }
        EndRun();
    }
    record->virtualMs = (W.nowUs - startUs) / 1000;
    record->filesLeftOpen = PlatServeFromMemory(nullptr);
    // What is still on its way stays there: the device sees no more of it.
    TickSource = PlatTickCount;
    SleepSink = PlatSleep;
}
