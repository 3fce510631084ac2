// Run-time filling of the device enumeration table (see ble_enum.h).
#include "link/ble_enum.h"

#include "core/log.h"
#include "platform/library.h"

// {b725f130-47ef-101a-a5f1-02608c9eebac}, property 10
const BleDevPropKey BleDevPKeyName = {
    {0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 10};

const char *const BleEnumNames[BLE_ENUM_PROC_COUNT] = {BLE_ENUM_SLOTS(PROC_NAME)};

PROC_TABLE_CHECKS(BleEnumApi, BLE_ENUM_SLOTS, BleEnumNames)

BleEnumApi BleEnum;

// The table in three parts: the slots of setupapi.dll from the first on, then
// those of cfgmgr32.dll, then the kernel's.
enum { SETUPAPI_SLOTS = 4, CFGMGR32_SLOTS = 2 };
static_assert(offsetof(BleEnumApi, CM_Get_Parent) == SETUPAPI_SLOTS * sizeof(PlatProc) &&
                  offsetof(BleEnumApi, CreateFileA) == (SETUPAPI_SLOTS + CFGMGR32_SLOTS) * sizeof(PlatProc),
              "the parts of BleEnumApi");

void BleFileCallsReady(void)
{
    if (!BleEnum.CreateFileA)
        BleEnum.CreateFileA = CreateFileA;
    if (!BleEnum.CloseHandle)
        BleEnum.CloseHandle = CloseHandle;
}

bool LoadBleEnum(void)
{
    static HMODULE setupapi, cfgmgr32;
    void *setupSlots = &BleEnum.SetupDiGetClassDevsA;
    void *cmSlots = &BleEnum.CM_Get_Parent;
    bool needSetup = !ProcSlotsFull(setupSlots, SETUPAPI_SLOTS);
    bool needCm = !ProcSlotsFull(cmSlots, CFGMGR32_SLOTS);
    if (needSetup && !setupapi)
        setupapi = LoadSystemLibrary("setupapi.dll");
    if (needCm && !cfgmgr32)
        cfgmgr32 = LoadSystemLibrary("cfgmgr32.dll");
    // Only the empty entries: tests put fakes into some of them.
    bool setupReady = FillProcSlots(setupapi, BleEnumNames, SETUPAPI_SLOTS, setupSlots, MISS_GO_ON);
    bool cmReady = FillProcSlots(cfgmgr32, BleEnumNames + SETUPAPI_SLOTS, CFGMGR32_SLOTS, cmSlots, MISS_GO_ON);
    BleFileCallsReady();
    bool ready = setupReady && cmReady;
    if (!ready)
        LogPrintf("!Cannot find the device enumeration functions\n");
    return ready;
}
