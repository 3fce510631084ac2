// The start shared by the link stand-in DLLs (Windows): finding and reading
// the one settings file, and the transcript they all write to.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "sim/links_config.h"

// Reads the settings once per DLL: the file named by PLINSOR_LINKS_CONFIG,
// else links-sim.cfg beside the program when it exists, else the defaults.
// Opens the transcript for appending. true: the settings can be used.
// false: the reason is on stderr and in the transcript, *s holds the
// defaults (with the file's transcript), and the stand-in is to fail every
// call the way the platform does when nothing works. dllName marks this
// DLL's transcript lines ("ws2_32").
bool LinksStart(const char *dllName, LinksSettings *s);

// Nanoseconds of the performance counter: one clock for every stand-in in
// the process, so that their transcript lines can be put side by side.
uint64_t LinksNowNs(void);

// One transcript line: "   1234.567 ws2_32 " (milliseconds of LinksNowNs),
// then the text. Nothing when there is no transcript. Keeps the thread's
// last error, so that a note never changes what the caller sees.
void LinksNote(const char *format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
// A line of bytes in hex after mark (">" loader to device, "<" back).
void LinksNoteBytes(const char *mark, const uint8_t *bytes, size_t n);
// Closes the transcript (at DLL detach).
void LinksStop(void);
