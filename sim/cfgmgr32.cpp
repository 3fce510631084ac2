// The stand-in cfgmgr32.dll: the device tree above the streaming-service
// interfaces that the stand-in setupapi.dll lists. Each interface's node is
// a child of its device's node, which carries the device's name; the
// device's parent is the radio's enumerator. Nodes that are not ours, and
// every other export (cfgmgr32.def forwards them), go to the system's own
// copy, cfgmgr32_wine.dll beside it.
#define _CFGMGR32_ // the functions are defined here, not imported
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602 // the property calls are declared for Vista and later
#include <windows.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <stdio.h>
#include <string.h>

#include "sim/ble_sim.h"

// {b725f130-47ef-101a-a5f1-02608c9eebac}, 10: the device's display name.
static const DEVPROPKEY NameKey = {{0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 10};

static HMODULE Self;
static const LinksSettings *S;
static bool Bad;

template <typename F> static F System(const char *name)
{
    static HMODULE copy;
    if (!copy)
        copy = BleSimSystemCopy("cfgmgr32");
    return copy ? (F)(void *)GetProcAddress(copy, name) : nullptr;
}

static bool Ours(DEVINST node)
{
    bool service;
    return node == BLE_SIM_RADIO_NODE || BleSimNodeDevice(node, &service) >= 0;
}

CONFIGRET WINAPI CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags)
{
    if (!Ours(node)) {
        auto real = System<decltype(&CM_Get_Parent)>("CM_Get_Parent");
        return real ? real(parent, node, flags) : CR_FAILURE;
    }
    StandinLock();
    S = BleSimStart("cfgmgr32", Self, &Bad);
    bool service = false;
    int device = BleSimNodeDevice(node, &service);
    CONFIGRET cr = CR_SUCCESS;
    if (Bad)
        cr = CR_FAILURE;
    else if (!parent)
        cr = CR_INVALID_POINTER;
    else if (flags)
        cr = CR_INVALID_FLAG;
    else if (node == BLE_SIM_RADIO_NODE)
        cr = CR_NO_SUCH_DEVNODE; // the tree above the radio is not modelled
    else if (device >= S->ble.deviceCount)
        cr = CR_NO_SUCH_DEVNODE;
    else
        *parent = service ? node + 1 : BLE_SIM_RADIO_NODE;
    BleSimNote("CM_Get_Parent(0x%lx) -> %lu%s", (unsigned long)node, (unsigned long)cr,
               cr == CR_SUCCESS ? (service ? ", the device" : ", the radio") : "");
    StandinUnlock();
    return cr;
}

CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY *key, DEVPROPTYPE *type, PBYTE buffer,
                                          PULONG size, ULONG flags)
{
    if (!Ours(node)) {
        auto real = System<decltype(&CM_Get_DevNode_PropertyW)>("CM_Get_DevNode_PropertyW");
        return real ? real(node, key, type, buffer, size, flags) : CR_FAILURE;
    }
    StandinLock();
    S = BleSimStart("cfgmgr32", Self, &Bad);
    bool service = false;
    int device = BleSimNodeDevice(node, &service);
    CONFIGRET cr = CR_SUCCESS;
    WCHAR name[LINKS_BLE_NAME + 1] = L"";
    ULONG need = 0;
    if (Bad) {
        cr = CR_FAILURE;
    } else if (!key || !type || !size) {
        cr = CR_INVALID_POINTER;
    } else if (flags) {
        cr = CR_INVALID_FLAG;
    } else if (node != BLE_SIM_RADIO_NODE && device >= S->ble.deviceCount) {
        cr = CR_NO_SUCH_DEVNODE;
    } else if (memcmp(key, &NameKey, sizeof NameKey) != 0) {
        cr = CR_NO_SUCH_VALUE;
    } else {
        if (node == BLE_SIM_RADIO_NODE)
            wcscpy(name, L"Microsoft Bluetooth LE Enumerator");
        else if (service) // the streaming service's own node is named by the system, not by the device
            wcscpy(name, L"Bluetooth LE Generic Attribute Service");
        else if (S->ble.devices[device].name[0] &&
                 !MultiByteToWideChar(CP_UTF8, 0, S->ble.devices[device].name, -1, name, LINKS_BLE_NAME))
            name[0] = 0;
        need = (ULONG)((wcslen(name) + 1) * sizeof(WCHAR));
        *type = DEVPROP_TYPE_STRING;
        if (!buffer || *size < need)
            cr = CR_BUFFER_SMALL;
        else
            memcpy(buffer, name, need);
        *size = need;
    }
    BleSimNote("CM_Get_DevNode_PropertyW(0x%lx, %s) -> %lu, %lu bytes%s%ls%s", (unsigned long)node,
               key && !memcmp(key, &NameKey, sizeof NameKey) ? "name" : "another key", (unsigned long)cr,
               (unsigned long)need, cr == CR_SUCCESS ? ": \"" : "", cr == CR_SUCCESS ? name : L"",
               cr == CR_SUCCESS ? "\"" : "");
    StandinUnlock();
    return cr;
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
        S = BleSimStart("cfgmgr32", Self, &Bad);
    } else if (reason == DLL_PROCESS_DETACH) {
        StandinLockDelete();
    }
    return TRUE;
}
