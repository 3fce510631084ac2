// The tables of run-time functions as the program fills them, how a table is
// filled, and the folders its libraries may come from.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "core/log.h"
#include "link/ble_enum.h"
#include "link/d2xx.h"
#include "link/link.h"
#include "link/wsock.h"
#include "platform/library.h"

namespace {

std::string Log;
void Tap(const char *text, size_t length) { Log.append(text, length); }

std::string ModulePath(HMODULE module)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string SystemFolder(void)
{
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

struct Table {
    const char *label;
    const void *slots;
    const char *const *names;
    size_t count;
    const char *library; // for slots that are this program's own import stubs
};

// Every slot holds the function of its name: that name, looked up in the
// module the slot points into, gives the very address in the slot. A name
// out of slot order, or one that is not the export's, fails here. A slot
// filled from a load-time import points to the program's stub for it; then
// the name must at least be an export of the library.
void ExpectSlotsHoldTheirNames(const Table &t)
{
    for (size_t i = 0; i < t.count; i++) {
        PlatProc slot = ProcSlot(t.slots, i);
        ASSERT_NE(nullptr, slot) << t.label << ": " << t.names[i];
        HMODULE owner = nullptr;
        const DWORD byAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
        ASSERT_TRUE(GetModuleHandleExA(byAddress, (LPCSTR)slot, &owner)) << t.label << ": " << t.names[i];
        if (owner == GetModuleHandleA(nullptr)) {
            ASSERT_NE(nullptr, t.library) << t.label << ": " << t.names[i];
            EXPECT_NE(nullptr, GetProcAddress(GetModuleHandleA(t.library), t.names[i]))
                << t.label << ": " << t.names[i];
        } else {
            EXPECT_EQ(slot, reinterpret_cast<PlatProc>(GetProcAddress(owner, t.names[i])))
                << t.label << ": " << t.names[i] << " in " << ModulePath(owner);
        }
    }
}

// Each table as the program fills it: the driver library from the simulated
// FTD2XX.dll beside this program, the sockets from the ws2_32 imports, the
// enumeration from the system's setupapi, cfgmgr32 and kernel32, and the
// GATT functions from the system's BluetoothAPIs.dll where there is one.
TEST(Tables, EverySlotHoldsTheFunctionOfItsName)
{
    Log.clear();
    LogTap = Tap;
    D2xx = D2xxApi{};
    ASSERT_EQ(0, LoadD2xx()) << Log;
    BleEnum = BleEnumApi{};
    ASSERT_TRUE(BleEnumReady()) << Log;
    ASSERT_EQ(nullptr, BleApi.module);
    // Wine has the GATT library unless it is switched off (PLINSOR_NO_BLE_DLL).
    const std::string gattPath = SystemFolder() + "\\BluetoothAPIs.dll";
    const bool gatt =
        !getenv("PLINSOR_NO_BLE_DLL") && GetFileAttributesA(gattPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (gatt) {
        ASSERT_TRUE(LoadBleApi(gattPath.c_str())) << Log;
    }

    const Table tables[] = {
        {"D2xx", &D2xx, D2xxNames, D2XX_PROC_COUNT, nullptr},
        {"WsockSystem", &WsockSystem, WsockNames, WSOCK_PROC_COUNT, "ws2_32.dll"},
        {"BleEnum", &BleEnum, BleEnumNames, BLE_ENUM_PROC_COUNT, nullptr},
        {"BleApi", &BleApi.procs, BleApiNames, gatt ? (size_t)BLE_API_COUNT : 0, nullptr},
    };
    for (const Table &t : tables)
        ExpectSlotsHoldTheirNames(t);

    CloseLink(); // gives the GATT library back
    D2xx = D2xxApi{};
    BleEnum = BleEnumApi{};
    LogTap = nullptr;
}

int WINAPI Marker(void) { return 0; }

// Slots already set are kept, whatever the module offers; a missing name
// leaves its slot empty and, when asked, ends the lookups.
TEST(Tables, FillingKeepsSetSlotsAndStopsOnlyWhenAsked)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const char *const names[] = {"GetTickCount", "NoSuchFunction", "Sleep", "GetCurrentProcessId"};
    const PlatProc tick = reinterpret_cast<PlatProc>(GetProcAddress(kernel, "GetTickCount"));
    const PlatProc sleep = reinterpret_cast<PlatProc>(GetProcAddress(kernel, "Sleep"));
    const PlatProc pid = reinterpret_cast<PlatProc>(GetProcAddress(kernel, "GetCurrentProcessId"));
    const PlatProc mark = reinterpret_cast<PlatProc>(Marker);
    struct Case {
        const char *label;
        HMODULE module;
        ProcMiss miss;
        PlatProc before[4], after[4];
        bool full;
    } cases[] = {
        {"go on", kernel, MISS_GO_ON, {}, {tick, nullptr, sleep, pid}, false},
        {"stop", kernel, MISS_STOP, {}, {tick, nullptr, nullptr, nullptr}, false},
        {"set slots kept", kernel, MISS_GO_ON, {mark, mark, nullptr, mark}, {mark, mark, sleep, mark}, true},
        {"no module", nullptr, MISS_GO_ON, {nullptr, mark, mark, mark}, {nullptr, mark, mark, mark}, false},
        {"no module, all set", nullptr, MISS_STOP, {mark, mark, mark, mark}, {mark, mark, mark, mark}, true},
    };
    for (Case &c : cases) {
        PlatProc table[4];
        memcpy(table, c.before, sizeof table);
        EXPECT_EQ(c.full, FillProcSlots(c.module, names, 4, table, c.miss)) << c.label;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c.after[i], table[i]) << c.label << ", slot " << i;
    }
}

// A path is built only from a known folder and only when all of it fits.
TEST(Libraries, PathOnlyFromAFolderAndOnlyWhenItFits)
{
    const char folder[] = "C:\\FOLDERS\\MORE";
    struct Case {
        size_t folderLength;
        const char *path; // null: refused
    } cases[] = {
        {0, nullptr}, // a bare or root-relative name
        {1, "C\\ab.dll"},
        {8, "C:\\FOLDE\\ab.dll"}, // 16 bytes with the terminator: exactly the buffer
        {9, nullptr},
        {15, nullptr},
        {16, nullptr},
        {(size_t)-1, nullptr},
    };
    for (const Case &c : cases) {
        char out[17];
        memset(out, 'x', sizeof out);
        bool joined = JoinLibraryPath(folder, c.folderLength, "ab.dll", out, 16);
        EXPECT_EQ(c.path != nullptr, joined) << c.folderLength;
        if (c.path && joined) {
            EXPECT_STREQ(c.path, out) << c.folderLength;
        }
        EXPECT_EQ('x', out[16]) << c.folderLength;
    }
}

// FTD2XX.dll lies beside this program, where a load by bare name would find
// it first; from the system folder it does not come.
TEST(Libraries, SystemLibrariesOnlyFromTheSystemFolder)
{
    EXPECT_EQ(nullptr, LoadSystemLibrary("FTD2XX.dll"));

    HMODULE beside = LoadLibraryBesideProgram("FTD2XX.dll");
    ASSERT_NE(nullptr, beside);
    std::string program = ModulePath(nullptr);
    EXPECT_EQ(0, _stricmp(program.substr(0, program.rfind('\\')).c_str(),
                          ModulePath(beside).substr(0, ModulePath(beside).rfind('\\')).c_str()));
    FreeLibrary(beside);

    HMODULE winmm = LoadSystemLibrary("winmm.dll");
    ASSERT_NE(nullptr, winmm);
    std::string system = SystemFolder();
    EXPECT_EQ(0, _strnicmp(ModulePath(winmm).c_str(), system.c_str(), system.size())) << ModulePath(winmm);
    FreeLibrary(winmm);
}

} // namespace
