// The OS seam for the native tests. Files are real files ("\" reads as "/").
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void ToHostPath(const char *path, char *out, size_t size)
{
    size_t i = 0;
    for (; path[i] && i + 1 < size; i++)
        out[i] = path[i] == '\\' ? '/' : path[i];
    out[i] = 0;
}

static PlatFile FromFd(int fd) { return fd < 0 ? nullptr : (PlatFile)(intptr_t)(fd + 1); }
static int ToFd(PlatFile f) { return (int)(intptr_t)f - 1; }

PlatFile PlatOpenRead(const char *path)
{
    char p[1024];
    ToHostPath(path, p, sizeof p);
    struct stat st;
    if (stat(p, &st) != 0 || S_ISDIR(st.st_mode))
        return nullptr;
    return FromFd(open(p, O_RDONLY | O_NONBLOCK));
}

PlatFile PlatOpenAppend(const char *path, int *inUse)
{
    if (inUse)
        *inUse = 0; // no share modes here: nobody else keeps a file from us
    char p[1024];
    ToHostPath(path, p, sizeof p);
    return FromFd(open(p, O_WRONLY | O_CREAT, 0644));
}

int PlatRead(PlatFile f, void *buf, uint32_t n, uint32_t *done)
{
    *done = 0;
    if (!f)
        return 0;
    ssize_t r = read(ToFd(f), buf, n);
    if (r < 0)
        return 0;
    *done = (uint32_t)r;
    return 1;
}

int PlatWrite(PlatFile f, const void *buf, uint32_t n, uint32_t *done)
{
    *done = 0;
    if (!f)
        return 0;
    ssize_t r = write(ToFd(f), buf, n);
    if (r < 0)
        return 0;
    *done = (uint32_t)r;
    return 1;
}

int PlatSeek(PlatFile f, int64_t offset, int whence)
{
    return f && lseek(ToFd(f), (off_t)offset, whence == PLAT_SEEK_END ? SEEK_END : SEEK_SET) >= 0;
}

int PlatSize(PlatFile f, uint64_t *size)
{
    struct stat st;
    if (!f || fstat(ToFd(f), &st) != 0)
        return 0;
    *size = (uint64_t)st.st_size;
    return 1;
}

int PlatIsDisk(PlatFile f)
{
    struct stat st;
    return f && fstat(ToFd(f), &st) == 0 && S_ISREG(st.st_mode);
}

void PlatClose(PlatFile f)
{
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
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void PlatSleep(uint32_t ms)
{
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
