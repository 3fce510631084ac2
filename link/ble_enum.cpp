#include "link/ble_enum.h"

#include <string.h>

#include "core/log.h"

// {b725f130-47ef-101a-a5f1-02608c9eebac}, property 10
const BleDevPropKey BleDevPKeyName = {
    {0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 10};

BleEnumApi BleEnum;

typedef void (*AnyProc)(void);

// A system DLL by full path, never by bare name: the program's folder and
// the current directory are not places to take it from.
static HMODULE LoadSystemLibrary(const char *name)
{
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    size_t nameLength = strlen(name);
    if (n == 0 || n + 1 + nameLength >= MAX_PATH)
        return nullptr;
    path[n] = '\\';
    memcpy(path + n + 1, name, nameLength + 1);
    return LoadLibraryA(path);
}

static AnyProc Lookup(HMODULE module, const char *name)
{
    return module ? (AnyProc)GetProcAddress(module, name) : nullptr;
}

template <typename T> static void Fill(T &slot, HMODULE module, const char *name)
{
    if (!slot)
        slot = (T)Lookup(module, name);
}

void BleFileCallsReady(void)
{
    if (!BleEnum.CreateFileA)
        BleEnum.CreateFileA = CreateFileA;
    if (!BleEnum.CloseHandle)
        BleEnum.CloseHandle = CloseHandle;
}

bool BleEnumReady(void)
{
    static HMODULE setupapi, cfgmgr32;
    bool needSetup = !BleEnum.SetupDiGetClassDevsA || !BleEnum.SetupDiEnumDeviceInterfaces ||
                     !BleEnum.SetupDiGetDeviceInterfaceDetailA || !BleEnum.SetupDiDestroyDeviceInfoList;
    bool needCm = !BleEnum.CM_Get_Parent || !BleEnum.CM_Get_DevNode_PropertyW;
    if (needSetup && !setupapi)
        setupapi = LoadSystemLibrary("setupapi.dll");
    if (needCm && !cfgmgr32)
        cfgmgr32 = LoadSystemLibrary("cfgmgr32.dll");
    Fill(BleEnum.SetupDiGetClassDevsA, setupapi, "SetupDiGetClassDevsA");
    Fill(BleEnum.SetupDiEnumDeviceInterfaces, setupapi, "SetupDiEnumDeviceInterfaces");
    Fill(BleEnum.SetupDiGetDeviceInterfaceDetailA, setupapi, "SetupDiGetDeviceInterfaceDetailA");
    Fill(BleEnum.SetupDiDestroyDeviceInfoList, setupapi, "SetupDiDestroyDeviceInfoList");
    Fill(BleEnum.CM_Get_Parent, cfgmgr32, "CM_Get_Parent");
    Fill(BleEnum.CM_Get_DevNode_PropertyW, cfgmgr32, "CM_Get_DevNode_PropertyW");
    BleFileCallsReady();
    bool ready = BleEnum.SetupDiGetClassDevsA && BleEnum.SetupDiEnumDeviceInterfaces &&
                 BleEnum.SetupDiGetDeviceInterfaceDetailA && BleEnum.SetupDiDestroyDeviceInfoList &&
                 BleEnum.CM_Get_Parent && BleEnum.CM_Get_DevNode_PropertyW;
    if (!ready)
        LogPrintf("!Cannot find the device enumeration functions\n");
    return ready;
}
