// The device set-up and configuration-manager calls that find Bluetooth LE
// devices, reached through a table: the program looks them up at run time
// (CM_Get_DevNode_PropertyW does not exist before Vista, and nothing of the
// search is needed on older systems), tests fill it with fakes. The table
// also carries the two kernel calls that open and close a device path, so
// that tests need no real device. Windows only.
#pragma once
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

// DEVPROPKEY and DEVPROPTYPE as the configuration manager takes them,
// declared here because the XP-level headers leave them out.
struct BleDevPropKey {
    GUID fmtid;
    ULONG pid;
};
typedef ULONG BleDevPropType;
enum : ULONG { BLE_DEVPROP_TYPE_STRING = 0x12 };
extern const BleDevPropKey BleDevPKeyName; // DEVPKEY_NAME

// One slot per function, named as its library exports it, in the order of
// BLE_ENUM_SLOTS: four from setupapi.dll, two from cfgmgr32.dll, two from
// kernel32.dll.
struct BleEnumApi {
    HDEVINFO(WINAPI *SetupDiGetClassDevsA)(const GUID *classGuid, PCSTR enumerator, HWND parent, DWORD flags);
    BOOL(WINAPI *SetupDiEnumDeviceInterfaces)(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID *interfaceClass,
                                              DWORD index, PSP_DEVICE_INTERFACE_DATA data);
    BOOL(WINAPI *SetupDiGetDeviceInterfaceDetailA)(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                                   PDWORD requiredSize, PSP_DEVINFO_DATA info);
    BOOL(WINAPI *SetupDiDestroyDeviceInfoList)(HDEVINFO set);
    CONFIGRET(WINAPI *CM_Get_Parent)(PDEVINST parent, DEVINST devInst, ULONG flags);
    CONFIGRET(WINAPI *CM_Get_DevNode_PropertyW)(DEVINST devInst, const BleDevPropKey *key, BleDevPropType *type,
                                                PBYTE buffer, PULONG bufferSize, ULONG flags);
    HANDLE(WINAPI *CreateFileA)(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile);
    BOOL(WINAPI *CloseHandle)(HANDLE handle);
};
#define BLE_ENUM_SLOTS(X)                                                                      \
    X(SetupDiGetClassDevsA) X(SetupDiEnumDeviceInterfaces) X(SetupDiGetDeviceInterfaceDetailA) \
    X(SetupDiDestroyDeviceInfoList)                                                            \
    X(CM_Get_Parent) X(CM_Get_DevNode_PropertyW)                                               \
    X(CreateFileA) X(CloseHandle)
enum { BLE_ENUM_PROC_COUNT = 8 };
extern const char *const BleEnumNames[BLE_ENUM_PROC_COUNT];

// The table in use. Empty entries are filled on first use by LoadBleEnum.
extern BleEnumApi BleEnum;

// Fills the empty entries from setupapi.dll and cfgmgr32.dll, loaded from the
// system directory by full path and kept for the process; the kernel entries
// are the kernel32 functions. True when every entry is set.
bool LoadBleEnum(void);
// Fills only the two kernel entries, which every open needs.
void BleFileCallsReady(void);
