// The log file and the user's messages. LogPrintf appends to the log only;
// ReportPrintf also reaches the user: the text goes to ReportRoute, which
// chooses the effect by its form ("!..." an error box, a result caption its
// field, the exact success text the success mark, anything else a box).
// Outside text (paths, device texts, the command line) is only ever passed
// as an argument of "%s", never as the format.
#pragma once
#include <stdarg.h>
#include <stddef.h>

#if defined(__MINGW32__)
#include <stdio.h> // __MINGW_PRINTF_FORMAT: the printf flavour the build uses
#define PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

enum { LOG_FORMAT_SIZE = 1024 }; // every text the loader composes fits; longer ones are cut

// How opening a log went: open, no shared log folder (ALLUSERSPROFILE unset
// or too long), the file held by another process, or refused otherwise.
// Without a log every write is dropped.
enum { LOG_OPENED = 0, LOG_NO_FOLDER = 1, LOG_IN_USE = 2, LOG_NOT_OPENED = 3 };
// The shared log's path, "<ALLUSERSPROFILE>\Tavirelo\upgrade.log", with
// its folder made when missing; the length of that folder, or 0 (and "")
// when there is no shared log folder (ALLUSERSPROFILE unset, empty or too
// long).
enum { SHARED_LOG_PATH_SIZE = 256 };
size_t SharedLogPath(char path[SHARED_LOG_PATH_SIZE]);
// The shared log, which every loader on the machine appends to.
int OpenLog(const char *programPath);
// A log of the caller's choosing instead (several loaders at once).
int OpenLogAt(const char *path);
void CloseLog(void);
// The line with the local date and time that opening a log writes first
// ("2025-11-12 9:05:07"); the console loader starts each further try so.
void LogDateLine(void);
int LogPrintf(const char *format, ...) PRINTF_FORMAT(1, 2);
int ReportPrintf(const char *format, ...) PRINTF_FORMAT(1, 2);

// Where a reported text goes once it is logged: the top layer's routing to
// the seat (app/report.cpp); while null the text only goes to the log.
extern void (*ReportRoute)(const char *text);

// Tests: every text written to the log is also handed here when set, whether
// or not a log file is open.
extern void (*LogTap)(const char *text, size_t length);

// Full path of the open log, empty when none (tests and the help page).
extern char LogPath[260];
