// The running side shared by the Bluetooth LE stand-ins: settings lookup,
// the transcript, the clock, and the names derived from the device list.
#include "sim/ble_sim.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static BleSimSettings Settings;
static bool Started, Bad;
static const char *DllName = "";
static HANDLE Transcript = INVALID_HANDLE_VALUE;
static LARGE_INTEGER Frequency, StartCount;

static void StartClock(void)
{
    // The process's creation time is the zero of every DLL's clock, so that
    // the lines of the three stand-ins in the transcript can be compared.
    QueryPerformanceFrequency(&Frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    FILETIME created, exited, kernel, user, wall;
    GetSystemTimeAsFileTime(&wall);
    uint64_t sinceNs100 = 0;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        uint64_t c = (uint64_t)created.dwHighDateTime << 32 | created.dwLowDateTime;
        uint64_t w = (uint64_t)wall.dwHighDateTime << 32 | wall.dwLowDateTime;
        if (w > c)
            sinceNs100 = w - c;
    }
    StartCount.QuadPart = now.QuadPart - (LONGLONG)(sinceNs100 * (uint64_t)Frequency.QuadPart / 10000000ull);
}

uint32_t BleSimMs(void)
{
    if (!Frequency.QuadPart)
        StartClock();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (uint32_t)((uint64_t)(now.QuadPart - StartCount.QuadPart) * 1000ull / (uint64_t)Frequency.QuadPart);
}

static void WriteLine(const char *text, size_t n)
{
    if (Transcript == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(Transcript, text, (DWORD)n, &written, nullptr); // one append per line, whole
}

static void NoteV(const char *format, va_list ap)
{
    if (Transcript == INVALID_HANDLE_VALUE)
        return;
    char line[2048];
    uint32_t t = BleSimMs();
    int n = snprintf(line, sizeof line, "%8u.%03u %s: ", (unsigned)(t / 1000), (unsigned)(t % 1000), DllName);
    int m = vsnprintf(line + n, sizeof line - (size_t)n - 1, format, ap);
    size_t length = (size_t)n + (m < 0 ? 0 : (size_t)m < sizeof line - (size_t)n - 1 ? (size_t)m : sizeof line - (size_t)n - 2);
    if (length == 0 || line[length - 1] != '\n')
        line[length++] = '\n';
    WriteLine(line, length);
}

void BleSimNote(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    NoteV(format, ap);
    va_end(ap);
}

void BleSimNoteBytes(const char *mark, const uint8_t *p, size_t n)
{
    if (Transcript == INVALID_HANDLE_VALUE)
        return;
    char text[3 * 600 + 16];
    size_t at = 0;
    for (size_t i = 0; i < n && at + 4 < sizeof text; i++)
        at += (size_t)snprintf(text + at, sizeof text - at, " %02x", p[i]);
    text[at] = 0;
    BleSimNote("%s%s", mark, text);
}

// links-sim.cfg beside the program, when it exists.
static bool BesideProgram(char *path, size_t size)
{
    DWORD n = GetModuleFileNameA(nullptr, path, (DWORD)size);
    if (n == 0 || n >= size)
        return false;
    char *slash = strrchr(path, '\\');
    static const char name[] = "links-sim.cfg";
    if (!slash || (size_t)(slash + 1 - path) + sizeof name > size)
        return false;
    memcpy(slash + 1, name, sizeof name);
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

const BleSimSettings *BleSimStart(const char *dllName, HMODULE self, bool *bad)
{
    if (Started) {
        *bad = Bad;
        return &Settings;
    }
    Started = true;
    DllName = dllName;
    BleSimMs();
    BleSimDefaults(&Settings);

    char path[BLE_SIM_PATH] = "";
    char error[400] = "";
    DWORD n = GetEnvironmentVariableA("PLINSOR_LINKS_CONFIG", path, sizeof path);
    if (n >= sizeof path) {
        path[0] = 0;
        Bad = true;
        snprintf(error, sizeof error, "PLINSOR_LINKS_CONFIG is longer than %u characters", (unsigned)sizeof path - 1);
    } else if (n == 0 && !BesideProgram(path, sizeof path)) {
        path[0] = 0;
    }
    if (path[0] && !BleSimReadSettings(path, &Settings, error, sizeof error)) {
        // Nothing of a broken file applies but its transcript, so that the
        // reason can be read there.
        Bad = true;
        char transcript[BLE_SIM_PATH];
        memcpy(transcript, Settings.transcript, sizeof transcript);
        BleSimDefaults(&Settings);
        memcpy(Settings.transcript, transcript, sizeof transcript);
    }
    if (!Settings.blockTimeSet)
        Settings.device.blockWriteMs = Settings.timing ? 10 : 0; // a block's flash programming time
    if (Settings.transcript[0])
        Transcript = CreateFileA(Settings.transcript, FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    char module[BLE_SIM_PATH] = "";
    GetModuleFileNameA(self, module, sizeof module);
    if (Bad) {
        BleSimNote("stand-in loaded from %s; settings %s: %s", module, path, error);
        fprintf(stderr, "%s (stand-in): settings %s: %s\n", dllName, path, error);
    } else {
        BleSimNote("stand-in loaded from %s; settings %s", module, path[0] ? path : "(defaults)");
    }
    *bad = Bad;
    return &Settings;
}

// ---- names ------------------------------------------------------------------

void BleSimFormatAddress(const uint8_t a[6], char text[18])
{
    snprintf(text, 18, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The name part: the device instance and the GATT service device-interface
// class around the service UUID and the address, as the system forms it.
static void PathName(const BleSimDevice *d, char *out, size_t size)
{
    const uint8_t *a = d->address;
    snprintf(out, size,
             "BTHLEDevice#{331a36f5-2459-45ea-9d95-6142f0c4b307}_%02x%02x%02x%02x%02x%02x#8&%x&0&000c#"
             "{6e3bb679-4372-40c8-9eaa-4509df260cd8}",
             a[0], a[1], a[2], a[3], a[4], a[5], (unsigned)(0x1d6e8a6du ^ (a[4] << 8 | a[5])));
}

void BleSimPath(const BleSimDevice *d, char path[BLE_SIM_PATH])
{
    char name[BLE_SIM_PATH];
    PathName(d, name, sizeof name);
    snprintf(path, BLE_SIM_PATH, "\\\\?\\%s", name);
}

void BleSimDeviceName(const BleSimDevice *d, char name[BLE_SIM_PATH])
{
    PathName(d, name, BLE_SIM_PATH);
    for (char *c = name; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c - 'A' + 'a');
}

int BleSimNodeDevice(DWORD node, bool *service)
{
    if (node < BLE_SIM_NODE_BASE || node >= BLE_SIM_NODE_BASE + 2 * BLE_SIM_DEVICES)
        return -1;
    *service = (node - BLE_SIM_NODE_BASE) % 2 == 0;
    return (int)((node - BLE_SIM_NODE_BASE) / 2);
}

HMODULE BleSimSystemCopy(const char *name)
{
    char path[BLE_SIM_PATH];
    UINT n = GetSystemDirectoryA(path, sizeof path);
    if (n == 0 || n + strlen(name) + 12 >= sizeof path)
        return nullptr;
    snprintf(path + n, sizeof path - n, "\\%s_wine.dll", name);
    return LoadLibraryA(path);
}
