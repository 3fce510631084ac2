// The link stand-ins' settings file and transcript. The stand-ins do not all
// live beside the program (the Bluetooth LE ones go into the system folder),
// so the file is looked for beside the program, not beside the DLL.
#include "sim/links_start.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static FILE *Transcript;
static const char *Name = "";

uint64_t LinksNowNs(void)
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    uint64_t t = (uint64_t)c.QuadPart, f = (uint64_t)frequency.QuadPart;
    return t / f * 1000000000ull + t % f * 1000000000ull / f;
}

void LinksNote(const char *format, ...)
{
    if (!Transcript)
        return;
    DWORD saved = GetLastError();
    uint64_t t = LinksNowNs();
    fprintf(Transcript, "%8u.%03u %s ", (unsigned)(t / 1000000ull), (unsigned)(t / 1000ull % 1000ull), Name);
    va_list ap;
    va_start(ap, format);
    vfprintf(Transcript, format, ap);
    va_end(ap);
    fflush(Transcript);
    SetLastError(saved);
}

void LinksNoteBytes(const char *mark, const uint8_t *bytes, size_t n)
{
    if (!Transcript)
        return;
    DWORD saved = GetLastError();
    LinksNote("%s", mark);
    for (size_t i = 0; i < n; i++)
        fprintf(Transcript, " %02x", bytes[i]);
    fputc('\n', Transcript);
    fflush(Transcript);
    SetLastError(saved);
}

// The settings file's path into path[SIM_PATH_SIZE]: "" for none. false
// when the variable is too long to be a usable path.
static bool SettingsPath(char *path)
{
    DWORD n = GetEnvironmentVariableA("PLINSOR_LINKS_CONFIG", path, SIM_PATH_SIZE);
    if (n >= SIM_PATH_SIZE) {
        path[0] = 0; // refused rather than cut
        return false;
    }
    if (n > 0)
        return true;
    n = GetModuleFileNameA(nullptr, path, SIM_PATH_SIZE);
    char *slash = n > 0 && n < SIM_PATH_SIZE ? (path[n] = 0, strrchr(path, '\\')) : nullptr;
    static const char file[] = "links-sim.cfg";
    if (slash && (size_t)(slash + 1 - path) + sizeof file <= SIM_PATH_SIZE) {
        memcpy(slash + 1, file, sizeof file);
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
            return true;
    }
    path[0] = 0;
    return true;
}

bool LinksStart(const char *dllName, LinksSettings *s)
{
    DWORD saved = GetLastError();
    Name = dllName;
    LinksDefaults(s);
    char path[SIM_PATH_SIZE];
    char error[300] = "";
    bool ok = SettingsPath(path);
    if (!ok)
        snprintf(error, sizeof error, "PLINSOR_LINKS_CONFIG is longer than %u characters", SIM_PATH_SIZE - 1);
    else if (path[0] && !LinksReadSettings(path, s, error, sizeof error))
        ok = false;
    if (!ok) {
        // Nothing of a broken file applies but its transcript, so that the
        // reason can be read there.
        char transcript[SIM_PATH_SIZE];
        memcpy(transcript, s->transcript, sizeof transcript);
        LinksDefaults(s);
        memcpy(s->transcript, transcript, sizeof transcript);
    }
    if (!s->blockTimeSet)
        s->device.blockWriteMs = s->timing ? 10 : 0; // a block's flash programming time
    if (s->transcript[0])
        Transcript = fopen(s->transcript, "a");
    if (ok) {
        LinksNote("settings %s\n", path[0] ? path : "(defaults)");
    } else {
        LinksNote("settings %s: %s\n", path, error);
        fprintf(stderr, "%s.dll (simulated): settings %s: %s\n", dllName, path, error);
    }
    SetLastError(saved);
    return ok;
}

void LinksStop(void)
{
    if (Transcript)
        fclose(Transcript);
    Transcript = nullptr;
}
