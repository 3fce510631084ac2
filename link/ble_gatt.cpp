// Run-time loading of BluetoothAPIs.dll, the library of the Bluetooth LE
// link: its table of GATT entry points and the state of the loaded copy.
// The program takes it from the system folder only, by full path.
#include "link/ble_gatt.h"

#include "core/log.h"
#include "platform/library.h"

const char *const BleApiNames[BLE_API_COUNT] = {BLE_GATT_SLOTS(PROC_NAME)};

PROC_TABLE_CHECKS(BleGattApi, BLE_GATT_SLOTS, BleApiNames)

BleApiState BleApi;

void FreeBleApi(void)
{
    if (!BleApi.module)
        return;
    FreeLibrary((HMODULE)BleApi.module);
    BleApi = BleApiState{};
}

// Takes a freshly loaded copy of the library (or null): all nine entry
// points or nothing, with the reason logged.
static bool TakeBleApi(HMODULE module)
{
    if (!module) {
        LogPrintf("!Cannot load library BluetoothAPIs.dll\n");
        return false;
    }
    BleApi.module = module;
    BleApi.procs = BleGattApi{};
    if (!FillProcTable(module, BleApiNames, BleApi.procs, MISS_STOP)) {
        LogPrintf("!Cannot find required BLE function in BluetoothAPIs.dll library\n");
        FreeBleApi();
        return false;
    }
    return true;
}

bool LoadBleApi(void)
{
    return BleApi.module || TakeBleApi(LoadSystemLibrary("BluetoothAPIs.dll"));
}

bool LoadBleApiAt(const char *path)
{
    return TakeBleApi(path ? LoadLibraryA(path) : nullptr);
}
