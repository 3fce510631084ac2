// The log file, and the formatting half of the user's messages.
#include "core/log.h"
#include "core/paths.h"
#include "core/state.h"
#include "platform/platform.h"

#include <stdio.h>
#include <string.h>

void (*LogTap)(const char *text, size_t length);
void (*ReportRoute)(const char *text);
char LogPath[260];

static PlatFile LogFile; // null: writes are dropped

// Formats into text (LOG_FORMAT_SIZE bytes) and returns the length held.
// A longer result is cut, never overrun, and always terminated: the C99
// vsnprintf returns the length it wanted, not the length it wrote.
PRINTF_FORMAT(2, 0) static size_t FormatText(char *text, const char *format, va_list ap)
{
    int n = vsnprintf(text, LOG_FORMAT_SIZE, format, ap);
    text[LOG_FORMAT_SIZE - 1] = 0;
    if (n < 0) {
        text[0] = 0;
        return 0;
    }
    return (size_t)n < LOG_FORMAT_SIZE ? (size_t)n : LOG_FORMAT_SIZE - 1;
}

static int WriteLog(const char *text, size_t length)
{
    if (LogTap)
        LogTap(text, length);
    uint32_t done = 0;
    if (!LogFile || length == 0 || !PlatWrite(LogFile, text, (uint32_t)length, &done))
        return 0;
    return (int)done;
}

int LogPrintf(const char *format, ...)
{
    char text[LOG_FORMAT_SIZE]; // per call: a modal box may lead to another report
    va_list ap;
    va_start(ap, format);
    size_t length = FormatText(text, format, ap);
    va_end(ap);
    return WriteLog(text, length);
}

int ReportPrintf(const char *format, ...)
{
    char text[LOG_FORMAT_SIZE];
    va_list ap;
    va_start(ap, format);
    size_t length = FormatText(text, format, ap);
    va_end(ap);
    int written = WriteLog(text, length);
    if (ReportRoute)
        ReportRoute(text);
    return written;
}

void CloseLog(void)
{
    PlatClose(LogFile);
    LogFile = nullptr;
    LogPath[0] = 0;
}

// Whether the file at path ends in the middle of a line: the last run of a
// process that was ended while it wrote a line, a power cut. Unknown (a file
// that is not there, or held by another) counts as not.
static bool EndsMidLine(const char *path)
{
    PlatFile f = PlatOpenRead(path);
    uint64_t size = 0;
    char last = '\n';
    uint32_t done = 0;
    if (f && PlatSize(f, &size) && size > 0 && PlatSeek(f, (int64_t)size - 1, PLAT_SEEK_SET))
        PlatRead(f, &last, 1, &done);
    PlatClose(f);
    return done == 1 && last != '\n';
}

// Appends to the log at path from its end, after a line with the date and
// time; a half line left at the end is ended first, so that the date line
// starts a line of its own. The file stays readable by others while it is
// open, never writable.
static int StartLog(const char *path)
{
    const bool midLine = EndsMidLine(path);
    int inUse = 0;
    PlatFile f = PlatOpenAppend(path, &inUse);
    if (!f)
        return inUse ? LOG_IN_USE : LOG_NOT_OPENED;
    PlatSeek(f, 0, PLAT_SEEK_END);
    LogFile = f;
    CopyText(LogPath, sizeof LogPath, path);
    if (midLine)
        LogPrintf("\n");
    LogDateLine();
    return LOG_OPENED;
}

void LogDateLine(void)
{
    PlatTime t;
    PlatLocalTime(&t);
    LogPrintf("%u-%u-%u %u:%02u:%02u\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// When the shared log cannot be had, the log of this process goes beside
// it: the first of upgrade-2.log ... upgrade-99.log that another process
// does not hold. folderLength: the length of the shared log's folder.
static void StartOwnLog(const char *sharedLog, size_t folderLength)
{
    char path[sizeof LogPath];
    for (int i = 2; i <= 99; i++) {
        snprintf(path, sizeof path, "%.*s\\upgrade-%d.log", (int)folderLength, sharedLog, i);
        if (StartLog(path) != LOG_IN_USE)
            return; // opened, or refused for a reason the next name would meet too
    }
}

// The log lives in "<ALLUSERSPROFILE>\Tavirelo\upgrade.log".
size_t SharedLogPath(char path[SHARED_LOG_PATH_SIZE])
{
    static const char folderName[] = "\\Tavirelo";
    static const char fileName[] = "\\upgrade.log";
    enum { PROFILE_MAX = SHARED_LOG_PATH_SIZE - 1 - (sizeof folderName - 1) - (sizeof fileName - 1) };

    // Unset, empty or too long for the log path: no log at all. Falling back
    // to "\Tavirelo" would write at the root of whatever drive is current.
    uint32_t n = PlatGetEnv("ALLUSERSPROFILE", path, SHARED_LOG_PATH_SIZE);
    if (n == 0 || n > PROFILE_MAX) {
        path[0] = 0;
        return 0;
    }
    memcpy(path + n, folderName, sizeof folderName);
    if (!PlatExists(path))
        PlatCreateFolder(path); // a failure shows as the open failing
    const size_t folderLength = n + sizeof folderName - 1;
    memcpy(path + folderLength, fileName, sizeof fileName);
    return folderLength;
}

// Older versions kept the log beside the program; such a log is moved over
// once, or dropped when the shared one already exists.
int OpenLog(const char *programPath)
{
    enum { PATH_SIZE = SHARED_LOG_PATH_SIZE };

    CloseLog();
    char newLog[PATH_SIZE];
    const size_t folderLength = SharedLogPath(newLog);
    if (folderLength == 0)
        return LOG_NO_FOLDER;

    // Without the program's own path the "old log" would be one in the
    // current directory, which is not ours to move or delete.
    if (programPath && programPath[0]) {
        char oldLog[PATH_SIZE];
        PathBesideProgram(programPath, "upgrade.log", oldLog);
        // A program started from the log folder itself sees its live log as
        // the old one: leave it alone.
        if (!PlatSameFile(oldLog, newLog)) {
            if (!PlatExists(newLog))
                PlatMove(oldLog, newLog);
            else
                PlatDelete(oldLog);
        }
    }

    const int opened = StartLog(newLog);
    if (opened == LOG_IN_USE || opened == LOG_NOT_OPENED)
        StartOwnLog(newLog, folderLength);
    return opened;
}

int OpenLogAt(const char *path)
{
    CloseLog();
    return StartLog(path);
}
