// The OS seam for the native tests. Files are real files ("\" reads as "/"),
// and one read-only file can be served from memory for the fuzzers.
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Carries the platform calls out with POSIX ones, and lets one memory block stand in for a
// read-only disk file. Functions that take a path first rewrite it through ToHostPath into a local
// buffer. PlatOpenRead returns either an encoded descriptor or a pointer into Opens, so the calls
// that take a handle ask IsMemory before they decode it with ToFd. Served and Opens are shared by
// all opens of the memory file, and PlatServeFromMemory resets both.
static void ToHostPath(const char *path, char *out, size_t size)
{
    size_t i = 0;
    // Stops one short of size to keep room for the terminator: 1023 characters at most for the
    // 1024-byte buffers used here.
    for (; path[i] && i + 1 < size; i++)
        out[i] = path[i] == '\\' ? '/' : path[i];
    out[i] = 0;
}

// Descriptor 0 is valid but a null handle means no file, so the handle is the descriptor plus one:
// 0 becomes 1, and -1 becomes null. ToFd undoes this.
static PlatFile FromFd(int fd) { return fd < 0 ? nullptr : (PlatFile)(intptr_t)(fd + 1); }
static int ToFd(PlatFile f) { return (int)(intptr_t)f - 1; }

// The file served from memory, and its opens. A handle of the served file
// points into Opens; a closed one stays unused there, so reading it fails as
// reading a closed descriptor does.
static PlatMemoryFile Served; // path null: nothing served
struct MemoryOpen {
    bool open;
    uint64_t at;        // position
    uint32_t readsLeft; // before every read fails; PLAT_READS_UNLIMITED never counts down
};
enum { MEMORY_OPENS = 8 };
static MemoryOpen Opens[MEMORY_OPENS];

// Compares addresses as integers, because a disk handle is a small number and not a real pointer.
// Null falls outside the range too.
static bool IsMemory(PlatFile f)
{
    const uintptr_t p = (uintptr_t)f;
    return p >= (uintptr_t)&Opens[0] && p < (uintptr_t)&Opens[MEMORY_OPENS];
}

// The open behind a handle of the served file; null once it was closed.
static MemoryOpen *OpenOf(PlatFile f)
{
    MemoryOpen *m = (MemoryOpen *)f;
    return m->open ? m : nullptr;
}

static bool IsServed(const char *path) { return Served.path && strcmp(path, Served.path) == 0; }

unsigned PlatServeFromMemory(const PlatMemoryFile *file)
{
    unsigned open = 0;
    for (MemoryOpen &m : Opens) {
        open += m.open;
        m.open = false;
    }
    // Copies the struct only; path and data still point to the caller's memory.
    Served = file ? *file : PlatMemoryFile{};
    return open;
}

static PlatFile OpenServed(void)
{
    for (MemoryOpen &m : Opens) {
        if (m.open)
            continue;
        m.open = true;
        m.at = 0;
        // Each open gets the full number of reads, whatever earlier opens used up.
        m.readsLeft = Served.readsThatSucceed;
        return &m;
    }
    return nullptr; // as out of handles
}

PlatFile PlatOpenRead(const char *path)
{
    // Must come before the conversion, since the served path is matched as the program wrote it.
    if (IsServed(path))
        return OpenServed();
    char p[1024];
    ToHostPath(path, p, sizeof p);
    struct stat st;
    // POSIX would open a folder for reading, so folders are turned away here.
    if (stat(p, &st) != 0 || S_ISDIR(st.st_mode))
        return nullptr;
    // Without O_NONBLOCK, opening a pipe that has no writer would hang before the caller could ask
    // PlatIsDisk.
    return FromFd(open(p, O_RDONLY | O_NONBLOCK));
}

PlatFile PlatOpenAppend(const char *path, int *inUse)
{
    if (inUse)
        *inUse = 0; // no share modes here: nobody else keeps a file from us
    char p[1024];
    ToHostPath(path, p, sizeof p);
    // Existing content is kept, but the position starts at 0: the caller must seek to the end
    // before it appends.
    return FromFd(open(p, O_WRONLY | O_CREAT, 0644));
}

int PlatRead(PlatFile f, void *buf, uint32_t n, uint32_t *done)
{
    *done = 0;
    if (!f)
        return 0;
    if (IsMemory(f)) {
        MemoryOpen *m = OpenOf(f);
        if (!m || m->readsLeft == 0)
            return 0;
        // A read at the end of the data succeeds with 0 bytes and still uses up one of the reads.
        if (m->readsLeft != PLAT_READS_UNLIMITED)
            m->readsLeft--;
        // A seek may have gone past the end, where the unsigned subtraction would wrap. With size
        // 100, at 90 and n 32, left and take are 10; the next read takes 0.
        const uint64_t left = m->at < Served.size ? Served.size - m->at : 0;
        const uint32_t take = left < n ? (uint32_t)left : n;
        if (take)
            memcpy(buf, (const uint8_t *)Served.data + m->at, take);
        m->at += take;
        *done = take;
        return 1;
    }
    ssize_t r = read(ToFd(f), buf, n);
    if (r < 0)
        return 0;
    *done = (uint32_t)r;
    return 1;
}

int PlatWrite(PlatFile f, const void *buf, uint32_t n, uint32_t *done)
{
    *done = 0;
    if (!f || IsMemory(f)) // the served file is read-only
        return 0;
    ssize_t r = write(ToFd(f), buf, n);
    // A short write still returns 1, so callers must compare *done with n.
    if (r < 0)
        return 0;
    *done = (uint32_t)r;
    return 1;
}

int PlatSeek(PlatFile f, int64_t offset, int whence)
{
    if (IsMemory(f)) {
        MemoryOpen *m = OpenOf(f);
        if (!m)
            return 0;
        // As lseek: any position at or beyond the start, none before it.
        const int64_t base = whence == PLAT_SEEK_END ? (int64_t)Served.size : 0;
        // The second test keeps base + offset from overflowing. With size 100 and PLAT_SEEK_END,
        // offset -100 gives position 0 and -101 is refused.
        if (offset < -base || offset > INT64_MAX - base)
            return 0;
        m->at = (uint64_t)(base + offset);
        return 1;
    }
    return f && lseek(ToFd(f), (off_t)offset, whence == PLAT_SEEK_END ? SEEK_END : SEEK_SET) >= 0;
}

int PlatSize(PlatFile f, uint64_t *size)
{
    if (IsMemory(f)) {
        if (!OpenOf(f))
            return 0;
        *size = Served.size;
        return 1;
    }
    struct stat st;
    if (!f || fstat(ToFd(f), &st) != 0)
        return 0;
    *size = (uint64_t)st.st_size;
    return 1;
}

int PlatIsDisk(PlatFile f)
{
    if (IsMemory(f))
        return OpenOf(f) != nullptr;
    struct stat st;
    return f && fstat(ToFd(f), &st) == 0 && S_ISREG(st.st_mode);
}

void PlatClose(PlatFile f)
{
    if (IsMemory(f)) {
        if (MemoryOpen *m = OpenOf(f))
            m->open = false;
        // Must not fall through: ToFd would make a meaningless descriptor number of the pointer.
        return;
    }
    if (f)
        close(ToFd(f));
}

int PlatMove(const char *from, const char *to)
{
    char a[1024], b[1024];
    ToHostPath(from, a, sizeof a);
    ToHostPath(to, b, sizeof b);
    struct stat st;
    if (stat(b, &st) == 0) // MoveFileA does not replace
        return 0;
    // rename would replace an existing target, hence the stat before it.
    return rename(a, b) == 0;
}

int PlatDelete(const char *path)
{
    char p[1024];
    ToHostPath(path, p, sizeof p);
    return unlink(p) == 0;
}

int PlatExists(const char *path)
{
    if (IsServed(path))
        return 1;
    char p[1024];
    ToHostPath(path, p, sizeof p);
    struct stat st;
    return stat(p, &st) == 0;
}

int PlatCreateFolder(const char *path)
{
    char p[1024];
    ToHostPath(path, p, sizeof p);
    return mkdir(p, 0755) == 0;
}

int PlatSameFile(const char *a, const char *b)
{
    char pa[1024], pb[1024];
    ToHostPath(a, pa, sizeof pa);
    ToHostPath(b, pb, sizeof pb);
    struct stat sa, sb;
    if (stat(pa, &sa) != 0 || stat(pb, &sb) != 0)
        return 0;
    // An inode number is unique only within its device, so both must match. stat follows symbolic
    // links, so a link and its target are one file.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint32_t PlatCurrentDir(char *buf, uint32_t size)
{
    if (!getcwd(buf, size))
        return 0;
    return (uint32_t)strlen(buf);
}

uint32_t PlatGetEnv(const char *name, char *buf, uint32_t size)
{
    const char *v = getenv(name);
    if (!v)
        return 0;
    size_t n = strlen(v);
    // For the value "abc", size 3 returns 4 and leaves buf alone; size 4 copies it and returns 3.
    // An empty value returns 0, just like an unset one.
    if (n + 1 > size)
        return (uint32_t)(n + 1);
    memcpy(buf, v, n + 1);
    return (uint32_t)n;
}

void PlatLocalTime(PlatTime *t)
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    t->year = (unsigned)tm.tm_year + 1900;
    t->month = (unsigned)tm.tm_mon + 1;
    t->day = (unsigned)tm.tm_mday;
    t->hour = (unsigned)tm.tm_hour;
    t->minute = (unsigned)tm.tm_min;
    t->second = (unsigned)tm.tm_sec;
}

uint32_t PlatTickCount(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; take differences
    // in uint32_t.
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void PlatSleep(uint32_t ms)
{
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps only
    // the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
