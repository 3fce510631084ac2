// The OS services that the portable core needs, as a handful of plain
// functions. platform/win32.cpp implements them for the program (and for the
// tests under Wine); platform/posix.cpp for the native tests. Paths are the
// program's own 8-bit texts with "\" separators; the POSIX side reads "\" as "/".
#pragma once
#include <stddef.h>
#include <stdint.h>

// ---- files ---------------------------------------------------------------
typedef void *PlatFile; // null = no file

PlatFile PlatOpenRead(const char *path);   // existing file, others may read too
// Create or keep, write access, others may read. When it fails and inUse is
// given, *inUse says whether another process holding the file was the reason.
PlatFile PlatOpenAppend(const char *path, int *inUse = nullptr);
// 1 on success with *done bytes moved, 0 on failure.
int PlatRead(PlatFile f, void *buf, uint32_t n, uint32_t *done);
int PlatWrite(PlatFile f, const void *buf, uint32_t n, uint32_t *done);
enum { PLAT_SEEK_SET = 0, PLAT_SEEK_END = 2 };
int PlatSeek(PlatFile f, int64_t offset, int whence); // 1 on success
int PlatSize(PlatFile f, uint64_t *size);             // full 64-bit size; 1 on success
int PlatIsDisk(PlatFile f);                           // a regular file, not a pipe or device
void PlatClose(PlatFile f);
int PlatMove(const char *from, const char *to); // 1 on success
int PlatDelete(const char *path);
int PlatExists(const char *path);       // its attributes can be read (file or folder)
int PlatCreateFolder(const char *path); // 1 on success
int PlatSameFile(const char *a, const char *b); // both exist and are one file
// Current directory into buf; returns its length, or 0 when it does not fit or fails.
uint32_t PlatCurrentDir(char *buf, uint32_t size);

// ---- native tests and fuzzers only (platform/posix.cpp) ------------------
// One read-only file served from memory: while it is served, PlatOpenRead of
// exactly `path` (the text as the program passes it, before "\" becomes "/")
// opens `data` instead of the disk, and PlatExists says it is there. Each
// open has its own position (eight at most at once, as if out of handles
// beyond them); it seeks, sizes and counts as a disk file. The
// first `readsThatSucceed` reads of each open succeed and every later one
// fails, as a file going bad would. Nothing is copied: the path and the data
// must stay alive while served. The Windows platform has no such thing.
// Serving another file (or null) closes the earlier one's opens and returns
// how many of them were still open: a leak check for the caller.
enum : uint32_t { PLAT_READS_UNLIMITED = 0xFFFFFFFFu };
struct PlatMemoryFile {
    const char *path;
    const void *data;
    size_t size;
    uint32_t readsThatSucceed;
};
unsigned PlatServeFromMemory(const PlatMemoryFile *file); // null: serve nothing

// ---- process -------------------------------------------------------------
// GetEnvironmentVariableA's contract: the length without the terminator when
// it fits, the size needed (with terminator) when it doesn't, 0 when unset.
uint32_t PlatGetEnv(const char *name, char *buf, uint32_t size);
struct PlatTime {
    unsigned year, month, day, hour, minute, second;
};
void PlatLocalTime(PlatTime *t);
uint32_t PlatTickCount(void); // milliseconds, wraps at 2^32
void PlatSleep(uint32_t ms);
