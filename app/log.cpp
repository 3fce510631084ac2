// The log file and the routing of user messages.
#include "app/log.h"
#include "app/args.h"
#include "app/controls.h"
#include "app/state.h"
#include "platform/platform.h"

#include <stdio.h>
#include <string.h>

void (*LogTap)(const char *text, size_t length);
char LogPath[260];

static PlatFile LogFile; // null: writes are dropped

enum { VALUE_SIZE = 128 }; // a routed value: at most 127 characters of the text

static const char SuccessText[] = "Firmware updated successfully.\n";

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

// At most 127 characters of src; white space (codes 1 to 32) dropped at both
// ends and each inner run made one blank. Bytes of 128 and up are ordinary.
static void FoldWhiteSpace(char *value, const char *src)
{
    size_t n = 0;
    int gap = 0;
    for (size_t i = 0; i < VALUE_SIZE - 1 && src[i]; i++) {
        unsigned char c = (unsigned char)src[i];
        if (c <= 32) {
            gap = n > 0;
            continue;
        }
        if (gap)
            value[n++] = ' ';
        gap = 0;
        value[n++] = (char)c;
    }
    value[n] = 0;
}

// A text beginning with a label's caption goes to the edit field that follows
// the label in the table. 1 when a field was filled.
static int RouteToField(const char *text)
{
    for (const ControlRow *row = ControlTable; row->id != 0; row++) {
        if (strcmp(row->className, "STATIC") != 0)
            continue;
        size_t captionLength = strlen(row->text);
        if (strncmp(text, row->text, captionLength) != 0)
            continue;
        const ControlRow *next = row + 1;
        if (next->id != 0 && strcmp(next->className, "EDIT") == 0) {
            char value[VALUE_SIZE];
            FoldWhiteSpace(value, text + captionLength);
            PlatSetFieldText(next->id, value);
            return 1;
        }
        if (next->id == 0)
            break;
        row = next; // the search goes on after the control the label names
    }
    return 0;
}

int ReportPrintf(const char *format, ...)
{
    char text[LOG_FORMAT_SIZE];
    va_list ap;
    va_start(ap, format);
    size_t length = FormatText(text, format, ap);
    va_end(ap);
    int written = WriteLog(text, length);

    PlatCloseSearchNotice();
    if (text[0] == '!') {
        if (RunFlags & RUN_ACTIVE)
            ClearResults();
        PlatMessageBox(text + 1, "Error", PLAT_MB_OK | PLAT_MB_ICONERROR);
        return written;
    }
    if (RouteToField(text))
        return written;
    if (strcmp(text, SuccessText) == 0) {
        RunFlags |= RUN_SUCCEEDED; // the main loop shows its own box at the end of the run
        return written;
    }
    PlatMessageBox(text, "Info", PLAT_MB_OK | PLAT_MB_ICONINFORMATION);
    return written;
}

void CloseLog(void)
{
    PlatClose(LogFile);
    LogFile = nullptr;
    LogPath[0] = 0;
}

// The log lives in "<ALLUSERSPROFILE>\Tavirelo\upgrade.log". Older versions
// kept it beside the program; such a log is moved over once, or dropped when
// the shared one already exists.
void OpenLog(const char *programPath)
{
    static const char folderName[] = "\\Tavirelo";
    static const char fileName[] = "\\upgrade.log";
    enum { PATH_SIZE = 256, PROFILE_MAX = PATH_SIZE - 1 - (sizeof folderName - 1) - (sizeof fileName - 1) };

    CloseLog();
    // Unset, empty or too long for the log path: no log at all. Falling back
    // to "\Tavirelo" would write at the root of whatever drive is current.
    char folder[PATH_SIZE];
    uint32_t n = PlatGetEnv("ALLUSERSPROFILE", folder, sizeof folder);
    if (n == 0 || n > PROFILE_MAX)
        return;
    memcpy(folder + n, folderName, sizeof folderName);
    if (!PlatExists(folder))
        PlatCreateFolder(folder); // a failure shows as the open failing below

    char newLog[PATH_SIZE];
    memcpy(newLog, folder, n + sizeof folderName - 1);
    memcpy(newLog + n + sizeof folderName - 1, fileName, sizeof fileName);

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

    PlatFile f = PlatOpenAppend(newLog);
    if (!f)
        return;
    PlatSeek(f, 0, PLAT_SEEK_END);
    LogFile = f;
    CopyText(LogPath, sizeof LogPath, newLog);

    PlatTime t;
    PlatLocalTime(&t);
    LogPrintf("%u-%u-%u %u:%02u:%02u\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
}
