// The stand-in setupapi.dll: the device-interface list of the streaming
// service, with the devices of the settings file. It answers the four calls
// the loader's search makes, for the service's interface class and the sets
// it hands out; every other call, and these for any other class or set, go
// to the system's own copy (setupapi_wine.dll beside it), as do all the
// other exports (setupapi.def forwards them), since the system's own
// libraries in the same process use this DLL too.
//
// The paths it lists must open with CreateFile. In a Wine prefix a path
// "\\?\NAME" opens the file NAME in the prefix's dosdevices folder, so the
// stand-in puts one small file there per device (holding the device's
// address, which is how the stand-in BluetoothAPIs.dll knows the device from
// the handle), keeps a busy device's file open without sharing, and removes
// the files it made when the process ends. Files another process made (the
// batch of plinsorc --all lists the devices before its loaders start) stay
// for it to remove: a loader that ends first must not take them from one
// that has yet to open its device.
#define _SETUPAPI_ // the functions are defined here, not imported
#include <windows.h>
#include <setupapi.h>
#include <stdio.h>
#include <string.h>

#include "sim/ble_sim.h"

// 331A36F5-2459-45EA-9D95-6142F0C4B307: the streaming service, registered
// as the device-interface class of its GATT service devices.
static const GUID ServiceClass = {0x331A36F5, 0x2459, 0x45EA, {0x9D, 0x95, 0x61, 0x42, 0xF0, 0xC4, 0xB3, 0x07}};
// The setup class of Bluetooth devices, which the service's device node has.
static const GUID BluetoothClass = {0xe0cbf06c, 0xcd8b, 0x4647, {0xbb, 0x8a, 0x26, 0x3b, 0x43, 0xf0, 0xf9, 0x74}};

enum { SETS = 8 };
enum : ULONG_PTR { INTERFACE_MARK = 0x5B1E1000u }; // Reserved of our interface records, plus the index

// A device-information set of ours: the devices as listed when it was made.
struct OurSet {
    bool used;
    int count;
};

static HMODULE Self;
static const LinksSettings *S;
static bool Bad;
static OurSet Sets[SETS];
static int SetsMade;
static bool EntriesMade;
static WCHAR EntryPaths[LINKS_BLE_DEVICES][BLE_SIM_PATH];
static HANDLE BusyHandles[LINKS_BLE_DEVICES];
static bool MadeHere[LINKS_BLE_DEVICES]; // the file did not exist before this process

static void Start(void)
{
    S = BleSimStart("setupapi", Self, &Bad);
}

static int SetIndex(HDEVINFO set)
{
    for (int i = 0; i < SETS; i++)
        if (set == (HDEVINFO)&Sets[i])
            return i;
    return -1;
}

// The system's own function, for everything that is not ours.
template <typename F> static F System(const char *name)
{
    static HMODULE copy;
    if (!copy)
        copy = BleSimSystemCopy("setupapi");
    return copy ? (F)(void *)GetProcAddress(copy, name) : nullptr;
}

// ---- the device files ------------------------------------------------------------

// The prefix's dosdevices folder as a DOS path, from Wine's own mapping of
// C:\ (".../dosdevices/c:/"). False outside Wine.
static bool DosDevicesFolder(WCHAR *out, size_t size)
{
    typedef char *(CDECL * UnixName)(LPCWSTR);
    typedef WCHAR *(CDECL * DosName)(LPCSTR);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    UnixName unixName = (UnixName)(void *)GetProcAddress(kernel, "wine_get_unix_file_name");
    DosName dosName = (DosName)(void *)GetProcAddress(kernel, "wine_get_dos_file_name");
    if (!unixName || !dosName)
        return false;
    char *drive = unixName(L"C:\\");
    if (!drive)
        return false;
    char folder[BLE_SIM_PATH * 2];
    snprintf(folder, sizeof folder, "%s", drive);
    HeapFree(GetProcessHeap(), 0, drive);
    size_t n = strlen(folder);
    while (n > 0 && folder[n - 1] == '/')
        folder[--n] = 0;
    char *last = strrchr(folder, '/'); // drop "c:"
    if (!last)
        return false;
    last[1] = 0;
    WCHAR *dos = dosName(folder);
    if (!dos)
        return false;
    bool ok = wcslen(dos) + 1 < size;
    if (ok)
        wcscpy(out, dos);
    HeapFree(GetProcessHeap(), 0, dos);
    n = wcslen(out);
    if (ok && n > 0 && out[n - 1] == L'\\')
        out[n - 1] = 0;
    return ok;
}

static void MakeEntries(void)
{
    if (EntriesMade)
        return;
    EntriesMade = true;
    WCHAR folder[BLE_SIM_PATH];
    if (!DosDevicesFolder(folder, BLE_SIM_PATH)) {
        BleSimNote("no Wine prefix found: the device paths will not open");
        return;
    }
    for (int i = 0; i < S->ble.deviceCount; i++) {
        const LinksBleDevice *d = &S->ble.devices[i];
        char name[BLE_SIM_PATH];
        BleSimDeviceName(d->address, name);
        WCHAR *path = EntryPaths[i];
        int n = _snwprintf(path, BLE_SIM_PATH, L"%ls\\%hs", folder, name);
        if (n < 0 || n >= BLE_SIM_PATH) {
            path[0] = 0;
            BleSimNote("fault: the dosdevices path of device %i is too long", i);
            continue;
        }
        // Written under a name of this process's own and then put in place,
        // never rewritten where it stands: a loader of another process (--all
        // starts them side by side) may be opening it without sharing just
        // then, and would meet a sharing violation.
        WCHAR temp[BLE_SIM_PATH];
        n = _snwprintf(temp, BLE_SIM_PATH, L"%ls.%lu", path, (unsigned long)GetCurrentProcessId());
        HANDLE f = n < 0 || n >= BLE_SIM_PATH
                       ? INVALID_HANDLE_VALUE
                       : CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            BleSimNote("fault: cannot make the device file of device %i: error %lu", i, GetLastError());
            path[0] = 0;
            continue;
        }
        char text[64];
        int length = snprintf(text, sizeof text, "plinsor BLE stand-in device %012llx\n",
                              (unsigned long long)d->address);
        DWORD written;
        WriteFile(f, text, (DWORD)length, &written, nullptr);
        CloseHandle(f);
        MadeHere[i] = MoveFileW(temp, path) != 0; // fails when another process's is there already
        if (!MadeHere[i]) {
            DeleteFileW(temp);
            if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
                BleSimNote("fault: cannot make the device file of device %i: error %lu", i, GetLastError());
                path[0] = 0;
                continue;
            }
        }
        if (d->busy) // another program has it open
            BusyHandles[i] = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
}

static void RemoveEntries(void)
{
    for (int i = 0; i < LINKS_BLE_DEVICES; i++) {
        if (BusyHandles[i] && BusyHandles[i] != INVALID_HANDLE_VALUE)
            CloseHandle(BusyHandles[i]);
        BusyHandles[i] = nullptr;
        if (EntryPaths[i][0] && MadeHere[i])
            DeleteFileW(EntryPaths[i]);
        EntryPaths[i][0] = 0;
    }
}

// ---- the exports -----------------------------------------------------------------

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *classGuid, PCSTR enumerator, HWND parent, DWORD flags)
{
    if (!classGuid || !(flags & DIGCF_DEVICEINTERFACE) || memcmp(classGuid, &ServiceClass, sizeof(GUID)) != 0) {
        auto real = System<decltype(&SetupDiGetClassDevsA)>("SetupDiGetClassDevsA");
        if (!real) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return INVALID_HANDLE_VALUE;
        }
        return real(classGuid, enumerator, parent, flags);
    }
    StandinLock();
    Start();
    HDEVINFO result = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    int slot = -1;
    if (Bad) {
        error = ERROR_INVALID_DATA;
    } else if (enumerator || (flags & ~(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))) {
        error = ERROR_INVALID_PARAMETER; // the search asks for present interfaces of the class, nothing else
        BleSimNote("fault: SetupDiGetClassDevsA with enumerator %s, flags 0x%lx", enumerator ? enumerator : "(none)",
                   (unsigned long)flags);
    } else {
        for (int i = 0; i < SETS && slot < 0; i++)
            if (!Sets[i].used)
                slot = i;
        if (slot < 0) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            BleSimNote("fault: more than %i device-information sets open at once", SETS);
        }
    }
    if (slot >= 0) {
        MakeEntries();
        Sets[slot].used = true;
        Sets[slot].count = S->ble.deviceCount;
        SetsMade++;
        result = (HDEVINFO)&Sets[slot];
    }
    BleSimNote("SetupDiGetClassDevsA(streaming service, 0x%lx) -> %s%i, %i interfaces", (unsigned long)flags,
               slot >= 0 ? "set " : "error ", slot >= 0 ? slot : (int)error, slot >= 0 ? Sets[slot].count : 0);
    StandinUnlock();
    SetLastError(error);
    return result;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID *interfaceClass,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA data)
{
    int s = SetIndex(set);
    if (s < 0) {
        auto real = System<decltype(&SetupDiEnumDeviceInterfaces)>("SetupDiEnumDeviceInterfaces");
        if (!real) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return real(set, info, interfaceClass, index, data);
    }
    StandinLock();
    DWORD error = ERROR_SUCCESS;
    if (!Sets[s].used) {
        error = ERROR_INVALID_HANDLE;
        BleSimNote("fault: SetupDiEnumDeviceInterfaces on set %i after it was destroyed", s);
    } else if (!data || !interfaceClass) {
        error = ERROR_INVALID_PARAMETER;
    } else if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        error = ERROR_INVALID_USER_BUFFER;
        BleSimNote("fault: SP_DEVICE_INTERFACE_DATA.cbSize %lu, expected %u", (unsigned long)data->cbSize,
                   (unsigned)sizeof(SP_DEVICE_INTERFACE_DATA));
    } else if (info) {
        error = ERROR_INVALID_PARAMETER; // the search lists the whole class, never one device's interfaces
        BleSimNote("fault: SetupDiEnumDeviceInterfaces for one device");
    } else if (memcmp(interfaceClass, &ServiceClass, sizeof(GUID)) != 0 || index >= (DWORD)Sets[s].count) {
        error = ERROR_NO_MORE_ITEMS;
    } else {
        data->InterfaceClassGuid = ServiceClass;
        data->Flags = SPINT_ACTIVE;
        data->Reserved = INTERFACE_MARK + index;
    }
    BleSimNote("SetupDiEnumDeviceInterfaces(set %i, %lu) -> %i%s", s, (unsigned long)index, error == ERROR_SUCCESS,
               error == ERROR_NO_MORE_ITEMS ? ", no more items" : "");
    StandinUnlock();
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA info)
{
    int s = SetIndex(set);
    if (s < 0) {
        auto real = System<decltype(&SetupDiGetDeviceInterfaceDetailA)>("SetupDiGetDeviceInterfaceDetailA");
        if (!real) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return real(set, data, detail, detailSize, requiredSize, info);
    }
    StandinLock();
    DWORD error = ERROR_SUCCESS;
    DWORD need = 0;
    int device = data ? (int)(data->Reserved - INTERFACE_MARK) : -1;
    char path[BLE_SIM_PATH] = "";
    if (!Sets[s].used) {
        error = ERROR_INVALID_HANDLE;
        BleSimNote("fault: SetupDiGetDeviceInterfaceDetailA on set %i after it was destroyed", s);
    } else if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || device < 0 || device >= Sets[s].count) {
        error = ERROR_INVALID_PARAMETER;
        BleSimNote("fault: SetupDiGetDeviceInterfaceDetailA with an interface record not from this set");
    } else {
        BleSimPath(S->ble.devices[device].address, path);
        need = (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + strlen(path) + 1);
        if (requiredSize)
            *requiredSize = need;
        if (!detail) {
            error = detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER;
        } else if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            error = ERROR_INVALID_USER_BUFFER;
            BleSimNote("fault: SP_DEVICE_INTERFACE_DETAIL_DATA_A.cbSize %lu, expected %u",
                       (unsigned long)detail->cbSize, (unsigned)sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
        } else if (detailSize < need) {
            error = ERROR_INSUFFICIENT_BUFFER;
        } else if (info && info->cbSize != sizeof(SP_DEVINFO_DATA)) {
            error = ERROR_INVALID_USER_BUFFER;
            BleSimNote("fault: SP_DEVINFO_DATA.cbSize %lu, expected %u", (unsigned long)info->cbSize,
                       (unsigned)sizeof(SP_DEVINFO_DATA));
        } else {
            memcpy(detail->DevicePath, path, strlen(path) + 1);
            if (info) {
                info->ClassGuid = BluetoothClass;
                info->DevInst = BLE_SIM_NODE_BASE + 2 * (DWORD)device;
                info->Reserved = 0;
            }
        }
    }
    BleSimNote("SetupDiGetDeviceInterfaceDetailA(set %i, %i, %lu bytes) -> %i, error %lu, %lu needed%s%s", s, device,
               (unsigned long)detailSize, error == ERROR_SUCCESS, (unsigned long)error, (unsigned long)need,
               error == ERROR_SUCCESS ? ": " : "", error == ERROR_SUCCESS ? path : "");
    StandinUnlock();
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    int s = SetIndex(set);
    if (s < 0) {
        auto real = System<decltype(&SetupDiDestroyDeviceInfoList)>("SetupDiDestroyDeviceInfoList");
        if (!real) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return real(set);
    }
    StandinLock();
    bool ok = Sets[s].used;
    Sets[s].used = false;
    if (!ok)
        BleSimNote("fault: set %i destroyed twice", s);
    BleSimNote("SetupDiDestroyDeviceInfoList(set %i) -> %i", s, ok);
    StandinUnlock();
    SetLastError(ok ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    return ok;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        Self = instance;
        StandinLockInit();
        DisableThreadLibraryCalls(instance);
        // Read at once, so that every run's transcript shows where each
        // stand-in was loaded from, whether the loader calls it or not.
        S = BleSimStart("setupapi", Self, &Bad);
    } else if (reason == DLL_PROCESS_DETACH) {
        if (S) {
            int open = 0;
            for (const OurSet &set : Sets)
                open += set.used;
            if (open)
                BleSimNote("fault: %i device-information sets never destroyed", open);
            BleSimNote("unloaded; %i sets made", SetsMade);
        }
        RemoveEntries();
        StandinLockDelete();
    }
    return TRUE;
}
