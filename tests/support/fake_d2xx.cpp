/*
 * Plays the D2XX driver by filling the D2xx table with functions that all work on the one FakeD2xx
 * that Fake points at. Each of them first records its call through Call or DeviceCall, which also
 * look up a scripted failure, and fills its results only when that lookup gives FT_OK. Log lines,
 * sleeps and lost-link events join the same events list, so a test can check the order between
 * them and the driver calls. InstallFakeD2xx must run before any of these functions, since they
 * use Fake without a check.
 */
#include "tests/support/fake_d2xx.h"

#include <stdio.h>
#include <string.h>

#include "core/clock.h"
#include "core/log.h"
#include "link/link.h"
#include "platform/platform.h"
#include "protocol/machine.h"
#include "tests/support/divert_boxes.h"
#include "core/seat.h"

FakeD2xx *Fake;

FakeD2xx::FakeD2xx()
{
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Bits above the low 32 are set, so a handle that passes through a 32-bit variable comes out
    // different and the tests notice.
    handle = (uintptr_t)0x0000123456789AB0ull;
#else
    handle = 0x12345670u;
#endif
}

int FakeD2xx::Count(const std::string &prefix) const
{
    int n = 0;
    // This is a prefix match: "FT_GetDeviceInfo" also counts "FT_GetDeviceInfoDetail 0". An event
    // shorter than the prefix does not match.
    for (const auto &e : events)
        n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
}

int FakeD2xx::Index(const std::string &prefix) const
{
    for (size_t i = 0; i < events.size(); i++)
        if (events[i].compare(0, prefix.size(), prefix) == 0)
            return (int)i;
    return -1;
}

std::vector<std::string> FakeD2xx::Calls() const
{
    std::vector<std::string> calls;
    // Sleeps and "INT_DISC" are left out too. A logged line that names a driver function stays out
    // because its event starts with "log:".
    for (const auto &e : events)
        if (e.compare(0, 3, "FT_") == 0)
            calls.push_back(e);
    return calls;
}

static FT_STATUS Call(const std::string &event, const char *name)
{
    // Recorded before the lookup, so a call scripted to fail still shows up. The lookup uses the
    // bare name: "FT_Write 5" is recorded, but fail["FT_Write"] decides. The entry stays in the
    // map, so the call goes on failing.
    Fake->events.push_back(event);
    auto it = Fake->fail.find(name);
    return it == Fake->fail.end() ? FT_OK : it->second;
}

static FT_STATUS DeviceCall(FT_HANDLE h, const std::string &event, const char *name)
{
    // The handle is noted but not compared with Fake->handle; the tests do that afterwards.
    Fake->handlesSeen.push_back((uintptr_t)h);
    return Call(event, name);
}

// A driver text field: the bytes as they are, a terminator only when there
// is room, then whatever junk the test asks for.
static void PutField(void *dst, size_t field, const std::string &text)
{
    char *p = (char *)dst;
    size_t n = text.size() < field ? text.size() : field;
    memcpy(p, text.data(), n);
    if (n < field)
        p[n] = 0;
    // Writes past the field, so the caller's buffer needs room for it: with a 16-byte field and
    // "JUNK", bytes 16 to 19 are overwritten.
    memcpy(p + field, Fake->junkAfterFields.data(), Fake->junkAfterFields.size());
}

static FT_STATUS WINAPI FakeOpenEx(PVOID arg, DWORD flags, FT_HANDLE *handle)
{
    std::string serial = (const char *)arg;
    // A wrong flag does not fail the call; it changes the event text, which a comparison of the
    // calls then shows.
    FT_STATUS st = Call("FT_OpenEx " + serial + (flags == FT_OPEN_BY_SERIAL_NUMBER ? "" : " bad-flags"), "FT_OpenEx");
    if (st != FT_OK)
        return st;
    bool known = false;
    for (const auto &r : Fake->rows)
        known |= r.serial == serial && !(r.flags & FT_FLAGS_OPENED);
    // These open whatever the rows say, even when a row with the same serial is marked as open.
    for (const auto &s : Fake->extraSerials)
        known |= s == serial;
    if (!known)
        return FT_DEVICE_NOT_FOUND;
    *handle = (FT_HANDLE)Fake->handle;
    return FT_OK;
}

static FT_STATUS WINAPI FakeCreateDeviceInfoList(LPDWORD count)
{
    FT_STATUS st = Call("FT_CreateDeviceInfoList", "FT_CreateDeviceInfoList");
    if (st == FT_OK)
        *count = (DWORD)Fake->rows.size();
    return st;
}

static FT_STATUS WINAPI FakeGetDeviceInfoDetail(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id, LPDWORD locId,
                                                LPVOID serial, LPVOID description, FT_HANDLE *handle)
{
    FT_STATUS st = Call("FT_GetDeviceInfoDetail " + std::to_string(index), "FT_GetDeviceInfoDetail");
    if (st != FT_OK)
        return st;
    // at() throws for an index beyond the list, so a caller that ignores the reported count is
    // caught.
    const FakeRow &r = Fake->rows.at(index);
    *flags = r.flags;
    *type = 5;
    *id = 0x04036001;
    *locId = 0x111 + index;
    PutField(serial, FT_SERIAL_CHARS, r.serial);
    PutField(description, FT_DESCRIPTION_CHARS, r.description);
    *handle = (FT_HANDLE)r.handle; // all of the pointer-sized slot
    return FT_OK;
}

static FT_STATUS WINAPI FakeGetModemStatus(FT_HANDLE h, ULONG *status)
{
    FT_STATUS st = DeviceCall(h, "FT_GetModemStatus", "FT_GetModemStatus");
    if (st != FT_OK)
        return st;
    Fake->modemReads++;
    // The reading is counted before the comparison: with ctsFromRead 2 the first reading gives
    // modem alone and the second adds CTS. Readings that fail are not counted.
    bool cts = Fake->ctsFromRead > 0 && Fake->modemReads >= Fake->ctsFromRead;
    *status = Fake->modem | (cts ? FT_MODEM_CTS : 0);
    return FT_OK;
}

static FT_STATUS WINAPI FakeResetPort(FT_HANDLE h) { return DeviceCall(h, "FT_ResetPort", "FT_ResetPort"); }

static FT_STATUS WINAPI FakeSetBaudRate(FT_HANDLE h, ULONG baud)
{
    return DeviceCall(h, "FT_SetBaudRate " + std::to_string(baud), "FT_SetBaudRate");
}

static FT_STATUS WINAPI FakeSetDataCharacteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity)
{
    char e[64];
    snprintf(e, sizeof e, "FT_SetDataCharacteristics %u %u %u", bits, stop, parity);
    return DeviceCall(h, e, "FT_SetDataCharacteristics");
}

static FT_STATUS WINAPI FakeSetFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff)
{
    char e[64];
    snprintf(e, sizeof e, "FT_SetFlowControl 0x%x %u %u", flow, xon, xoff);
    return DeviceCall(h, e, "FT_SetFlowControl");
}

static FT_STATUS WINAPI FakeGetDeviceInfo(FT_HANDLE h, FT_DEVICE *type, LPDWORD id, PCHAR serial, PCHAR description,
                                          LPVOID dummy)
{
    // The last argument is expected to be null; anything else is marked in the event.
    FT_STATUS st = DeviceCall(h, dummy ? "FT_GetDeviceInfo dummy-set" : "FT_GetDeviceInfo", "FT_GetDeviceInfo");
    if (st != FT_OK)
        return st;
    *type = 5;
    *id = 0x04036001;
    PutField(serial, FT_SERIAL_CHARS, Fake->infoSerial);
    PutField(description, FT_DESCRIPTION_CHARS, "Tavirelo Sonder*");
    return FT_OK;
}

static FT_STATUS WINAPI FakeSetDtr(FT_HANDLE h) { return DeviceCall(h, "FT_SetDtr", "FT_SetDtr"); }
static FT_STATUS WINAPI FakeClrDtr(FT_HANDLE h) { return DeviceCall(h, "FT_ClrDtr", "FT_ClrDtr"); }
static FT_STATUS WINAPI FakeClrRts(FT_HANDLE h) { return DeviceCall(h, "FT_ClrRts", "FT_ClrRts"); }

static FT_STATUS WINAPI FakeWrite(FT_HANDLE h, LPVOID data, DWORD length, LPDWORD written)
{
    FT_STATUS st = DeviceCall(h, "FT_Write " + std::to_string(length), "FT_Write");
    if (st != FT_OK)
        return st;
    // The comparison keeps the unsigned subtraction from wrapping: 5 bytes with 2 withheld give 3,
    // with 8 withheld 0. The status stays FT_OK, so only the count tells of a short write.
    DWORD n = length > Fake->writeWithheld ? length - Fake->writeWithheld : 0;
    Fake->tx.insert(Fake->tx.end(), (const uint8_t *)data, (const uint8_t *)data + n);
    *written = n;
    return FT_OK;
}

static FT_STATUS WINAPI FakeRead(FT_HANDLE h, LPVOID buffer, DWORD length, LPDWORD got)
{
    FT_STATUS st = DeviceCall(h, "FT_Read " + std::to_string(length), "FT_Read");
    if (st != FT_OK)
        return st;
    DWORD n = 0;
    // Does not wait for more: with 3 bytes queued and 5 asked for, it delivers 3 and returns
    // FT_OK.
    while (n < length && !Fake->rx.empty()) {
        ((uint8_t *)buffer)[n++] = Fake->rx.front();
        Fake->rx.pop_front();
    }
    *got = n;
    return FT_OK;
}

static FT_STATUS WINAPI FakeGetQueueStatus(FT_HANDLE h, DWORD *rxBytes)
{
    FT_STATUS st = DeviceCall(h, "FT_GetQueueStatus", "FT_GetQueueStatus");
    if (st == FT_OK)
        *rxBytes = (DWORD)Fake->rx.size();
    return st;
}

static FT_STATUS WINAPI FakeClose(FT_HANDLE h) { return DeviceCall(h, "FT_Close", "FT_Close"); }

// The entries are matched by position, so their order must be that of D2xxApi. Several share one
// signature, such as FT_SetDtr and FT_ClrDtr, and the compiler would accept them swapped.
static const D2xxApi FakeTable = {
    FakeOpenEx,                 // FT_OpenEx
    FakeCreateDeviceInfoList,   // FT_CreateDeviceInfoList
    FakeGetDeviceInfoDetail,    // FT_GetDeviceInfoDetail
    FakeGetModemStatus,         // FT_GetModemStatus
    FakeResetPort,              // FT_ResetPort
    FakeSetBaudRate,            // FT_SetBaudRate
    FakeSetDataCharacteristics, // FT_SetDataCharacteristics
    FakeSetFlowControl,         // FT_SetFlowControl
    FakeGetDeviceInfo,          // FT_GetDeviceInfo
    FakeSetDtr,                 // FT_SetDtr
    FakeClrDtr,                 // FT_ClrDtr
    FakeClrRts,                 // FT_ClrRts
    FakeWrite,                  // FT_Write
    FakeRead,                   // FT_Read
    FakeGetQueueStatus,         // FT_GetQueueStatus
    FakeClose,                  // FT_Close
};

static void Tap(const char *text, size_t length)
{
    std::string s(text, length);
    Fake->log += s;
    Fake->events.push_back("log:" + s);
}

// Returns the value before advancing it, so a fresh fake reads 0 first, then 1. A sleep moves the
// same clock on by its full length without waiting.
static uint32_t Tick(void) { return Fake->clock++; }
static void FakeSleep(uint32_t ms)
{
    Fake->events.push_back("sleep " + std::to_string(ms));
    Fake->clock += ms;
}
static int Event(int event)
{
    if (event == INT_DISC) {
        Fake->lostLink++;
        Fake->events.push_back("INT_DISC");
    }
    return 1;
}
static int Box(const char *, const char *, unsigned) { return SEAT_IDOK; }

void InstallFakeD2xx(FakeD2xx *fake)
{
    // Set first, because the functions installed below reach the test's data through it.
    Fake = fake;
    D2xx = FakeTable;
    LogTap = Tap;
    TickSource = Tick;
    SleepSink = FakeSleep;
    ResetClockBase();
    LinkEventHook = Event;
    DivertBoxes(Box);
}

void RemoveFakeD2xx(void)
{
    D2xx = D2xxApi{};
    LogTap = nullptr;
    TickSource = PlatTickCount;
    SleepSink = PlatSleep;
    ResetClockBase();
    LinkEventHook = nullptr;
    DivertBoxes(nullptr);
    // Cleared last, when the hooks no longer lead to the fake. The object itself belongs to the
    // test and is not freed here.
    Fake = nullptr;
}
