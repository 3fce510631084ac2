// What every stand-in DLL shares (Windows): the clock, the lock, the
// transcript, finding the settings file, the received image written out,
// the device's memory file, the faults from a seed written to the
// transcript, and the timed queue of bytes on their way to the loader.
// Each DLL links its own copy, so each has its own of all of these.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h> // __MINGW_PRINTF_FORMAT

#include "sim/chaos.h"
#include "sim/device.h"

// ---- the clock and the transcript -------------------------------------------------

// Nanoseconds of the performance counter: one clock for every stand-in in the
// process, so that their transcript lines can be put side by side.
uint64_t StandinNowNs(void);
static inline uint32_t StandinMs(uint64_t ns) { return (uint32_t)(ns / 1000000ull); }

// Names this DLL's lines: "   1234.567 ws2_32 text" with lineName "ws2_32",
// "   1234.567 text" with lineName "" (FTD2XX.dll's own lines). The fault
// lines always carry faultName ("   1234.567 FTD2XX chaos FT_Write#37 ...").
// Times count from the first call when fromStart, else on StandinNowNs.
void StandinName(const char *lineName, const char *faultName, bool fromStart);
// The transcript, written over (append false) or appended to. Closed by
// StandinStop (at DLL detach).
void StandinOpenTranscript(const char *path, bool append);
void StandinStop(void);
// One transcript line, the format's own line end included. Nothing when
// there is no transcript. Keeps the thread's last error, so that a note
// never changes what the caller sees.
void StandinNote(const char *format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
// A line of bytes in hex after mark (">" loader to device, "<" back).
void StandinNoteBytes(const char *mark, const uint8_t *bytes, size_t n);

// ---- the lock -----------------------------------------------------------------------

// One lock per DLL around all of its state: made at process attach, gone at
// detach.
void StandinLockInit(void);
void StandinLockDelete(void);
void StandinLock(void);
void StandinUnlock(void);

// ---- the settings file --------------------------------------------------------------

// The settings file's path into path[MAX_PATH]: the one the environment
// variable names, else file in the folder of module (null: the program)
// when it exists, else "". false when the variable is too long to be a
// usable path (path is "" then).
bool StandinSettingsPath(const char *variable, HMODULE module, const char *file, char *path);
// Says why the settings cannot be used: on stderr and in the transcript.
void StandinSettingsRefused(const char *dll, const char *path, const char *error);

// ---- what the device took and what it keeps -----------------------------------------

// The image the device has received since it was started, into path (none
// when path is "").
void StandinWriteImage(const char *path);

// Starts the device for an open or connect. Without a memory file (path ""),
// a fresh device (SimReset). With one, the device on the memory it holds,
// or on a factory-new one when the file does not exist yet; a file that
// cannot be read is noted and answers false (the open is to fail).
bool StandinDeviceStart(const SimConfig *config, const char *memoryPath);
// Writes the device's memory to its file, when it has one: at every change
// of the memory (SimOnMemoryChange), as a flash keeps each block as it is
// programmed, so that a process killed at any instant leaves the device as
// it was; and at each close and at DLL detach while the device is in use.
void StandinDeviceSave(void);
// Loader to device (SimFromHost), with the kill points that fall among the
// bytes: a block's bytes up to the point, then the stop; a command answered.
// nowMs on the clock the stand-in gives the device.
void StandinToDevice(const void *bytes, size_t n, uint32_t nowMs);

// ---- kill points ----------------------------------------------------------------------

// Where the stand-in is, for the kill point of the settings (sim/chaos.h,
// kill_point): at the start of a call (or an event of its own thread), as
// the link has opened (the device started), at the close of the link. The
// point reached: noted with the device's memory, then the caller is held for
// good, the lock kept, until the process is ended from outside.
enum { STANDIN_AT_CALL, STANDIN_AT_OPENED, STANDIN_AT_CLOSE };
void StandinKillCheck(int where, uint32_t nowMs);

// ---- faults from a seed -------------------------------------------------------------

// The settings in use (chaos off until StandinChaosSet), the device's own
// faults among them (SimSetChaos), each noted in the transcript.
void StandinChaosSet(const ChaosSettings *s);
const ChaosSettings *StandinChaos(void);
// The decision at site's nth opportunity among kinds (CHAOS_BIT mask).
bool StandinDecide(const char *site, uint32_t n, uint32_t kinds, ChaosFault *f);
// The fault's transcript line: "<time> <faultName> chaos <id> <kind> <detail>".
void StandinFault(const ChaosFault *f, const char *detail, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)));

// Faults of the line from the device to the loader (byte_lost,
// byte_corrupt, byte_dup, byte_held), one at most per host frame: as a frame
// goes to the device, decided at site "line", n = frames written so far,
// for one byte of the reply bytes it brought, from..to in the count of bytes
// the device has sent. StandinLineByte then applies it to each byte as it
// leaves the device.
void StandinLineDecide(uint32_t frames, uint32_t kinds, uint64_t from, uint64_t to);
// Byte index of the device's stream: 0 (lost), 1 or 2 (doubled) copies of
// *b (which may be changed) to go on the line, *heldNs later than it would.
int StandinLineByte(uint64_t index, uint8_t *b, uint64_t *heldNs);
void StandinLineClear(void); // a new connection: nothing armed

// One value of a list, by the fault's first draw.
template <typename T, size_t N> static inline T StandinPick(const ChaosFault *f, const T (&list)[N])
{
    return list[ChaosPick(f, 0, (uint32_t)N)];
}

// ---- the timed queue ----------------------------------------------------------------

// Bytes on their way to the loader, each with the time it has arrived;
// times only grow along the queue, so what has arrived is always a prefix.
template <uint32_t N> struct StandinQueue {
    uint8_t data[N];
    uint64_t at[N];
    uint32_t head, count;

    void Clear(void) { head = count = 0; }
    uint32_t Room(void) const { return N - count; }
    bool Push(uint8_t b, uint64_t when)
    {
        if (count == N)
            return false;
        uint32_t i = (head + count++) % N;
        data[i] = b;
        at[i] = when;
        return true;
    }
    uint64_t FirstAt(void) const { return at[head]; }
    uint8_t First(void) const { return data[head]; }
    uint8_t Pop(void)
    {
        uint8_t b = data[head];
        head = (head + 1) % N;
        count--;
        return b;
    }
    // How many have arrived by now.
    uint32_t Arrived(uint64_t now) const
    {
        uint32_t n = 0;
        while (n < count && at[(head + n) % N] <= now)
            n++;
        return n;
    }
};
