// Bluetooth LE link: finds the device among the system's streaming-service
// interfaces, opens the service, subscribes to its two data characteristics
// and moves the byte stream under the module's credit-based flow control.
// Everything here runs on the main thread except OnBleEvent, which the
// Bluetooth stack calls on a thread of its own; the data it shares with the
// main thread is in ble_stream.cpp. The file ends with the link's table.
#include "link/ble.h"

#include <stdarg.h>
#include <string.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/state.h"
#include "link/ble_enum.h"
#include "link/link_ops.h"
#include "link/listing.h"

// 331A36F5-2459-45EA-9D95-6142F0C4B307: the streaming service, which is also
// the device-interface class the system registers for it.
const BleGuid BleServiceUuid = {0x331A36F5, 0x2459, 0x45EA, {0x9D, 0x95, 0x61, 0x42, 0xF0, 0xC4, 0xB3, 0x07}};
const BleGuid BleCharacteristicUuids[3] = {
    // A9DA6040-0823-4995-94EC-9CE41CA28833: data to the device, its credit back
    {0xA9DA6040, 0x0823, 0x4995, {0x94, 0xEC, 0x9C, 0xE4, 0x1C, 0xA2, 0x88, 0x33}},
    // A73E9A10-628F-4494-A099-12EFAF72258F: data from the device, our credit out
    {0xA73E9A10, 0x628F, 0x4494, {0xA0, 0x99, 0x12, 0xEF, 0xAF, 0x72, 0x25, 0x8F}},
    // 75A9F022-AF03-4E41-B4BC-9DE90A47D50B: present, not used
    {0x75A9F022, 0xAF03, 0x4E41, {0xB4, 0xBC, 0x9D, 0xE9, 0x0A, 0x47, 0xD5, 0x0B}},
};

char LastBlePath[BLE_PATH_SIZE];

static_assert(sizeof(GUID) == sizeof(BleGuid), "GUID layout");

// ---- device search --------------------------------------------------------

// The device name, UTF-16 as the configuration manager gives it, narrowed to
// the low byte of each code unit. It ends at the first zero unit, at the byte
// count returned and at 260 units, whichever comes first. Returns its length.
static unsigned NarrowName(const BYTE *wide, ULONG bytes, char *name, unsigned size)
{
    unsigned units = bytes / 2;
    if (units > size - 1)
        units = size - 1;
    unsigned n = 0;
    for (; n < units; n++) {
        unsigned unit = wide[2 * n] | wide[2 * n + 1] << 8;
        if (unit == 0)
            break;
        name[n] = (char)(unit & 0xFF);
    }
    name[n] = '\0';
    return n;
}

// The interface's device path (cut to 259 characters) and device instance.
// 1 = got them, 0 = skip this interface, -1 = end the search.
static int ReadInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA *data, char path[BLE_PATH_SIZE], DEVINST *devInst)
{
    DWORD need = 0;
    if (!BleEnum.SetupDiGetDeviceInterfaceDetailA(set, data, nullptr, 0, &need, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    // Never smaller than the record itself, and one zero byte beyond what the
    // call may fill, so that the path always ends.
    DWORD size = need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ? (DWORD)sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) : need;
    SP_DEVICE_INTERFACE_DETAIL_DATA_A *detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_A *)LinkAlloc(size + 1);
    if (!detail)
        return -1;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A); // the record's size, not the buffer's
    SP_DEVINFO_DATA info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    if (!BleEnum.SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, nullptr, &info)) {
        LinkFree(detail);
        return -1;
    }
    CopyText(path, BLE_PATH_SIZE, detail->DevicePath);
    *devInst = info.DevInst;
    LinkFree(detail);
    return 1;
}

// The name of the device whose interface is devInst (the interface's
// parent), narrowed, into name (BLE_PATH_SIZE + 1 bytes). 1 = got it;
// 0 = the device has no text name; -1 = a call failed, end the search.
static int ReadDeviceName(DEVINST devInst, char name[BLE_PATH_SIZE + 1], unsigned *length)
{
    DEVINST parent = 0;
    if (BleEnum.CM_Get_Parent(&parent, devInst, 0) != CR_SUCCESS)
        return -1;
    BYTE wide[520];
    ULONG bytes = sizeof wide;
    BleDevPropType type = 0;
    if (BleEnum.CM_Get_DevNode_PropertyW(parent, &BleDevPKeyName, &type, wide, &bytes, 0) != CR_SUCCESS)
        return -1;
    if (type != BLE_DEVPROP_TYPE_STRING)
        return 0;
    if (bytes > sizeof wide)
        bytes = sizeof wide;
    *length = NarrowName(wide, bytes, name, BLE_PATH_SIZE + 1);
    return 1;
}

static void PutCandidate(char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE], int count, const char *path)
{
    if (LastBlePath[0] && strcmp(path, LastBlePath) == 0) {
        if (count > 0)
            memcpy(list[count], list[0], BLE_PATH_SIZE);
        CopyText(list[0], BLE_PATH_SIZE, path);
    } else {
        CopyText(list[count], BLE_PATH_SIZE, path);
    }
}

// Walks the streaming-service interfaces present, in the system's order:
// visit gets each one's device path and device instance and answers true
// to stop there. An interface whose path cannot be read is passed over; a
// failed read of its detail ends the walk.
static void WalkInterfaces(bool (*visit)(void *context, const char *path, DEVINST devInst), void *context)
{
    GUID serviceClass;
    memcpy(&serviceClass, &BleServiceUuid, sizeof serviceClass);
    HDEVINFO set = BleEnum.SetupDiGetClassDevsA(&serviceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return;
    for (DWORD index = 0;; index++) {
        SP_DEVICE_INTERFACE_DATA data;
        memset(&data, 0, sizeof data);
        data.cbSize = sizeof data;
        if (!BleEnum.SetupDiEnumDeviceInterfaces(set, nullptr, &serviceClass, index, &data))
            break;
        char path[BLE_PATH_SIZE];
        DEVINST devInst = 0;
        int got = ReadInterface(set, &data, path, &devInst);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        if (visit(context, path, devInst))
            break;
    }
    BleEnum.SetupDiDestroyDeviceInfoList(set);
}

namespace {
struct Candidates {
    char (*list)[BLE_PATH_SIZE];
    int count;
    bool addressMode;
    uint8_t wanted[6];
};
} // namespace

// The address an interface's path carries right after "}_", which ends the
// path or its part before "#"; false when there is none.
static bool PathAddress(const char *path, uint8_t address[6])
{
    const char *end = ParseMacInPath(path, address);
    return end && (*end == '\0' || *end == '#');
}

// One interface for FindBleDevices; true when the search is over.
static bool TakeCandidate(void *context, const char *path, DEVINST devInst)
{
    Candidates &c = *(Candidates *)context;
    if (c.addressMode) {
        // The address is part of the path, right after "}_".
        uint8_t address[6];
        if (!PathAddress(path, address)) {
            c.count = 0;
            return true;
        }
        if (memcmp(address, c.wanted, 6) == 0) {
            CopyText(c.list[0], BLE_PATH_SIZE, path);
            c.count = 1;
            return true;
        }
        return false;
    }
    // Name mode: the name belongs to the interface's parent, the device.
    char name[BLE_PATH_SIZE + 1];
    unsigned nameLength = 0;
    int named = ReadDeviceName(devInst, name, &nameLength);
    if (named < 0)
        return true;
    if (named == 0)
        return false; // no name to compare
    const size_t idLength = strlen(DeviceId);
    if (nameLength != idLength || memcmp(name, DeviceId, idLength) != 0)
        return false; // exactly: byte for byte, case counts, no wildcards
    PutCandidate(c.list, c.count, path);
    c.count++;
    return c.count == BLE_MAX_CANDIDATES;
}

int FindBleDevices(char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE])
{
    Candidates c;
    c.list = list;
    c.count = 0;
    memset(c.wanted, 0, sizeof c.wanted);
    c.addressMode = *ParseMac(DeviceId, c.wanted) == '\0';
    if (!LoadBleEnum())
        return 0;
    WalkInterfaces(TakeCandidate, &c);
    return c.count;
}

// ---- open and close -------------------------------------------------------

static void TakeDownBle(BleLink *link)
{
    unsigned left = BleRingCount(link);
    if (left)
        LogPrintf("CloseBle warning: %u bytes remained in rec buf\n", left);
    // No callback can run once the registration is gone; only then is the
    // link's memory given back.
    if (link->valueChangedEvent) {
        BleApi.procs.BluetoothGATTUnregisterEvent(link->valueChangedEvent, BLE_GATT_FLAG_NONE);
        link->valueChangedEvent = nullptr;
    }
    if (link->device != BLE_INVALID_DEVICE) {
        BleEnum.CloseHandle(link->device);
        link->device = BLE_INVALID_DEVICE;
    }
    LinkFree(link->characteristics);
    LinkFree(link->registration);
    link->~BleLink();
    LinkFree(link);
}

// The failure line of a GATT call (or of an open step that has an HRESULT),
// "!<call>: 0x<low 16 bits>", then `held` given back (heap memory of the
// failed step, may be null), and -1: an open step fails in one statement.
static int GattFailure(const char *call, BleHresult hr, void *held = nullptr)
{
    LogPrintf("!%s: 0x%x\n", call, BleHrLow(hr));
    LinkFree(held);
    return -1;
}

static bool SameGuid(const BleGuid &a, const BleGuid &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// Reads the first service's characteristics into the link. 0 or -1, logged.
static int ReadCharacteristics(BleLink *link)
{
    BleGetServicesFn getServices = BleApi.procs.BluetoothGATTGetServices;
    BleGetCharacteristicsFn getCharacteristics = BleApi.procs.BluetoothGATTGetCharacteristics;

    uint16_t count = 0;
    BleHresult hr = getServices(link->device, 0, nullptr, &count, BLE_GATT_FLAG_NONE);
    if (hr != BLE_HR_MORE_DATA)
        return GattFailure("BluetoothGATTGetServices", hr);
    BleGattService *services = (BleGattService *)LinkAlloc((size_t)(count ? count : 1) * sizeof(BleGattService));
    if (!services) {
        LogPrintf("!pServiceBuffer out of memory\n");
        return -1;
    }
    uint16_t actual = 0;
    hr = getServices(link->device, count, services, &actual, BLE_GATT_FLAG_NONE);
    if (actual > count)
        actual = count;
    if (hr != BLE_HR_OK || actual == 0) // without a service there is nothing to go on with
        return GattFailure("BluetoothGATTGetServices", hr, services);
    if (actual > 1)
        LogPrintf("Warning: multiple device services. Only the 1st one will be considered further.\n");

    count = 0;
    hr = getCharacteristics(link->device, &services[0], 0, nullptr, &count, BLE_GATT_FLAG_NONE);
    if (hr != BLE_HR_MORE_DATA)
        return GattFailure("BluetoothGATTGetCharacteristics", hr, services);
    if (count == 0) {
        LogPrintf("!No characteristics found\n");
        LinkFree(services);
        return -1;
    }
    link->characteristics = (BleGattCharacteristic *)LinkAlloc((size_t)count * sizeof(BleGattCharacteristic));
    if (!link->characteristics) {
        LogPrintf("!Characteristic array out of memory\n");
        LinkFree(services);
        return -1;
    }
    actual = 0;
    hr = getCharacteristics(link->device, &services[0], count, link->characteristics, &actual, BLE_GATT_FLAG_NONE);
    LinkFree(services);
    if (hr != BLE_HR_OK)
        return GattFailure("BluetoothGATTGetCharacteristics", hr);
    link->characteristicCount = actual < count ? actual : count;
    return 0;
}

// The open steps after the link object exists; 0 or -1, each failure logged.
static int OpenBleSteps(const char *path, BleLink *link)
{
    HANDLE device = BleEnum.CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        LogPrintf("!CreateFile: %u\n", (unsigned)GetLastError());
        return -1;
    }
    link->device = device;

    if (ReadCharacteristics(link) != 0)
        return -1;
    if (link->characteristicCount < 3) {
        LogPrintf("!Too few service characteristics\n");
        return -1;
    }
    for (int i = 0; i < 3; i++) {
        if (!SameGuid(link->characteristics[i].CharacteristicUuid.Value.LongUuid, BleCharacteristicUuids[i])) {
            LogPrintf("!Unexpected order in characteristic array or missing characteristic(s). \t\t\tSource code may require adjustment.\n");
            return -1;
        }
    }

    // Two characteristics, data from the device first: the record is the
    // declared one-entry structure plus one more entry.
    uint8_t *registration = (uint8_t *)LinkAlloc(BLE_GATT_REGISTRATION_SIZE(2));
    if (!registration)
        return GattFailure("BluetoothGATTRegisterEvent", BLE_HR_OUTOFMEMORY);
    link->registration = registration;
    uint16_t two = 2;
    size_t at = offsetof(BleGattValueChangedRegistration, Characteristics);
    memcpy(registration + offsetof(BleGattValueChangedRegistration, NumCharacteristics), &two, sizeof two);
    memcpy(registration + at, &link->characteristics[BLE_DATA_FROM_DEVICE], sizeof(BleGattCharacteristic));
    memcpy(registration + at + sizeof(BleGattCharacteristic), &link->characteristics[BLE_DATA_TO_DEVICE],
           sizeof(BleGattCharacteristic));
    void *event = nullptr;
    BleHresult hr = BleApi.procs.BluetoothGATTRegisterEvent(
        link->device, BLE_EVENT_CHARACTERISTIC_VALUE_CHANGED, registration, OnBleEvent, link, &event,
        BLE_GATT_FLAG_NONE);
    if (hr != BLE_HR_OK)
        return GattFailure("BluetoothGATTRegisterEvent", hr);
    link->valueChangedEvent = event; // from here on the callback may run

    hr = EnableBleNotify(link, BLE_DATA_FROM_DEVICE);
    if (hr == BLE_HR_OK)
        hr = EnableBleNotify(link, BLE_DATA_TO_DEVICE);
    if (hr != BLE_HR_OK)
        return GattFailure("Setting descriptor values failed", hr);
    hr = SendFlowControlMsg(link, INITIAL_BUF_SIZE_MSG, BLE_RING_CAPACITY);
    if (hr != BLE_HR_OK)
        return GattFailure("sendFlowControlMsg(.., INITIAL_BUF_SIZE_MSG, ..)", hr); // the log line keeps this spelling
    return 0;
}

int OpenBle(const char *path, BleLink **out)
{
    *out = nullptr;
    if (!BleApi.module)
        return -1;
    BleFileCallsReady();
    void *memory = LinkAlloc(sizeof(BleLink));
    if (!memory)
        return -1;
    BleLink *link = BleLinkInit(memory);
    if (OpenBleSteps(path, link) == 0) {
        *out = link;
        CopyText(LastBlePath, BLE_PATH_SIZE, path);
        return 0;
    }
    if (strcmp(LastBlePath, path) == 0)
        LastBlePath[0] = '\0';
    TakeDownBle(link);
    return -1;
}

bool OpenBleLink(char *transceiverId)
{
    if (!BleApi.module)
        return false;
    LinkHandle = LINK_NONE;
    static char list[BLE_MAX_CANDIDATES][BLE_PATH_SIZE];
    int count = FindBleDevices(list);
    if (count == 0) {
        LogPrintf("!Matching BLE device has not been found\n");
        return false;
    }
    BleLink *link = nullptr;
    char text[BLE_MAC_TEXT_SIZE];
    for (int i = 0; i < count && !link; i++) {
        uint8_t address[6];
        ParseMacInPath(list[i], address);
        FormatMac(address, text);
        if (i == 0)
            LogPrintf("BLE Xpress devices checked:\n");
        LogPrintf("%i: %s\n", i, text);
        OpenBle(list[i], &link);
    }
    if (!link)
        return false;
    LinkHandle = (LinkHandleValue)link;
    if (transceiverId)
        CopyText(transceiverId, TRANSCEIVER_ID_SIZE, text);
    return true;
}

int CloseBle(LinkHandleValue handle)
{
    if (!BleApi.module || handle == LINK_NONE || handle == 0)
        return -1;
    TakeDownBle((BleLink *)handle);
    return 0;
}

// ---- notifications and flow control ----------------------------------------

// One descriptor write; E_ABORT is tried once more with the same arguments.
BleHresult EnableBleNotify(BleLink *link, int index)
{
    BleGattCharacteristic *characteristic = &link->characteristics[index];
    if (!characteristic->IsNotifiable)
        return BLE_HR_INVALIDARG;
    BleGetDescriptorsFn getDescriptors = BleApi.procs.BluetoothGATTGetDescriptors;
    BleSetDescriptorValueFn setDescriptor = BleApi.procs.BluetoothGATTSetDescriptorValue;

    uint16_t count = 0;
    BleHresult hr = getDescriptors(link->device, characteristic, 0, nullptr, &count, BLE_GATT_FLAG_NONE);
    if (hr != BLE_HR_MORE_DATA)
        return hr;
    if (count == 0)
        return BLE_HR_OK;
    BleGattDescriptor *descriptors = (BleGattDescriptor *)LinkAlloc((size_t)count * sizeof(BleGattDescriptor));
    if (!descriptors)
        return BLE_HR_OUTOFMEMORY;
    uint16_t actual = 0;
    hr = getDescriptors(link->device, characteristic, count, descriptors, &actual, BLE_GATT_FLAG_NONE);
    if (hr != BLE_HR_OK) {
        LinkFree(descriptors);
        return hr;
    }
    if (actual > count)
        actual = count;
    for (unsigned i = 0; i < actual; i++) {
        if (descriptors[i].DescriptorType != BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION)
            continue;
        BleGattDescriptorValue value;
        memset(&value, 0, sizeof value);
        value.DescriptorType = BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION;
        value.u.ClientCharacteristicConfiguration.IsSubscribeToNotification = 1; // notifications, not indications
        uint32_t start = NowMs();
        hr = setDescriptor(link->device, &descriptors[i], &value, BLE_GATT_FLAG_NONE);
        if (hr == BLE_HR_SEM_TIMEOUT) {
            // A slow stack sometimes reports a time-out although the write
            // went through: a quick one is given time to settle and the open
            // goes on; a long one means the device is not answering.
            uint32_t elapsed = NowMs() - start;
            LogPrintf("!BluetoothGATTSetDescriptorValue TIMEOUT after %lu ms\n", (unsigned long)elapsed);
            if (elapsed >= 2000) {
                LinkFree(descriptors);
                return hr;
            }
            SleepMs(10000);
            continue;
        }
        if (hr == BLE_HR_ABORT)
            hr = setDescriptor(link->device, &descriptors[i], &value, BLE_GATT_FLAG_NONE);
        if (hr != BLE_HR_OK) {
            LinkFree(descriptors);
            return hr;
        }
    }
    LinkFree(descriptors);
    return BLE_HR_OK;
}

// A characteristic value of n bytes: the DataSize field and the bytes.
static BleHresult WriteCharacteristic(BleLink *link, int index, const uint8_t *data, unsigned n)
{
    union {
        BleGattCharacteristicValue value;
        uint8_t raw[offsetof(BleGattCharacteristicValue, Data) + BLE_CHUNK_SIZE];
    } buffer;
    buffer.value.DataSize = n;
    memcpy(buffer.raw + offsetof(BleGattCharacteristicValue, Data), data, n);
    return BleApi.procs.BluetoothGATTSetCharacteristicValue(
        link->device, &link->characteristics[index], &buffer.value, 0, BLE_GATT_FLAG_WRITE_WITHOUT_RESPONSE);
}

BleHresult SendFlowControlMsg(BleLink *link, uint8_t kind, uint16_t value)
{
    uint8_t message[3];
    BleBuildFlowMsg(message, kind, value);
    return WriteCharacteristic(link, BLE_DATA_FROM_DEVICE, message, sizeof message);
}

void BLE_WINAPI OnBleEvent(int eventType, void *eventOut, void *context)
{
    BleHandleEvent(eventType, eventOut, context);
}

// ---- data path ----------------------------------------------------------------

static BleHresult WriteChunk(BleLink *link, const uint8_t *data, unsigned length)
{
    return WriteCharacteristic(link, BLE_DATA_TO_DEVICE, data, length);
}

int WriteBle(int length, const void *data)
{
    if (!BleApi.module || LinkHandle == LINK_NONE)
        return -1;
    return BleWriteData((BleLink *)LinkHandle, length, data, WriteChunk);
}

int ReadBle(uint8_t *buffer)
{
    if (!BleApi.module || LinkHandle == LINK_NONE)
        return -1;
    return BleReadByte((BleLink *)LinkHandle, buffer, SendFlowControlMsg);
}

// ---- the link's table ---------------------------------------------------------
// Bluetooth LE failures leave no failure code and never count as a lost link.

static long BleLinkWaiting(void)
{
    if (!BleApi.module || LinkHandle == LINK_NONE)
        return -1;
    return (long)BleRingCount((const BleLink *)LinkHandle);
}

static int BleLinkReadByte(uint8_t *buffer, int *)
{
    return ReadBle(buffer);
}

static int BleLinkWrite(int length, const void *data, int *)
{
    return WriteBle(length, data) == length ? length : -1;
}

static bool BleLinkLost(int)
{
    return false;
}

// ---- the list ------------------------------------------------------------

// One interface for ListBleDevices, with the address its path carries and
// its device's name; false to go on.
static bool TakeListed(void *context, const char *path, DEVINST devInst)
{
    ListingVisit &listing = *(ListingVisit *)context;
    uint8_t address[6];
    if (!PathAddress(path, address))
        return false; // no address: nothing A= could name
    LinkListing device = {};
    device.link = LINK_BLE;
    char text[BLE_MAC_TEXT_SIZE];
    FormatMac(address, text);
    CopyText(device.id, sizeof device.id, text);
    char name[BLE_PATH_SIZE + 1];
    unsigned nameLength = 0;
    int named = ReadDeviceName(devInst, name, &nameLength);
    if (named < 0)
        return true;
    if (named > 0)
        CopyText(device.name, sizeof device.name, name);
    listing.visit(listing.context, &device);
    return false;
}

// Every streaming-service interface, in the order of the search (a fresh
// process remembers no device to put first). A call that fails ends the
// list where it is, as it ends the search.
int ListBleDevices(LinkListVisitor visit, void *context)
{
    const bool loaded = BleApi.module != nullptr;
    if (!loaded && !LoadBleApi())
        return LIST_NO_LIBRARY;
    if (!loaded)
        FreeBleApi(); // only asked whether it is there
    if (!LoadBleEnum()) {
        LogPrintf("!Cannot load the device set-up libraries (setupapi.dll, cfgmgr32.dll)\n");
        return LIST_NO_LIBRARY;
    }
    ListingVisit listing{visit, context};
    WalkInterfaces(TakeListed, &listing);
    return LIST_OK;
}

const LinkOps BleLinkOps = {
    OpenBleLink,     // open
    BleLinkWaiting,  // waiting
    BleLinkReadByte, // readByte
    BleLinkWrite,    // write
    CloseBle,        // close
    BleLinkLost,     // lostLink
};
