/*
 * Serves the loader's device search, device open and GATT calls from a single FakeBle object that
 * the test fills in. InstallFake points the BleEnum and BleApi tables, the tick source and the
 * sleep sink at the functions below, which reach that object through the global Fake. An
 * interface's position in the list ties the calls together: enumeration hands it on, the device
 * node numbers encode it, and the open turns it into a handle that the GATT calls map back. Checks
 * on arguments come first, then the answer the test has set. RemoveFake has to run before the
 * object goes away.
 */
#include "tests/ble/fake_ble.h"

#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include "core/clock.h"

// Borrowed from the caller of InstallFake, and dereferenced without a null check by the functions
// below, so the object must live until RemoveFake.
FakeBle *Fake;

// Builds a characteristic of the first service, whose handle FakeGetServices reports as 0x000C.
// The value sits one handle above the declaration: 0x0011 gives 0x0012.
static BleGattCharacteristic MakeCharacteristic(const BleGuid &uuid, uint16_t handle)
{
    BleGattCharacteristic c;
    // Clears the properties not named below, such as IsReadable, which a local record would
    // otherwise leave undefined.
    memset(&c, 0, sizeof c);
    c.ServiceHandle = 0x000C;
    c.CharacteristicUuid.IsShortUuid = 0;
    c.CharacteristicUuid.Value.LongUuid = uuid;
    c.AttributeHandle = handle;
    c.CharacteristicValueHandle = (uint16_t)(handle + 1);
    c.IsWritable = c.IsWritableWithoutResponse = c.IsNotifiable = 1;
    return c;
}

FakeBle::FakeBle()
{
    characteristics = {MakeCharacteristic(BleCharacteristicUuids[0], FAKE_HANDLE_OUT),
                       MakeCharacteristic(BleCharacteristicUuids[1], FAKE_HANDLE_IN),
                       MakeCharacteristic(BleCharacteristicUuids[2], FAKE_HANDLE_SPARE)};
    // Paired with characteristics by index. A test that adds a characteristic must add a list here
    // too, even an empty one, because FakeGetDescriptors looks it up with at(), which throws when
    // the index is missing.
    descriptors = {{BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION},
                   {BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION},
                   {BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION}};
}

// Calls the registered callback directly, so it has run to its end when this returns. It needs a
// live registration: callback is null before FakeRegisterEvent succeeds and again after
// FakeUnregisterEvent. The record and event are locals, so the callback must copy what it wants to
// keep.
void FakeBle::Notify(uint16_t handle, const std::vector<uint8_t> &bytes)
{
    // Laid out as a 32-bit byte count followed by the data. Three data bytes make a record of
    // seven, and the event's size below covers the count as well.
    std::vector<uint8_t> record(4 + bytes.size());
    uint32_t n = (uint32_t)bytes.size();
    memcpy(record.data(), &n, 4);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes. The record is then just the count.
    if (!bytes.empty())
        memcpy(record.data() + 4, bytes.data(), bytes.size());
    BleGattValueChangedEvent event;
    event.ChangedAttributeHandle = handle;
    event.CharacteristicValueDataSize = record.size();
    event.CharacteristicValue = (BleGattCharacteristicValue *)record.data();
    callback(BLE_EVENT_CHARACTERISTIC_VALUE_CHANGED, &event, context);
}

std::vector<FakeWrite> FakeBle::WritesTo(uint16_t handle) const
{
    std::vector<FakeWrite> out;
    for (const FakeWrite &w : writes)
        if (w.handle == handle)
            out.push_back(w);
    return out;
}

// The instance number keeps two interfaces with the same address apart. FakeCreateFile takes the
// first equal path, so equal paths would both open the first interface.
std::string FakePath(const char *address, int instance)
{
    char path[200];
    snprintf(path, sizeof path,
             "\\\\?\\BTHLEDevice#{331a36f5-2459-45ea-9d95-6142f0c4b307}_%s#8&2a41b9f&%d&0020#"
             "{6e3bb679-4372-40c8-9eaa-4509df260cd8}",
             address, instance);
    return path;
}

// ---- handles -----------------------------------------------------------------

// Device handles above 4 GB on x86_64, so that a handle cut to 32 bits shows.
static HANDLE DeviceHandle(size_t index)
{
    // Handles are 16 apart: index 2 gives 0x0000123456789020 on x86_64 and 0x5620 on i686.
    return (HANDLE)(uintptr_t)(sizeof(void *) == 8 ? 0x0000123456789000ull + index * 16 : 0x5600 + index * 16);
}

// Markers that are compared and never dereferenced; they only have to differ from null and
// INVALID_HANDLE_VALUE.
static const HDEVINFO FAKE_SET = (HDEVINFO)(uintptr_t)0x5E70;
static void *const FAKE_EVENT = (void *)(uintptr_t)0xE7E0;

// Reverses DeviceHandle by trying each interface, and gives -1 for a foreign handle. It tells
// which interface a handle belongs to; how many are open is counted in openHandles.
static int OpenedIndex(HANDLE device)
{
    for (size_t i = 0; i < Fake->interfaces.size(); i++)
        if (DeviceHandle(i) == device)
            return (int)i;
    return -1;
}

// ---- enumeration -----------------------------------------------------------------

static bool IsServiceClass(const GUID *g)
{
    // Compares the bytes of two different GUID types, which works because they share one layout. A
    // null class is refused.
    return g && memcmp(g, &BleServiceUuid, sizeof *g) == 0;
}

static HDEVINFO WINAPI FakeGetClassDevs(const GUID *classGuid, PCSTR enumerator, HWND parent, DWORD flags)
{
    // Only the exact search the loader is expected to make succeeds; any other argument gets the
    // failure value and leaves the count of open sets alone.
    if (!IsServiceClass(classGuid) || enumerator || parent || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
        return INVALID_HANDLE_VALUE;
    Fake->classDevsOpen++;
    return FAKE_SET;
}

static BOOL WINAPI FakeEnumInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID *cls, DWORD index,
                                      PSP_DEVICE_INTERFACE_DATA data)
{
    if (set != FAKE_SET || info || !IsServiceClass(cls) || data->cbSize != sizeof *data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Running past the end has its own error code, apart from bad arguments. With two interfaces,
    // indexes 0 and 1 succeed and 2 reports ERROR_NO_MORE_ITEMS.
    if (index >= Fake->interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // Carries the index to FakeInterfaceDetail, which has no other way to know the interface
    // meant.
    data->Reserved = index;
    return TRUE;
}

static BOOL WINAPI FakeInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                                       PSP_DEVINFO_DATA info)
{
    size_t index = data->Reserved;
    const std::string &path = Fake->interfaces.at(index).path;
    // Counts from the start of DevicePath, not from the record's padded size: a path of 100
    // characters needs 4 + 100 + 1 = 105 bytes. It is reported before any check, so a first call
    // with no buffer learns the size while failing with ERROR_INSUFFICIENT_BUFFER.
    DWORD need = (DWORD)(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (required)
        *required = need;
    if (set != FAKE_SET) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!detail || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The real call refuses a cbSize other than the record's own size.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || (info && info->cbSize != sizeof *info)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    // Starts the chain of node numbers. Interface 1 gets 101, FakeGetParent turns that into 1101,
    // and FakeGetProperty subtracts 1100 to return to 1.
    if (info)
        info->DevInst = (DEVINST)(100 + index);
    return TRUE;
}

static BOOL WINAPI FakeDestroy(HDEVINFO set)
{
    if (set == FAKE_SET)
        Fake->classDevsOpen--;
    return set == FAKE_SET;
}

static CONFIGRET WINAPI FakeGetParent(PDEVINST parent, DEVINST devInst, ULONG flags)
{
    if (Fake->parentFails || flags != 0)
        return CR_FAILURE;
    *parent = devInst + 1000;
    return CR_SUCCESS;
}

static CONFIGRET WINAPI FakeGetProperty(DEVINST devInst, const BleDevPropKey *key, BleDevPropType *type,
                                        PBYTE buffer, PULONG size, ULONG flags)
{
    // Written out apart from the loader's own key, so a change to that key ends in
    // CR_NO_SUCH_VALUE here.
    static const BleDevPropKey name = {
        {0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 10};
    // Unsigned arithmetic: asking the interface's own node 101 instead of its parent wraps to a
    // huge index, which the range check refuses.
    size_t index = devInst - 1100;
    if (index >= Fake->interfaces.size() || memcmp(key, &name, sizeof name) != 0 || flags != 0)
        return CR_NO_SUCH_VALUE;
    const FakeInterface &f = Fake->interfaces[index];
    std::vector<uint8_t> bytes;
    // Spells each UTF-16 unit low byte first. The name "AB" with its terminator becomes 41 00 42
    // 00 00 00, six bytes.
    for (wchar_t c : f.name) {
        bytes.push_back((uint8_t)(c & 0xFF));
        bytes.push_back((uint8_t)((unsigned)c >> 8));
    }
    if (!f.noTerminator) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    if (bytes.size() > *size)
        return CR_BUFFER_SMALL;
    // Must run while *size still holds the buffer's capacity, since the reported count replaces it
    // below. That count may differ from the bytes copied: nameBytes = 3 reports 3 for the six
    // bytes of "AB".
    memset(buffer, 'X', *size); // whatever follows the name is not part of it
    memcpy(buffer, bytes.data(), bytes.size());
    *size = f.nameBytes >= 0 ? (ULONG)f.nameBytes : (ULONG)bytes.size();
    *type = f.nameType;
    return CR_SUCCESS;
}

static HANDLE WINAPI FakeCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE templateFile)
{
    // Recorded before any check, so failed attempts appear in opened too.
    Fake->opened.push_back(path);
    for (size_t i = 0; i < Fake->interfaces.size(); i++) {
        const FakeInterface &f = Fake->interfaces[i];
        if (f.path != path)
            continue;
        // Checked only once a path matches; an unknown path ends in ERROR_FILE_NOT_FOUND whatever
        // the other arguments are. A share mode of 0 asks for exclusive use.
        if (access != (GENERIC_READ | GENERIC_WRITE) || share != 0 || security || disposition != OPEN_EXISTING ||
            flags != 0 || templateFile) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        if (f.openError) {
            SetLastError(f.openError);
            return INVALID_HANDLE_VALUE;
        }
        Fake->openHandles++;
        return DeviceHandle(i);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

static BOOL WINAPI FakeCloseHandle(HANDLE h)
{
    if (OpenedIndex(h) < 0)
        return FALSE;
    Fake->openHandles--;
    return TRUE;
}

// ---- GATT -------------------------------------------------------------------------

static BleHresult BLE_WINAPI FakeGetServices(void *device, uint16_t count, BleGattService *services,
                                             uint16_t *actual, uint32_t flags)
{
    // Callers ask twice: without a buffer they get the count and servicesFirst, with one they get
    // the records and servicesSecond. Both results are the test's choice and do not depend on what
    // was filled in.
    if (OpenedIndex(device) < 0 || flags != 0)
        return BLE_HR_INVALIDARG;
    *actual = (uint16_t)Fake->services;
    if (!services)
        return Fake->servicesFirst;
    for (int i = 0; i < Fake->services && i < count; i++) {
        memset(&services[i], 0, sizeof services[i]);
        services[i].ServiceUuid.Value.LongUuid = BleServiceUuid;
        // The first service lies at 0x000C and a second at 0x004C. FakeGetCharacteristics accepts
        // the first alone, so picking another one fails.
        services[i].AttributeHandle = (uint16_t)(0x000C + 0x40 * i);
    }
    return Fake->servicesSecond;
}

static BleHresult BLE_WINAPI FakeGetCharacteristics(void *device, BleGattService *service, uint16_t count,
                                                    BleGattCharacteristic *out, uint16_t *actual, uint32_t flags)
{
    if (OpenedIndex(device) < 0 || !service || service->AttributeHandle != 0x000C || flags != 0)
        return BLE_HR_INVALIDARG;
    *actual = (uint16_t)Fake->characteristics.size();
    if (!out)
        return Fake->characteristicsFirst;
    // Fills no more than the caller's count, while *actual keeps the full number, so a list that
    // grew between two calls can be imitated.
    for (size_t i = 0; i < Fake->characteristics.size() && i < count; i++)
        out[i] = Fake->characteristics[i];
    return Fake->characteristicsSecond;
}

// Matches on AttributeHandle alone, so the caller may pass its own copy. Null or an unknown handle
// gives -1.
static int CharacteristicIndex(const BleGattCharacteristic *c)
{
    for (size_t i = 0; i < Fake->characteristics.size(); i++)
        if (c && Fake->characteristics[i].AttributeHandle == c->AttributeHandle)
            return (int)i;
    return -1;
}

static BleHresult BLE_WINAPI FakeGetDescriptors(void *device, BleGattCharacteristic *c, uint16_t count,
                                                BleGattDescriptor *out, uint16_t *actual, uint32_t flags)
{
    int index = CharacteristicIndex(c);
    if (OpenedIndex(device) < 0 || index < 0 || flags != 0)
        return BLE_HR_INVALIDARG;
    const std::vector<int32_t> &types = Fake->descriptors.at(index);
    *actual = (uint16_t)types.size();
    if (!out)
        return Fake->descriptorsFirst;
    for (size_t i = 0; i < types.size() && i < count; i++) {
        memset(&out[i], 0, sizeof out[i]);
        out[i].ServiceHandle = c->ServiceHandle;
        out[i].CharacteristicHandle = c->AttributeHandle;
        out[i].DescriptorType = types[i];
        // Descriptors follow the declaration and the value: for FAKE_HANDLE_IN, 0x0021, the first
        // is 0x0023 and the next 0x0024.
        out[i].AttributeHandle = (uint16_t)(c->AttributeHandle + 2 + i);
    }
    return BLE_HR_OK;
}

static BleHresult BLE_WINAPI FakeGetCharacteristicValue(void *, BleGattCharacteristic *, uint32_t,
                                                        BleGattCharacteristicValue *, uint16_t *, uint32_t)
{
    // Reading a value from the device marks the test as failed, but does not stop it; the caller
    // still gets an error to handle.
    ADD_FAILURE_AT(__FILE__, __LINE__);
    return BLE_HR_INVALIDARG;
}

static BleHresult BLE_WINAPI FakeGetDescriptorValue(void *, BleGattDescriptor *, uint32_t, BleGattDescriptorValue *,
                                                    uint16_t *, uint32_t)
{
    ADD_FAILURE_AT(__FILE__, __LINE__);
    return BLE_HR_INVALIDARG;
}

static BleHresult BLE_WINAPI FakeSetCharacteristicValue(void *device, BleGattCharacteristic *c,
                                                        BleGattCharacteristicValue *value, uint64_t context,
                                                        uint32_t flags)
{
    if (OpenedIndex(device) < 0 || CharacteristicIndex(c) < 0 || !value)
        return BLE_HR_INVALIDARG;
    // Copies the data, as the caller's buffer need not outlive the call. The write is recorded
    // before its result is chosen, so writes that fail are listed as well.
    FakeWrite w{c->AttributeHandle, std::vector<uint8_t>(value->Data, value->Data + value->DataSize), context, flags};
    Fake->writes.push_back(w);
    // Runs before the result is taken from the queue, so with an empty queue the hook can still
    // decide the result of this very write.
    if (Fake->onWrite)
        Fake->onWrite(w);
    BleHresult hr = BLE_HR_OK;
    // Each accepted write uses up one entry. A queue holding one error fails the first write and
    // lets the second succeed.
    if (!Fake->writeResults.empty()) {
        hr = Fake->writeResults.front();
        Fake->writeResults.pop_front();
    }
    return hr;
}

static BleHresult BLE_WINAPI FakeSetDescriptorValue(void *device, BleGattDescriptor *d, BleGattDescriptorValue *v,
                                                    uint32_t flags)
{
    if (OpenedIndex(device) < 0 || !d || !v)
        return BLE_HR_INVALIDARG;
    Fake->descriptorWrites.push_back({d->AttributeHandle, v->DescriptorType,
                                      v->u.ClientCharacteristicConfiguration.IsSubscribeToNotification,
                                      v->u.ClientCharacteristicConfiguration.IsSubscribeToIndication, flags});
    // Moves the clock before returning, so the caller sees the write as having taken time: from
    // 1000, an entry of 300 leaves 1300. Durations and results are separate queues and may differ
    // in length.
    if (!Fake->descriptorMs.empty()) {
        Fake->nowMs += Fake->descriptorMs.front();
        Fake->descriptorMs.pop_front();
    }
    BleHresult hr = BLE_HR_OK;
    if (!Fake->descriptorResults.empty()) {
        hr = Fake->descriptorResults.front();
        Fake->descriptorResults.pop_front();
    }
    return hr;
}

static BleHresult BLE_WINAPI FakeRegisterEvent(void *device, int32_t type, void *registration,
                                               BleGattEventCallback callback, void *context, void **event,
                                               uint32_t flags)
{
    if (OpenedIndex(device) < 0 || !registration || !callback || !event)
        return BLE_HR_INVALIDARG;
    const uint8_t *r = (const uint8_t *)registration;
    // Copies room for two characteristics whatever count the record states, so the caller's buffer
    // must be at least that long. It happens before the result is checked, so refused
    // registrations are recorded too.
    Fake->registration.assign(r, r + BLE_GATT_REGISTRATION_SIZE(2));
    Fake->eventType = type;
    Fake->registerFlags = flags;
    if (Fake->registerResult != BLE_HR_OK)
        return Fake->registerResult;
    // Everything is in place before onRegister runs, so the hook may call Notify and deliver a
    // value before the registering call has returned.
    Fake->callback = callback;
    Fake->context = context;
    Fake->registered++;
    *event = FAKE_EVENT;
    if (Fake->onRegister)
        Fake->onRegister();
    return BLE_HR_OK;
}

static BleHresult BLE_WINAPI FakeUnregisterEvent(void *event, uint32_t flags)
{
    if (event != FAKE_EVENT || flags != 0)
        return BLE_HR_INVALIDARG;
    Fake->registered--;
    Fake->callback = nullptr;
    return BLE_HR_OK;
}

// ---- installation --------------------------------------------------------------------

static uint32_t FakeTick(void) { return Fake->nowMs; }
// Returns at once and moves the clock instead, so loops that wait for a timeout reach it without
// real delay.
static void FakeSleep(uint32_t ms)
{
    Fake->sleeps.push_back(ms);
    Fake->nowMs += ms;
}
static uint32_t (*savedTick)(void);
static void (*savedSleep)(uint32_t);

void InstallFake(FakeBle *fake)
{
    Fake = fake;
    BleEnum.SetupDiGetClassDevsA = FakeGetClassDevs;
    BleEnum.SetupDiEnumDeviceInterfaces = FakeEnumInterfaces;
    BleEnum.SetupDiGetDeviceInterfaceDetailA = FakeInterfaceDetail;
    BleEnum.SetupDiDestroyDeviceInfoList = FakeDestroy;
    BleEnum.CM_Get_Parent = FakeGetParent;
    BleEnum.CM_Get_DevNode_PropertyW = FakeGetProperty;
    BleEnum.CreateFileA = FakeCreateFile;
    BleEnum.CloseHandle = FakeCloseHandle;
    // Keeps a module that is already loaded and fills in a marker only when there is none.
    if (!BleApi.module)
        BleApi.module = (void *)(uintptr_t)0xB1E0; // loaded, as far as the link can tell
    BleApi.procs.BluetoothGATTGetServices = FakeGetServices;
    BleApi.procs.BluetoothGATTGetCharacteristics = FakeGetCharacteristics;
    BleApi.procs.BluetoothGATTGetDescriptors = FakeGetDescriptors;
    BleApi.procs.BluetoothGATTGetCharacteristicValue = FakeGetCharacteristicValue;
    BleApi.procs.BluetoothGATTGetDescriptorValue = FakeGetDescriptorValue;
    BleApi.procs.BluetoothGATTSetCharacteristicValue = FakeSetCharacteristicValue;
    BleApi.procs.BluetoothGATTSetDescriptorValue = FakeSetDescriptorValue;
    BleApi.procs.BluetoothGATTRegisterEvent = FakeRegisterEvent;
    BleApi.procs.BluetoothGATTUnregisterEvent = FakeUnregisterEvent;
    // Guards against a second install without a removal between. Saving then would store FakeTick
    // as the original, and RemoveFake would leave the fake clock in place.
    if (TickSource != FakeTick) {
        savedTick = TickSource;
        savedSleep = SleepSink;
    }
    TickSource = FakeTick;
    SleepSink = FakeSleep;
}

// Needs an earlier InstallFake, which fills the two saved pointers. The clock goes back before
// Fake is cleared because FakeTick and FakeSleep dereference it.
void RemoveFake(void)
{
    TickSource = savedTick;
    SleepSink = savedSleep;
    BleEnum = BleEnumApi{};
    BleApi = BleApiState{};
    Fake = nullptr;
}
