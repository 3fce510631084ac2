// The running side shared by the Bluetooth LE stand-ins: their start, their
// transcript lines, and the names derived from the device list.
#include "sim/ble_sim.h"

#include <stdarg.h>
#include <string.h>

// One copy per loaded module, filled by the first BleSimStart. Callers get a pointer to it, which
// stays valid while the module is loaded.
static LinksSettings Settings;
static bool Started, Bad;

// Only the first call reads the settings and writes the "loaded from" line; later calls ignore
// their arguments and repeat the first outcome. The pointer is returned even after a failure, so
// callers must look at *bad.
const LinksSettings *BleSimStart(const char *dllName, HMODULE self, bool *bad)
{
    if (!Started) {
        Started = true;
        Bad = !LinksStart(dllName, &Settings);
        char module[BLE_SIM_PATH] = "";
        GetModuleFileNameA(self, module, sizeof module);
        BleSimNote("loaded from %s", module);
    }
    *bad = Bad;
    return &Settings;
}

// A setting absent from the file gets its default here. The two "after" counts are copied
// regardless and mean something only when writeFail or notifyStop is set.
void BleSimLinkValues(const LinksSettings *s, BleSimLink *link)
{
    const LinksBle &b = s->ble;
    link->intervalMs = b.intervalMs.given ? b.intervalMs.value : LINKS_BLE_INTERVAL_MS;
    link->perInterval = b.notificationsPerInterval.given ? b.notificationsPerInterval.value : LINKS_BLE_PER_INTERVAL;
    link->credit = b.credit.given ? b.credit.value : LINKS_BLE_CREDIT;
    link->withholdMs = b.withholdCreditMs.given ? b.withholdCreditMs.value : 0;
    link->writeFail = b.writeFailAfter.given;
    link->writeFailAfter = b.writeFailAfter.value;
    link->writeFailResult = (HRESULT)b.writeFailHresult;
    link->notifyStop = b.notifyStopAfter.given;
    link->notifyStopAfter = b.notifyStopAfter.value;
}

// Adds the line end itself, so formats carry none. Text beyond 2047 bytes is cut.
void BleSimNote(const char *format, ...)
{
    // One LinksNote per line, so that a line is never split by another's.
    char line[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    StandinNote("%s\n", line);
}

void BleSimNoteBytes(const char *mark, const uint8_t *p, size_t n)
{
    char text[3 * BLE_SIM_PACKET + 4];
    size_t at = 0;
    // Each byte takes three characters and the closing zero one more, hence the 4. The buffer size
    // lets exactly BLE_SIM_PACKET bytes through; the rest are left out.
    for (size_t i = 0; i < n && at + 4 < sizeof text; i++)
        at += (size_t)snprintf(text + at, sizeof text - at, " %02x", p[i]);
    // Needed when n is 0, since the loop then writes nothing.
    text[at] = 0;
    BleSimNote("%s%s", mark, text);
}

// Wraps after 2^32 ms, about 49.7 days, so compare times by unsigned difference.
uint32_t BleSimMs(void)
{
    return (uint32_t)(StandinNowNs() / 1000000ull);
}

// ---- names ------------------------------------------------------------------

void BleSimAddressBytes(uint64_t address, uint8_t bytes[6])
{
    // Highest byte first: 0x001a7dda7120 becomes 00 1a 7d da 71 20, the order in which the address
    // is written.
    for (int k = 0; k < 6; k++)
        bytes[k] = (uint8_t)(address >> (40 - 8 * k));
}

void BleSimFormatAddress(uint64_t address, char text[18])
{
    uint8_t a[6];
    BleSimAddressBytes(address, a);
    snprintf(text, 18, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The name part: the device instance and the GATT service device-interface
// class around the service UUID and the address, as the system forms it.
static void PathName(uint64_t address, char *out, size_t size)
{
    // The instance number depends only on the address, so a device has the same name on every
    // call. For an address ending in 7120 it is 1d6efb4d.
    snprintf(out, size,
             "BTHLEDevice#{331a36f5-2459-45ea-9d95-6142f0c4b307}_%012llx#8&%x&0&000c#"
             "{6e3bb679-4372-40c8-9eaa-4509df260cd8}",
             (unsigned long long)address, (unsigned)(0x1d6e8a6du ^ (uint32_t)(address & 0xFFFF)));
}

void BleSimPath(uint64_t address, char path[BLE_SIM_PATH])
{
    char name[BLE_SIM_PATH];
    PathName(address, name, sizeof name);
    snprintf(path, BLE_SIM_PATH, "\\\\?\\%s", name);
}

// Same source as BleSimPath, but in lower case and without the "\\?\" prefix, so matching the two
// has to ignore case.
void BleSimDeviceName(uint64_t address, char name[BLE_SIM_PATH])
{
    PathName(address, name, BLE_SIM_PATH);
    for (char *c = name; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c - 'A' + 'a');
}

// Nodes come in pairs per device, the service's first: base + 5 is device 2 with *service false.
// The index is checked against the table size, not the number of listed devices; on -1 *service is
// untouched.
int BleSimNodeDevice(DWORD node, bool *service)
{
    if (node < BLE_SIM_NODE_BASE || node >= BLE_SIM_NODE_BASE + 2 * LINKS_BLE_DEVICES)
        return -1;
    *service = (node - BLE_SIM_NODE_BASE) % 2 == 0;
    return (int)((node - BLE_SIM_NODE_BASE) / 2);
}

HMODULE BleSimSystemCopy(const char *name)
{
    char path[BLE_SIM_PATH];
    UINT n = GetSystemDirectoryA(path, sizeof path);
    // When the buffer is too small, GetSystemDirectoryA returns the size it needs, which this test
    // also rejects. The 12 covers the separator, "_wine.dll" and the closing zero.
    if (n == 0 || n + strlen(name) + 12 >= sizeof path)
        return nullptr;
    snprintf(path + n, sizeof path - n, "\\%s_wine.dll", name);
    return LoadLibraryA(path);
}
