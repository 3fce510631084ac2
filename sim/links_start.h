// The start shared by the link stand-in DLLs (Windows): finding and reading
// the one settings file; the transcript and the rest are the stand-ins'
// shared side (sim/standin.h).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "sim/links_config.h"
#include "sim/standin.h"

// Reads the settings once per DLL: the file named by PLINSOR_LINKS_CONFIG,
// else links-sim.cfg beside the program when it exists, else the defaults.
// Opens the transcript for appending. true: the settings can be used.
// false: the reason is on stderr and in the transcript, *s holds the
// defaults (with the file's transcript), and the stand-in is to fail every
// call the way the platform does when nothing works. dllName marks this
// DLL's transcript lines ("ws2_32").
bool LinksStart(const char *dllName, LinksSettings *s);
