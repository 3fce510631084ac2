// The simulated USB transceiver: a drop-in FTD2XX.dll with the simulated
// device behind it. It exports the driver functions the loader calls, with
// the driver's ABI (stdcall on i686, plain export names from ftd2xx.def),
// and models what matters about the real bridge:
//   - the device list, open flags and modem lines of the settings file;
//   - the serial line: 10 bit times per byte (8N1) at the baud rate set,
//     each way, so a 515-byte block takes about 5.6 ms at 921600 baud;
//   - the latency timer: bytes from the device reach the host in packets of
//     up to 62, sent when 62 have gathered or when the timer (16 ms unless
//     set) runs out since the packet's first byte;
//   - injected failures and short writes.
// Handles are made-up values, never pointers; on x86_64 they lie above 4 GB
// so that a loader that cuts them to 32 bits fails at once.
#include <stdio.h>
#include <string.h>

#include "sim/figures.h"
#include "sim/ftd2xx_sim.h"
#include "sim/standin.h"

// Slot numbers of BridgeCallNames, for the failure table and the call counters.
enum Call {
    C_OpenEx, C_CreateDeviceInfoList, C_GetDeviceInfoDetail, C_GetModemStatus, C_ResetPort, C_SetBaudRate,
    C_SetDataCharacteristics, C_SetFlowControl, C_GetDeviceInfo, C_SetDtr, C_ClrDtr, C_ClrRts, C_Write,
    C_Read, C_GetQueueStatus, C_Close,
};

const char *const BridgeCallNames[BRIDGE_CALLS] = {
    "FT_OpenEx", "FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail", "FT_GetModemStatus", "FT_ResetPort",
    "FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_SetFlowControl", "FT_GetDeviceInfo", "FT_SetDtr",
    "FT_ClrDtr", "FT_ClrRts", "FT_Write", "FT_Read", "FT_GetQueueStatus", "FT_Close",
};

#if UINTPTR_MAX > 0xFFFFFFFFu
static const uintptr_t HandleBase = (uintptr_t)0x0000123456789AB0ull;
#else
static const uintptr_t HandleBase = 0x56789AB0u;
#endif

enum : DWORD { SIM_DEVICE_TYPE = 5, SIM_DEVICE_ID = 0x04036001 }; // a 232R-class bridge
enum { USB_PACKET_DATA = 62, RX_RING = 1 << 17, WIRE_RING = 1 << 17 };

struct Port {
    bool open;
    uintptr_t handle;
    ULONG baud;
    bool dtr, rts;
};

static HMODULE SelfModule;
static bool Ready;
static bool SettingsBad; // the settings file could not be used: every call fails
static BridgeSettings S;
static Port Ports[BRIDGE_ROWS];
static uint32_t OpenCount;
static uint32_t Calls[BRIDGE_CALLS];
static uint32_t Writes;
static FILE *Figures;

// Time, in nanoseconds since the first call.
static uint64_t ClockBase;

// Bytes in flight from the device to the host, with the time each has fully
// arrived at the bridge.
static StandinQueue<WIRE_RING> Wire;
static uint64_t DeviceLineFree; // device-to-bridge line busy until then
static uint64_t HostLineFree;   // host-to-device line busy until then
// The USB packet the bridge is gathering.
static uint8_t Packet[USB_PACKET_DATA];
static uint32_t PacketCount;
static uint64_t PacketStart;
// What the host can read now.
static uint8_t Rx[RX_RING];
static uint32_t RxHead, RxCount;

static uint64_t NowNs(void) { return StandinNowNs() - ClockBase; }

static uint32_t Ms(uint64_t ns) { return (uint32_t)(ns / 1000000ull); }

// Reads the settings on the first call: PLINSOR_SIM_CONFIG names the file;
// otherwise ftd2xx-sim.cfg beside this DLL, when it exists.
static void Start(void)
{
    if (Ready)
        return;
    Ready = true;
    ClockBase = StandinNowNs();
    StandinName("", "FTD2XX", true);
    BridgeDefaults(&S);

    char path[BRIDGE_PATH] = "";
    char error[300] = "";
    if (!StandinSettingsPath("PLINSOR_SIM_CONFIG", SelfModule, "ftd2xx-sim.cfg", path)) {
        SettingsBad = true; // too long to be a usable path: refuse rather than guess
        snprintf(error, sizeof error, "PLINSOR_SIM_CONFIG is longer than %u characters", (unsigned)sizeof path - 1);
    }

    if (path[0] && !BridgeReadSettings(path, &S, error, sizeof error)) {
        // Nothing of a broken file applies, except the transcript (when the
        // file got that far) so that the reason can be read there.
        SettingsBad = true;
        char transcript[BRIDGE_PATH];
        memcpy(transcript, S.transcript, sizeof transcript);
        BridgeDefaults(&S);
        memcpy(S.transcript, transcript, sizeof transcript);
    }
    if (!S.timing && !S.blockTimeSet)
        S.device.blockWriteMs = 0;
    else if (S.timing && !S.blockTimeSet)
        S.device.blockWriteMs = 10; // a block's flash programming time
    StandinOpenTranscript(S.transcript, false);
    if (S.figures[0])
        Figures = fopen(S.figures, "w");
    if (SettingsBad) {
        StandinSettingsRefused("FTD2XX", path, error);
    } else {
        StandinNote("settings %s\n", path[0] ? path : "(defaults)");
    }
    SimReset(&S.device);
    StandinChaosSet(&S.chaos);
}

static Port *PortOf(FT_HANDLE h)
{
    for (int i = 0; i < S.rowCount; i++)
        if (Ports[i].open && Ports[i].handle == (uintptr_t)h)
            return &Ports[i];
    return nullptr;
}

// ---- faults from a seed -------------------------------------------------------------

static uint32_t Frames;        // FT_Write calls that took bytes (the polls' count)
static uint64_t DeviceBytes;   // bytes the device has sent since the open (the line's count)
static bool Gone;              // the transceiver is unplugged until its handle is closed
static ChaosPoll Polls[BRIDGE_CALLS];
static ChaosFault PendingWrite; // FT_Write's short_write or byte_lost, decided as it entered
static bool PendingWriteSet;
static bool ReleaseAnyway; // FT_Close failed by a fault: the handle goes all the same

static bool AnyOpen(void)
{
    for (const Port &p : Ports)
        if (p.open)
            return true;
    return false;
}

// The statuses each function answers for a real failure: the device list
// and the open when the transceiver is not there or is taken; an I/O error
// or a handle no longer valid (a transceiver pulled and put back) on an
// open one; a baud rate it cannot make.
static FT_STATUS ChaosStatus(Call c, const ChaosFault *f)
{
    static const FT_STATUS list[] = {FT_IO_ERROR}, open[] = {FT_DEVICE_NOT_FOUND, FT_DEVICE_NOT_OPENED},
                           detail[] = {FT_DEVICE_NOT_FOUND}, handle[] = {FT_IO_ERROR, FT_INVALID_HANDLE},
                           baud[] = {FT_IO_ERROR, FT_INVALID_BAUD_RATE};
    switch (c) {
    case C_OpenEx:
        return StandinPick(f, open);
    case C_CreateDeviceInfoList:
        return StandinPick(f, list);
    case C_GetDeviceInfoDetail:
        return StandinPick(f, detail);
    case C_SetBaudRate:
        return StandinPick(f, baud);
    case C_Close:
        return StandinPick(f, list);
    default:
        return StandinPick(f, handle);
    }
}

// The call's own faults: a failing status, or the transceiver gone. The
// write's short_write and byte_lost are FT_Write's own (WriteFault).
static FT_STATUS ChaosEnter(Call c)
{
    PendingWriteSet = false;
    if (Gone && AnyOpen()) {
        ReleaseAnyway = c == C_Close;
        return c == C_OpenEx || c == C_GetDeviceInfoDetail ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR;
    }
    if (!StandinChaos()->on)
        return FT_OK;
    uint32_t kinds = CHAOS_BIT(CHAOS_STATUS);
    if (AnyOpen() && c != C_Close && c != C_OpenEx && c != C_CreateDeviceInfoList && c != C_GetDeviceInfoDetail)
        kinds |= CHAOS_BIT(CHAOS_GONE);
    if (c == C_Write)
        kinds |= CHAOS_BIT(CHAOS_SHORT_WRITE) | CHAOS_BIT(CHAOS_BYTE_LOST);
    long long n = Calls[c];
    if (c == C_Read || c == C_GetQueueStatus)
        n = ChaosPollDue(&Polls[c], Frames); // polls: once per frame written
    ChaosFault f;
    if (n < 0 || !StandinDecide(BridgeCallNames[c], (uint32_t)n, kinds, &f))
        return FT_OK;
    if (f.kind == CHAOS_GONE) {
        Gone = true;
        StandinFault(&f, "the transceiver unplugged: every call fails until FT_Close");
        return FT_IO_ERROR;
    }
    if (f.kind == CHAOS_STATUS) {
        FT_STATUS st = ChaosStatus(c, &f);
        StandinFault(&f, "%s -> %u", BridgeCallNames[c], (unsigned)st);
        ReleaseAnyway = c == C_Close;
        return st;
    }
    PendingWrite = f;
    PendingWriteSet = true;
    return FT_OK;
}

// fail_serial: the failures hit only calls made while the port of that
// serial is open.
static bool FailureApplies(void)
{
    if (!S.failSerial[0])
        return true;
    for (int i = 0; i < S.rowCount; i++)
        if (Ports[i].open && strcmp(S.rows[i].serial, S.failSerial) == 0)
            return true;
    return false;
}

// The image path, with "{serial}" made the serial number of the port.
static void WriteImage(const Port *p)
{
    if (!S.image[0])
        return;
    const char *serial = S.rows[p - Ports].serial;
    char path[BRIDGE_PATH + FT_SERIAL_CHARS];
    const char *mark = strstr(S.image, "{serial}");
    if (!mark)
        snprintf(path, sizeof path, "%s", S.image);
    else
        snprintf(path, sizeof path, "%.*s%s%s", (int)(mark - S.image), S.image, serial, mark + strlen("{serial}"));
    StandinWriteImage(path);
}

// fail = ... crash: the host process ends as a crash in this call does, with
// an access violation that nothing handles. The process's own last-chance
// filter is asked first; when it lets the crash go on, the process ends at
// once with its status, 0xC0000005, as on Windows without error reporting:
// no error box and no debugger (Wine starts one whatever the error mode).
static LPTOP_LEVEL_EXCEPTION_FILTER HostFilter;

static LONG WINAPI EndAsCrashed(EXCEPTION_POINTERS *e)
{
    const LONG host = HostFilter ? HostFilter(e) : EXCEPTION_CONTINUE_SEARCH;
    return host == EXCEPTION_CONTINUE_SEARCH ? EXCEPTION_EXECUTE_HANDLER : host;
}

[[noreturn]] static void Crash(Call c)
{
    StandinNote("%s: crash (access violation)\n", BridgeCallNames[c]);
    HostFilter = SetUnhandledExceptionFilter(EndAsCrashed);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    ExitProcess(EXCEPTION_ACCESS_VIOLATION); // not reached
}

// Counts the call and answers an injected failure, or FT_OK to go on.
static FT_STATUS Enter(Call c)
{
    StandinLock();
    Start();
    StandinKillCheck(STANDIN_AT_CALL, Ms(NowNs()));
    ReleaseAnyway = false;
    Calls[c]++;
    if (SettingsBad)
        return FT_OTHER_ERROR;
    const BridgeFailure &f = S.fail[c];
    if (f.set && Calls[c] > f.after && FailureApplies()) {
        if (f.crash)
            Crash(c);
        return f.status;
    }
    return ChaosEnter(c);
}

static FT_STATUS Leave(FT_STATUS st)
{
    StandinUnlock();
    return st;
}

static void ClearLine(void)
{
    Wire.Clear();
    PacketCount = 0;
    RxHead = RxCount = 0;
}

static void Deliver(const uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n && RxCount < RX_RING; i++)
        Rx[(RxHead + RxCount++) % RX_RING] = p[i];
}

static void FlushPacket(void)
{
    StandinNoteBytes("<", Packet, PacketCount);
    Deliver(Packet, PacketCount);
    PacketCount = 0;
}

static uint64_t ByteNs(const Port *p)
{
    ULONG baud = p && p->baud ? p->baud : 9600;
    return 10ull * 1000000000ull / baud; // start bit, 8 data bits, stop bit
}

// Brings the line up to now: the device's ready bytes go onto the wire, the
// wire fills the bridge's packet, and packets go to the host when full or
// when the latency timer runs out.
static void Advance(const Port *port)
{
    uint64_t now = NowNs();
    uint8_t chunk[512];
    size_t n;
    if (!S.timing) {
        while ((n = SimToHostRead(chunk, sizeof chunk, Ms(now))) > 0) {
            StandinNoteBytes("<", chunk, (uint32_t)n);
            for (size_t i = 0; i < n; i++) {
                uint8_t b = chunk[i];
                uint64_t held; // no time to hold anything for without timing
                for (int copies = StandinLineByte(DeviceBytes++, &b, &held); copies > 0; copies--)
                    Deliver(&b, 1);
            }
        }
        return;
    }
    uint64_t byteNs = ByteNs(port);
    while (Wire.Room() &&
           (n = SimToHostRead(chunk, Wire.Room() < sizeof chunk ? Wire.Room() : sizeof chunk, Ms(now))) > 0) {
        for (size_t i = 0; i < n; i++) {
            uint8_t b = chunk[i];
            uint64_t held;
            int copies = StandinLineByte(DeviceBytes++, &b, &held);
            for (int k = 0; k < copies && Wire.Room(); k++) {
                uint64_t start = DeviceLineFree > now ? DeviceLineFree : now;
                DeviceLineFree = start + held + byteNs;
                held = 0;
                Wire.Push(b, DeviceLineFree);
            }
        }
    }
    uint64_t latency = (uint64_t)S.latencyMs * 1000000ull;
    while (Wire.count && Wire.FirstAt() <= now) {
        uint64_t t = Wire.FirstAt();
        if (PacketCount && t >= PacketStart + latency)
            FlushPacket();
        if (PacketCount == 0)
            PacketStart = t;
        Packet[PacketCount++] = Wire.Pop();
        if (PacketCount == USB_PACKET_DATA)
            FlushPacket();
    }
    if (PacketCount && now >= PacketStart + latency)
        FlushPacket();
}

// ---- the exports -------------------------------------------------------------

FT_STATUS WINAPI FT_CreateDeviceInfoList(LPDWORD count)
{
    FT_STATUS st = Enter(C_CreateDeviceInfoList);
    if (st == FT_OK && !count)
        st = FT_INVALID_PARAMETER;
    if (st == FT_OK)
        *count = (DWORD)S.rowCount;
    StandinNote("FT_CreateDeviceInfoList -> %u, %i devices\n", (unsigned)st, st == FT_OK ? S.rowCount : 0);
    return Leave(st);
}

// Fixed-size driver fields: the text, zero-padded; a text that fills the
// field gets no terminator, as the driver does.
static void PutField(void *dst, size_t size, const char *text)
{
    size_t n = strlen(text);
    memset(dst, 0, n < size ? n + 1 : size);
    memcpy(dst, text, n < size ? n : size);
}

FT_STATUS WINAPI FT_GetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id, LPDWORD locId,
                                        LPVOID serial, LPVOID description, FT_HANDLE *handle)
{
    FT_STATUS st = Enter(C_GetDeviceInfoDetail);
    if (st == FT_OK && index >= (DWORD)S.rowCount)
        st = FT_DEVICE_NOT_FOUND;
    if (st == FT_OK) {
        const BridgeRow &r = S.rows[index];
        const Port &p = Ports[index];
        if (flags)
            *flags = r.flags | (p.open ? FT_FLAGS_OPENED : 0);
        if (type)
            *type = SIM_DEVICE_TYPE;
        if (id)
            *id = SIM_DEVICE_ID;
        if (locId)
            *locId = 0x100 + index + 1;
        if (serial)
            PutField(serial, FT_SERIAL_CHARS, r.serial);
        if (description)
            PutField(description, FT_DESCRIPTION_CHARS, r.description);
        if (handle)
            *handle = p.open ? (FT_HANDLE)p.handle : nullptr;
    }
    StandinNote("FT_GetDeviceInfoDetail(%u) -> %u\n", (unsigned)index, (unsigned)st);
    return Leave(st);
}

// What the loader's process holds as a run opens its transceiver: runs
// that leave something behind make these grow from one open to the next.
static void WriteFigures(void)
{
    if (!Figures)
        return;
    uint64_t start = NowNs();
    ProcessFigures f;
    MeasureProcess(&f);
    char text[128];
    FormatFigures(&f, text, sizeof text);
    fprintf(Figures, "open %u %s ms %u\n", (unsigned)Calls[C_OpenEx], text, Ms(NowNs() - start));
    fflush(Figures);
}

FT_STATUS WINAPI FT_OpenEx(PVOID arg, DWORD flags, FT_HANDLE *handle)
{
    FT_STATUS st = Enter(C_OpenEx);
    WriteFigures();
    char wanted[FT_SERIAL_CHARS + 1] = "";
    if (arg)
        PutField(wanted, FT_SERIAL_CHARS, (const char *)arg); // the driver reads at most the field
    int row = -1;
    if (st == FT_OK && (!arg || !handle || flags != FT_OPEN_BY_SERIAL_NUMBER))
        st = FT_INVALID_PARAMETER;
    if (st == FT_OK) {
        for (int i = 0; i < S.rowCount && row < 0; i++)
            if (strncmp(S.rows[i].serial, wanted, FT_SERIAL_CHARS) == 0)
                row = i;
        if (row < 0)
            st = FT_DEVICE_NOT_FOUND;
        else if ((S.rows[row].flags & FT_FLAGS_OPENED) || Ports[row].open)
            st = FT_DEVICE_NOT_OPENED; // another program has it
    }
    // Every connection meets a freshly started device: a new one, or the
    // one of the device file as the last close left it.
    if (st == FT_OK && !StandinDeviceStart(&S.device, S.deviceFile))
        st = FT_DEVICE_NOT_OPENED;
    if (st == FT_OK) {
        Port &p = Ports[row];
        p = Port{};
        p.open = true;
        p.handle = HandleBase + (uintptr_t)(++OpenCount) * 0x100;
        *handle = (FT_HANDLE)p.handle;
        ClearLine();
        DeviceLineFree = HostLineFree = 0;
        Writes = 0;
        DeviceBytes = 0;
        StandinLineClear();
    }
    StandinNote("FT_OpenEx(\"%s\", %u) -> %u, handle 0x%llx\n", wanted, (unsigned)flags, (unsigned)st,
                st == FT_OK ? (unsigned long long)Ports[row].handle : 0ull);
    if (st == FT_OK)
        StandinKillCheck(STANDIN_AT_OPENED, Ms(NowNs()));
    return Leave(st);
}

// The common head of every per-handle call.
static FT_STATUS EnterPort(Call c, FT_HANDLE h, Port **port)
{
    FT_STATUS st = Enter(c);
    *port = PortOf(h);
    if (st == FT_OK && !*port)
        st = FT_INVALID_HANDLE;
    return st;
}

FT_STATUS WINAPI FT_GetModemStatus(FT_HANDLE h, ULONG *status)
{
    Port *p;
    FT_STATUS st = EnterPort(C_GetModemStatus, h, &p);
    if (st == FT_OK && status)
        *status = S.modem;
    StandinNote("FT_GetModemStatus -> %u, 0x%x\n", (unsigned)st, st == FT_OK ? (unsigned)S.modem : 0u);
    return Leave(st);
}

FT_STATUS WINAPI FT_ResetPort(FT_HANDLE h)
{
    Port *p;
    FT_STATUS st = EnterPort(C_ResetPort, h, &p);
    if (st == FT_OK)
        ClearLine();
    StandinNote("FT_ResetPort -> %u\n", (unsigned)st);
    return Leave(st);
}

FT_STATUS WINAPI FT_SetBaudRate(FT_HANDLE h, ULONG baud)
{
    Port *p;
    FT_STATUS st = EnterPort(C_SetBaudRate, h, &p);
    if (st == FT_OK && baud == 0)
        st = FT_INVALID_PARAMETER;
    if (st == FT_OK)
        p->baud = baud;
    StandinNote("FT_SetBaudRate(%u) -> %u\n", (unsigned)baud, (unsigned)st);
    return Leave(st);
}

FT_STATUS WINAPI FT_SetDataCharacteristics(FT_HANDLE h, UCHAR wordLength, UCHAR stopBits, UCHAR parity)
{
    Port *p;
    FT_STATUS st = EnterPort(C_SetDataCharacteristics, h, &p);
    StandinNote("FT_SetDataCharacteristics(%u, %u, %u) -> %u\n", wordLength, stopBits, parity, (unsigned)st);
    return Leave(st);
}

FT_STATUS WINAPI FT_SetFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff)
{
    Port *p;
    FT_STATUS st = EnterPort(C_SetFlowControl, h, &p);
    if (st == FT_OK)
        p->rts = (flow & FT_FLOW_RTS_CTS) != 0; // the handshake keeps RTS up while we can take bytes
    StandinNote("FT_SetFlowControl(0x%04x, %u, %u) -> %u\n", flow, xon, xoff, (unsigned)st);
    return Leave(st);
}

FT_STATUS WINAPI FT_GetDeviceInfo(FT_HANDLE h, FT_DEVICE *type, LPDWORD id, PCHAR serial, PCHAR description,
                                  LPVOID dummy)
{
    (void)dummy;
    Port *p;
    FT_STATUS st = EnterPort(C_GetDeviceInfo, h, &p);
    if (st == FT_OK) {
        const BridgeRow &r = S.rows[p - Ports];
        if (type)
            *type = SIM_DEVICE_TYPE;
        if (id)
            *id = SIM_DEVICE_ID;
        if (serial)
            PutField(serial, FT_SERIAL_CHARS, r.serial);
        if (description)
            PutField(description, FT_DESCRIPTION_CHARS, r.description);
    }
    StandinNote("FT_GetDeviceInfo -> %u\n", (unsigned)st);
    return Leave(st);
}

static FT_STATUS SetLine(Call c, const char *name, FT_HANDLE h, bool Port::*line, bool value)
{
    Port *p;
    FT_STATUS st = EnterPort(c, h, &p);
    if (st == FT_OK)
        p->*line = value;
    StandinNote("%s -> %u\n", name, (unsigned)st);
    return Leave(st);
}

FT_STATUS WINAPI FT_SetDtr(FT_HANDLE h) { return SetLine(C_SetDtr, "FT_SetDtr", h, &Port::dtr, true); }
FT_STATUS WINAPI FT_ClrDtr(FT_HANDLE h) { return SetLine(C_ClrDtr, "FT_ClrDtr", h, &Port::dtr, false); }
FT_STATUS WINAPI FT_ClrRts(FT_HANDLE h) { return SetLine(C_ClrRts, "FT_ClrRts", h, &Port::rts, false); }

FT_STATUS WINAPI FT_Write(FT_HANDLE h, LPVOID data, DWORD length, LPDWORD written)
{
    Port *p;
    FT_STATUS st = EnterPort(C_Write, h, &p);
    if (st == FT_OK && (!written || (length && !data)))
        st = FT_INVALID_PARAMETER;
    if (st != FT_OK) {
        StandinNote("FT_Write(%u) -> %u\n", (unsigned)length, (unsigned)st);
        return Leave(st);
    }
    DWORD n = length;
    if (S.shortWrite && ++Writes > S.shortWriteAfter && n > 0)
        n--;
    // A short write says so; a byte lost on the serial line (the device's
    // receiver drops a byte with a framing error) is not seen by the driver.
    DWORD lost = MAXDWORD;
    if (PendingWriteSet) {
        PendingWriteSet = false;
        if (PendingWrite.kind == CHAOS_SHORT_WRITE && n > 0) {
            DWORD was = n;
            n = ChaosPick(&PendingWrite, 0, n);
            StandinFault(&PendingWrite, "%u->%u", (unsigned)was, (unsigned)n);
        } else if (PendingWrite.kind == CHAOS_BYTE_LOST && n > 0) {
            lost = ChaosPick(&PendingWrite, 0, n);
            StandinFault(&PendingWrite, "byte %u of %u to the device lost", (unsigned)lost, (unsigned)n);
        }
    }
    *written = n;
    // The bytes reach the device once they have crossed the line.
    uint64_t now = NowNs();
    uint64_t done = now;
    if (S.timing) {
        uint64_t start = HostLineFree > now ? HostLineFree : now;
        done = HostLineFree = start + (uint64_t)n * ByteNs(p);
    }
    StandinNoteBytes(">", (const uint8_t *)data, n);
    const uint64_t before = DeviceBytes + SimToHostQueued();
    if (lost < n) {
        StandinToDevice(data, lost, Ms(done));
        StandinToDevice((const uint8_t *)data + lost + 1, n - lost - 1, Ms(done));
    } else {
        StandinToDevice(data, n, Ms(done));
    }
    if (n > 0) {
        Frames++;
        StandinLineDecide(Frames, CHAOS_BIT(CHAOS_BYTE_LOST) | CHAOS_BIT(CHAOS_BYTE_CORRUPT) |
                                      CHAOS_BIT(CHAOS_BYTE_DUP) | CHAOS_BIT(CHAOS_BYTE_HELD),
                          before, DeviceBytes + SimToHostQueued());
    }
    return Leave(FT_OK);
}

FT_STATUS WINAPI FT_GetQueueStatus(FT_HANDLE h, DWORD *rxBytes)
{
    Port *p;
    FT_STATUS st = EnterPort(C_GetQueueStatus, h, &p);
    if (st == FT_OK && !rxBytes)
        st = FT_INVALID_PARAMETER;
    if (st == FT_OK) {
        Advance(p);
        *rxBytes = RxCount;
    } else {
        StandinNote("FT_GetQueueStatus -> %u\n", (unsigned)st); // successful polls are too many to list
    }
    return Leave(st);
}

FT_STATUS WINAPI FT_Read(FT_HANDLE h, LPVOID buffer, DWORD length, LPDWORD got)
{
    Port *p;
    FT_STATUS st = EnterPort(C_Read, h, &p);
    if (st == FT_OK && (!got || (length && !buffer)))
        st = FT_INVALID_PARAMETER;
    if (st != FT_OK) {
        StandinNote("FT_Read(%u) -> %u\n", (unsigned)length, (unsigned)st);
        return Leave(st);
    }
    // Reads never wait: they take what has arrived, up to length.
    Advance(p);
    DWORD n = 0;
    uint8_t *out = (uint8_t *)buffer;
    while (n < length && RxCount) {
        out[n++] = Rx[RxHead];
        RxHead = (RxHead + 1) % RX_RING;
        RxCount--;
    }
    *got = n;
    return Leave(FT_OK);
}

FT_STATUS WINAPI FT_Close(FT_HANDLE h)
{
    Port *p;
    FT_STATUS st = EnterPort(C_Close, h, &p);
    if (st == FT_OK || (p && ReleaseAnyway))
        StandinKillCheck(STANDIN_AT_CLOSE, Ms(NowNs()));
    if (st == FT_OK) {
        StandinNote("FT_Close (DTR %s, RTS %s) -> 0; %u commands, %u blocks\n", p->dtr ? "up" : "down",
                    p->rts ? "up" : "down", (unsigned)SimCommandCount(), (unsigned)SimBlocksWritten());
        p->open = false;
        WriteImage(p);
        StandinDeviceSave();
        Gone = false; // put back in: the next open finds it
    } else if (p && ReleaseAnyway) {
        StandinNote("FT_Close -> %u, the handle released all the same\n", (unsigned)st);
        p->open = false;
        WriteImage(p);
        StandinDeviceSave();
        Gone = false;
    } else {
        StandinNote("FT_Close -> %u\n", (unsigned)st);
    }
    return Leave(st);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        SelfModule = instance;
        StandinLockInit();
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // A process that ends with the transceiver open leaves the device
        // as it is.
        for (const Port &p : Ports)
            if (p.open) {
                StandinDeviceSave();
                break;
            }
        StandinStop();
        if (Figures)
            fclose(Figures);
        Figures = nullptr;
        StandinLockDelete();
    }
    return TRUE;
}
