// The stand-ins' shared running side. See standin.h.
#include "sim/standin.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static CRITICAL_SECTION Lock;
static FILE *Transcript;
static const char *LineName = "";
static const char *FaultName = "";
static uint64_t Base;
static bool BaseSet, FromStart;

uint64_t StandinNowNs(void)
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    uint64_t t = (uint64_t)c.QuadPart, f = (uint64_t)frequency.QuadPart;
    // Whole seconds and the remainder are scaled apart, because t * 1000000000 would soon overflow
    // 64 bits. With f = 10000000 and t = 25000003 this gives 2000000000 + 500000300 ns.
    return t / f * 1000000000ull + t % f * 1000000000ull / f;
}

void StandinName(const char *lineName, const char *faultName, bool fromStart)
{
    // Only the pointers are kept, so both strings must outlive every later note.
    LineName = lineName;
    FaultName = faultName;
    FromStart = fromStart;
    // The base is taken once; a second call does not restart the times.
    if (fromStart && !BaseSet) {
        Base = StandinNowNs();
        BaseSet = true;
    }
}

void StandinOpenTranscript(const char *path, bool append)
{
    // An open transcript stays in use and a second path is ignored. If fopen fails, Transcript
    // stays null and notes are silently dropped.
    if (path[0] && !Transcript)
        Transcript = fopen(path, append ? "a" : "w");
}

void StandinStop(void)
{
    if (Transcript)
        fclose(Transcript);
    Transcript = nullptr;
}

static void Stamp(const char *name)
{
    // Callers have checked that Transcript is open. 1234567890 ns prints as 1234.567:
    // milliseconds, then the microseconds left over.
    uint64_t t = StandinNowNs() - (FromStart ? Base : 0);
    fprintf(Transcript, "%8u.%03u ", (unsigned)(t / 1000000ull), (unsigned)(t / 1000ull % 1000ull));
    if (name[0])
        fprintf(Transcript, "%s ", name);
}

void StandinNote(const char *format, ...)
{
    if (!Transcript)
        return;
    DWORD saved = GetLastError();
    Stamp(LineName);
    va_list ap;
    va_start(ap, format);
    vfprintf(Transcript, format, ap);
    va_end(ap);
    // Flushed line by line, so that what was noted survives the process being killed.
    fflush(Transcript);
    SetLastError(saved);
}

void StandinNoteBytes(const char *mark, const uint8_t *bytes, size_t n)
{
    if (!Transcript)
        return;
    DWORD saved = GetLastError();
    Stamp(LineName);
    fputs(mark, Transcript);
    for (size_t i = 0; i < n; i++)
        fprintf(Transcript, " %02x", bytes[i]);
    fputc('\n', Transcript);
    fflush(Transcript);
    SetLastError(saved);
}

void StandinLockInit(void) { InitializeCriticalSection(&Lock); }
void StandinLockDelete(void) { DeleteCriticalSection(&Lock); }
void StandinLock(void) { EnterCriticalSection(&Lock); }
void StandinUnlock(void) { LeaveCriticalSection(&Lock); }

bool StandinSettingsPath(const char *variable, HMODULE module, const char *file, char *path)
{
    DWORD n = GetEnvironmentVariableA(variable, path, MAX_PATH);
    // On success the call returns the length without the terminator, when the buffer is too small
    // the size needed; so MAX_PATH or more means the value did not fit. 0 means unset or empty,
    // and the module's folder is tried.
    if (n >= MAX_PATH) {
        path[0] = 0; // refused rather than cut
        return false;
    }
    if (n > 0)
        return true;
    n = GetModuleFileNameA(module, path, MAX_PATH);
    char *slash = n > 0 && n < MAX_PATH ? (path[n] = 0, strrchr(path, '\\')) : nullptr;
    // Folder with its backslash, file name and terminator must fit: "C:\sim\" and a 9-letter name
    // need 7 + 9 + 1 = 17.
    if (slash && (size_t)(slash + 1 - path) + strlen(file) + 1 <= MAX_PATH) {
        strcpy(slash + 1, file);
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
            return true;
    }
    // Finding no file is no error: the caller gets true with an empty path.
    path[0] = 0;
    return true;
}

void StandinSettingsRefused(const char *dll, const char *path, const char *error)
{
    StandinNote("settings %s: %s\n", path, error);
    fprintf(stderr, "%s.dll (simulated): settings %s: %s\n", dll, path, error);
}

void StandinWriteImage(const char *path)
{
    if (!path[0])
        return;
    uint32_t n = 0;
    const uint8_t *image = SimImage(&n);
    FILE *f = fopen(path, "wb");
    if (!f)
        return;
    // With nothing received the file is still created, empty, replacing an earlier image.
    if (n)
        fwrite(image, 1, n, f);
    fclose(f);
}

// ---- the device's memory ------------------------------------------------------------

static SimMemory Memory;
static char MemoryPath[MAX_PATH];

bool StandinDeviceStart(const SimConfig *config, const char *memoryPath)
{
    // The old path and callback go first, so that resetting the device cannot save over the
    // previous file.
    MemoryPath[0] = 0;
    SimOnMemoryChange(nullptr);
    if (!memoryPath[0]) {
        SimReset(config);
        return true;
    }
    char error[300];
    if (!SimReadMemory(memoryPath, &Memory, error, sizeof error)) {
        // An error text means the file exists but is unusable. MemoryPath then stays empty, so
        // that file is never overwritten. No text leads to a factory-new memory.
        if (error[0]) {
            StandinNote("device_file %s: %s\n", memoryPath, error);
            fprintf(stderr, "simulated device: device_file %s: %s\n", memoryPath, error);
            SimReset(config);
            return false;
        }
        SimFactoryMemory(config, &Memory);
    }
    // Must be set before the callback is registered, since StandinDeviceSave does nothing while it
    // is empty.
    snprintf(MemoryPath, sizeof MemoryPath, "%s", memoryPath);
    SimAttach(config, &Memory);
    SimOnMemoryChange(StandinDeviceSave);
    StandinNote("device_file %s: state %u, valid %u, %u bytes, %u starts\n", memoryPath, Memory.state,
                Memory.valid, (unsigned)Memory.length, (unsigned)Memory.starts);
    return true;
}

void StandinDeviceSave(void)
{
    if (!MemoryPath[0])
        return;
    if (!SimWriteMemory(MemoryPath, &Memory))
        StandinNote("device_file %s: cannot be written\n", MemoryPath);
}

// ---- kill points -------------------------------------------------------------------------

static uint32_t Calls; // before the first open
// Never cleared: after the first open the start and call points can no longer be reached.
static bool Opened;

[[noreturn]] static void Stop(const ChaosKillPoint &k)
{
    char point[48];
    if (k.point == CHAOS_POINT_BLOCK)
        snprintf(point, sizeof point, "block %u %u", (unsigned)k.n, (unsigned)k.at);
    else if (k.point == CHAOS_POINT_COMMAND || k.point == CHAOS_POINT_CALL)
        snprintf(point, sizeof point, "%s %u", ChaosPointName(k.point), (unsigned)k.n);
    else
        snprintf(point, sizeof point, "%s", ChaosPointName(k.point));
    if (!MemoryPath[0])
        StandinNote("kill_point %s reached: no device memory yet\n", point);
    else
        StandinNote("kill_point %s reached: state %u, valid %u, %u bytes, %u starts, %i commands\n", point,
                    Memory.state, Memory.valid, (unsigned)Memory.length, (unsigned)Memory.starts, SimCommandCount());
    // Never returns, and the caller's lock stays held, so other threads entering the DLL wait too.
    for (;;)
        Sleep(INFINITE);
}

void StandinKillCheck(int where, uint32_t nowMs)
{
    const ChaosKillPoint &k = StandinChaos()->kill;
    if (where == STANDIN_AT_CALL && !Opened)
        Calls++;
    const int count = SimCommandCount();
    switch (k.point) {
    case CHAOS_POINT_START:
        if (where == STANDIN_AT_CALL && Calls == 1 && !Opened)
            Stop(k);
        break;
    case CHAOS_POINT_CALL:
        // An open before call n also stops: with n = 5 and the link opening during call 3, the
        // stop comes at that open.
        if (!Opened && ((where == STANDIN_AT_CALL && Calls == k.n) || where == STANDIN_AT_OPENED))
            Stop(k);
        break;
    case CHAOS_POINT_OPEN:
        if (where == STANDIN_AT_OPENED)
            Stop(k);
        break;
    case CHAOS_POINT_BOOT:
        // count > 0 guards the index. Only the low six bits are compared, so 0x51 matches as 17
        // does. The signed difference survives the millisecond counter wrapping, and a command
        // stamped later than nowMs comes out negative and does not match.
        if (where == STANDIN_AT_CALL && count > 0 && (SimCommandAt(count - 1) & 0x3F) == 17 &&
            (int32_t)(nowMs - SimLastCommandMs()) >= CHAOS_BOOT_POINT_MS)
            Stop(k);
        break;
    case CHAOS_POINT_CLOSE:
        if (where == STANDIN_AT_CLOSE)
            Stop(k);
        break;
    default:
        break;
    }
    // Set after the switch, because the call point must still see the link as unopened.
    if (where == STANDIN_AT_OPENED)
        Opened = true;
}

void StandinToDevice(const void *bytes, size_t n, uint32_t nowMs)
{
    const ChaosKillPoint &k = StandinChaos()->kill;
    const uint8_t *p = (const uint8_t *)bytes;
    if (k.point == CHAOS_POINT_BLOCK) {
        // Fed singly, so that the device has taken nothing past the stop. For n = 3 it needs two
        // blocks written and the third being assembled.
        for (size_t i = 0; i < n; i++) {
            SimFromHost(p + i, 1, nowMs);
            uint32_t body;
            if (SimAssembling(&body) == 18 && body == k.at && SimBlocksWritten() + 1 == k.n)
                Stop(k);
        }
    } else {
        SimFromHost(p, n, nowMs);
    }
    // Not an equality, as one buffer may complete several commands and step over n.
    if (k.point == CHAOS_POINT_COMMAND && (uint32_t)SimCommandCount() >= k.n)
        Stop(k);
}

// ---- faults -----------------------------------------------------------------------------

static ChaosSettings Chaos;
static bool ChaosReady;

// Passed through "%s", so a percent sign in detail is not read as a format.
static void DeviceFault(const ChaosFault *f, const char *detail) { StandinFault(f, "%s", detail); }

void StandinChaosSet(const ChaosSettings *s)
{
    // Copied, so the simulated device can keep a pointer that outlasts the caller's settings.
    Chaos = *s;
    ChaosReady = true;
    SimSetChaos(Chaos.on ? &Chaos : nullptr, DeviceFault);
}

const ChaosSettings *StandinChaos(void)
{
    if (!ChaosReady) {
        ChaosDefaults(&Chaos);
        ChaosReady = true;
    }
    return &Chaos;
}

bool StandinDecide(const char *site, uint32_t n, uint32_t kinds, ChaosFault *f)
{
    return ChaosDecide(StandinChaos(), site, n, kinds, f);
}

void StandinFault(const ChaosFault *f, const char *detail, ...)
{
    if (!Transcript)
        return;
    DWORD saved = GetLastError();
    Stamp(FaultName);
    fprintf(Transcript, "chaos %s %s ", f->id, ChaosKindName(f->kind));
    va_list ap;
    va_start(ap, detail);
    vfprintf(Transcript, detail, ap);
    va_end(ap);
    fputc('\n', Transcript);
    fflush(Transcript);
    SetLastError(saved);
}

// One slot: a new decision replaces a fault whose byte has not yet come.
static struct {
    bool armed;
    ChaosFault fault;
    uint64_t index;
} Line;

void StandinLineDecide(uint32_t frames, uint32_t kinds, uint64_t from, uint64_t to)
{
    ChaosFault f;
    if (to <= from || !StandinDecide("line", frames, kinds, &f))
        return;
    Line.armed = true;
    Line.fault = f;
    // Draw 1 picks the place, draw 0 the value. With from = 100, to = 108 and a pick of 3, byte
    // 103 is hit and noted as 3 of 8.
    Line.index = from + ChaosPick(&f, 1, (uint32_t)(to - from));
    const unsigned at = (unsigned)(Line.index - from), of = (unsigned)(to - from);
    switch (f.kind) {
    case CHAOS_BYTE_LOST:
        StandinFault(&f, "byte %u of %u from the device lost", at, of);
        break;
    case CHAOS_BYTE_CORRUPT:
        // StandinLineByte repeats this draw, so the note matches what is applied only while
        // ChaosPick answers alike for the same fault. Adding 1 keeps the xor from being 0, which
        // would change nothing.
        StandinFault(&f, "byte %u of %u from the device garbled (xor 0x%02x)", at, of,
                     (unsigned)(1 + ChaosPick(&f, 0, 255)));
        break;
    case CHAOS_BYTE_DUP:
        StandinFault(&f, "byte %u of %u from the device doubled", at, of);
        break;
    default:
        StandinFault(&f, "bytes from %u of %u from the device held %u ms", at, of, (unsigned)(1 + ChaosPick(&f, 0, 2000)));
        break;
    }
}

int StandinLineByte(uint64_t index, uint8_t *b, uint64_t *heldNs)
{
    *heldNs = 0;
    if (!Line.armed || index != Line.index)
        return 1;
    // Disarmed before it is applied, so that one decision touches one byte.
    Line.armed = false;
    switch (Line.fault.kind) {
    case CHAOS_BYTE_LOST:
        return 0;
    case CHAOS_BYTE_CORRUPT:
        *b ^= (uint8_t)(1 + ChaosPick(&Line.fault, 0, 255));
        return 1;
    case CHAOS_BYTE_DUP:
        return 2;
    default:
        *heldNs = (1 + ChaosPick(&Line.fault, 0, 2000)) * 1000000ull;
        return 1;
    }
}

// Needed when the byte count restarts at 0, or an old index would hit a byte of the new
// connection.
void StandinLineClear(void) { Line.armed = false; }
