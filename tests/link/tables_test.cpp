// The tables of run-time functions as the program fills them, how a table is
// filled, and the folders its libraries may come from.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "core/log.h"
#include "link/ble_enum.h"
#include "link/ble_gatt.h"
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

// Each slot of a table beside the name of the export it must hold, written
// out here by hand in slot order, apart from the program's names lists: a
// list that would fill a slot from another export's name differs from these.
struct Export {
    size_t offset; // of the slot in its table
    const char *name;
};
#define AT(Api, slot) offsetof(Api, slot)

const Export D2xxExports[] = {
    {AT(D2xxApi, FT_OpenEx), "FT_OpenEx"},
    {AT(D2xxApi, FT_CreateDeviceInfoList), "FT_CreateDeviceInfoList"},
    {AT(D2xxApi, FT_GetDeviceInfoDetail), "FT_GetDeviceInfoDetail"},
    {AT(D2xxApi, FT_GetModemStatus), "FT_GetModemStatus"},
    {AT(D2xxApi, FT_ResetPort), "FT_ResetPort"},
    {AT(D2xxApi, FT_SetBaudRate), "FT_SetBaudRate"},
    {AT(D2xxApi, FT_SetDataCharacteristics), "FT_SetDataCharacteristics"},
    {AT(D2xxApi, FT_SetFlowControl), "FT_SetFlowControl"},
    {AT(D2xxApi, FT_GetDeviceInfo), "FT_GetDeviceInfo"},
    {AT(D2xxApi, FT_SetDtr), "FT_SetDtr"},
    {AT(D2xxApi, FT_ClrDtr), "FT_ClrDtr"},
    {AT(D2xxApi, FT_ClrRts), "FT_ClrRts"},
    {AT(D2xxApi, FT_Write), "FT_Write"},
    {AT(D2xxApi, FT_Read), "FT_Read"},
    {AT(D2xxApi, FT_GetQueueStatus), "FT_GetQueueStatus"},
    {AT(D2xxApi, FT_Close), "FT_Close"},
};
const Export WsockExports[] = {
    {AT(WsockApi, WSAStartup), "WSAStartup"},
    {AT(WsockApi, WSACleanup), "WSACleanup"},
    {AT(WsockApi, WSAGetLastError), "WSAGetLastError"},
    {AT(WsockApi, WSASetLastError), "WSASetLastError"},
    {AT(WsockApi, socket), "socket"},
    {AT(WsockApi, closesocket), "closesocket"},
    {AT(WsockApi, connect), "connect"},
    {AT(WsockApi, send), "send"},
    {AT(WsockApi, recv), "recv"},
    {AT(WsockApi, ioctlsocket), "ioctlsocket"},
    {AT(WsockApi, select), "select"},
    {AT(WsockApi, getsockopt), "getsockopt"},
    {AT(WsockApi, setsockopt), "setsockopt"},
    {AT(WsockApi, WSAStringToAddressA), "WSAStringToAddressA"},
    {AT(WsockApi, WSAAddressToStringA), "WSAAddressToStringA"},
    {AT(WsockApi, WSALookupServiceBeginA), "WSALookupServiceBeginA"},
    {AT(WsockApi, WSALookupServiceNextA), "WSALookupServiceNextA"},
    {AT(WsockApi, WSALookupServiceEnd), "WSALookupServiceEnd"},
};
const Export BleEnumExports[] = {
    {AT(BleEnumApi, SetupDiGetClassDevsA), "SetupDiGetClassDevsA"},
    {AT(BleEnumApi, SetupDiEnumDeviceInterfaces), "SetupDiEnumDeviceInterfaces"},
    {AT(BleEnumApi, SetupDiGetDeviceInterfaceDetailA), "SetupDiGetDeviceInterfaceDetailA"},
    {AT(BleEnumApi, SetupDiDestroyDeviceInfoList), "SetupDiDestroyDeviceInfoList"},
    {AT(BleEnumApi, CM_Get_Parent), "CM_Get_Parent"},
    {AT(BleEnumApi, CM_Get_DevNode_PropertyW), "CM_Get_DevNode_PropertyW"},
    {AT(BleEnumApi, CreateFileA), "CreateFileA"},
    {AT(BleEnumApi, CloseHandle), "CloseHandle"},
};
const Export GattExports[] = {
    {AT(BleGattApi, BluetoothGATTGetServices), "BluetoothGATTGetServices"},
    {AT(BleGattApi, BluetoothGATTGetCharacteristics), "BluetoothGATTGetCharacteristics"},
    {AT(BleGattApi, BluetoothGATTGetDescriptors), "BluetoothGATTGetDescriptors"},
    {AT(BleGattApi, BluetoothGATTGetCharacteristicValue), "BluetoothGATTGetCharacteristicValue"},
    {AT(BleGattApi, BluetoothGATTGetDescriptorValue), "BluetoothGATTGetDescriptorValue"},
    {AT(BleGattApi, BluetoothGATTSetCharacteristicValue), "BluetoothGATTSetCharacteristicValue"},
    {AT(BleGattApi, BluetoothGATTSetDescriptorValue), "BluetoothGATTSetDescriptorValue"},
    {AT(BleGattApi, BluetoothGATTRegisterEvent), "BluetoothGATTRegisterEvent"},
    {AT(BleGattApi, BluetoothGATTUnregisterEvent), "BluetoothGATTUnregisterEvent"},
};
#undef AT
static_assert(sizeof D2xxExports / sizeof D2xxExports[0] == D2XX_PROC_COUNT, "every D2xx slot");
static_assert(sizeof WsockExports / sizeof WsockExports[0] == WSOCK_PROC_COUNT, "every Wsock slot");
static_assert(sizeof BleEnumExports / sizeof BleEnumExports[0] == BLE_ENUM_PROC_COUNT, "every BleEnum slot");
static_assert(sizeof GattExports / sizeof GattExports[0] == BLE_API_COUNT, "every GATT slot");

struct Table {
    const char *label;
    const void *slots;
    const char *const *names;
    size_t count;
    const char *library; // for slots that are this program's own import stubs
    const Export *exports; // the same slots, by hand
};

// The function an import stub of this program jumps to: the stub is
// jmp *entry (FF 25, then a 32-bit operand: the entry's address on i686, its
// distance from the next instruction on x86_64), and the loader has set the
// entry to the library's export. Null for any other code.
PlatProc ThroughImportStub(PlatProc stub)
{
    const unsigned char *code = reinterpret_cast<const unsigned char *>(stub);
    if (code[0] != 0xFF || code[1] != 0x25)
        return nullptr;
    int32_t operand;
    memcpy(&operand, code + 2, sizeof operand);
#if defined(_WIN64)
    const unsigned char *entry = code + 6 + operand;
#else
    const unsigned char *entry = reinterpret_cast<const unsigned char *>((uintptr_t)(uint32_t)operand);
#endif
    PlatProc target;
    memcpy(&target, entry, sizeof target);
    return target;
}

// Every slot holds the function of its name: that name, looked up in the
// module the slot points into, gives the very address in the slot. A name
// out of slot order, or one that is not the export's, fails here. A slot
// filled from a load-time import points to the program's stub for it; then
// the name must at least be an export of the library. Each name must also
// be the one written by hand for its slot, and a stub must lead to the
// export of that name, so that a list or a table that gives a slot another
// export's function fails too.
void ExpectSlotsHoldTheirNames(const Table &t)
{
    for (size_t i = 0; i < t.count; i++) {
        const Export &e = t.exports[i];
        ASSERT_EQ(i * sizeof(PlatProc), e.offset) << t.label << ": " << e.name << " is not slot " << i;
        EXPECT_STREQ(e.name, t.names[i]) << t.label << ", slot " << i;
        PlatProc slot = ProcSlot(t.slots, i);
        ASSERT_NE(nullptr, slot) << t.label << ": " << t.names[i];
        HMODULE owner = nullptr;
        const DWORD byAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
        ASSERT_TRUE(GetModuleHandleExA(byAddress, (LPCSTR)slot, &owner)) << t.label << ": " << t.names[i];
        if (owner == GetModuleHandleA(nullptr)) {
            ASSERT_NE(nullptr, t.library) << t.label << ": " << t.names[i];
            EXPECT_NE(nullptr, GetProcAddress(GetModuleHandleA(t.library), t.names[i]))
                << t.label << ": " << t.names[i];
            EXPECT_EQ(reinterpret_cast<PlatProc>(GetProcAddress(GetModuleHandleA(t.library), e.name)),
                      ThroughImportStub(slot))
                << t.label << ": " << e.name;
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
    ASSERT_TRUE(LoadD2xx()) << Log;
    BleEnum = BleEnumApi{};
    ASSERT_TRUE(LoadBleEnum()) << Log;
    ASSERT_EQ(nullptr, BleApi.module);
    // Wine has the GATT library unless it is switched off (PLINSOR_NO_BLE_DLL).
    const std::string gattPath = SystemFolder() + "\\BluetoothAPIs.dll";
    const bool gatt =
        !getenv("PLINSOR_NO_BLE_DLL") && GetFileAttributesA(gattPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (gatt) {
        ASSERT_TRUE(LoadBleApiAt(gattPath.c_str())) << Log;
    }

    const Table tables[] = {
        {"D2xx", &D2xx, D2xxNames, D2XX_PROC_COUNT, nullptr, D2xxExports},
        {"WsockSystem", &WsockSystem, WsockNames, WSOCK_PROC_COUNT, "ws2_32.dll", WsockExports},
        {"BleEnum", &BleEnum, BleEnumNames, BLE_ENUM_PROC_COUNT, nullptr, BleEnumExports},
        {"BleApi", &BleApi.procs, BleApiNames, gatt ? (size_t)BLE_API_COUNT : 0, nullptr, GattExports},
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
