// Our own declarations of the Windows Bluetooth LE GATT types and of the
// BluetoothAPIs.dll entry points the link uses. mingw-w64 ships no header for
// them, so they are written here with the platform's layouts (default
// packing), checked below for both Windows targets. They are portable on
// purpose: the value-changed decoding runs and is fuzzed natively too.
//
// The names carry a Ble prefix so that they never clash with a platform
// header that might declare the originals.
#pragma once
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define BLE_WINAPI __stdcall // stdcall on i686; ignored on x86_64
#else
#define BLE_WINAPI
#endif

typedef int32_t BleHresult; // HRESULT: a 32-bit LONG on both targets

// GUID: Data1 to Data3 are little-endian numbers in memory, so a GUID built
// from its text form has the bytes of each of them reversed.
struct BleGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct BleGattUuid { // BTH_LE_UUID
    uint8_t IsShortUuid;
    union {
        uint16_t ShortUuid;
        BleGuid LongUuid;
    } Value;
};

struct BleGattService { // BTH_LE_GATT_SERVICE
    BleGattUuid ServiceUuid;
    uint16_t AttributeHandle;
};

struct BleGattCharacteristic { // BTH_LE_GATT_CHARACTERISTIC
    uint16_t ServiceHandle;
    BleGattUuid CharacteristicUuid;
    uint16_t AttributeHandle;
    uint16_t CharacteristicValueHandle;
    uint8_t IsBroadcastable;
    uint8_t IsReadable;
    uint8_t IsWritable;
    uint8_t IsWritableWithoutResponse;
    uint8_t IsSignedWritable;
    uint8_t IsNotifiable;
    uint8_t IsIndicatable;
    uint8_t HasExtendedProperties;
};

// BTH_LE_GATT_DESCRIPTOR_TYPE (an enum, 4 bytes)
enum : int32_t {
    BLE_DESC_CHARACTERISTIC_EXTENDED_PROPERTIES = 0,
    BLE_DESC_CHARACTERISTIC_USER_DESCRIPTION = 1,
    BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION = 2,
    BLE_DESC_SERVER_CHARACTERISTIC_CONFIGURATION = 3,
    BLE_DESC_CHARACTERISTIC_FORMAT = 4,
    BLE_DESC_CHARACTERISTIC_AGGREGATE_FORMAT = 5,
    BLE_DESC_CUSTOM = 6,
};

struct BleGattDescriptor { // BTH_LE_GATT_DESCRIPTOR
    uint16_t ServiceHandle;
    uint16_t CharacteristicHandle;
    int32_t DescriptorType;
    BleGattUuid DescriptorUuid;
    uint16_t AttributeHandle;
};

struct BleGattDescriptorValue { // BTH_LE_GATT_DESCRIPTOR_VALUE
    int32_t DescriptorType;
    BleGattUuid DescriptorUuid;
    union {
        struct {
            uint8_t IsReliableWriteEnabled;
            uint8_t IsAuxiliariesWritable;
        } CharacteristicExtendedProperties;
        struct {
            uint8_t IsBroadcast;
        } ServerCharacteristicConfiguration;
        struct {
            uint8_t IsSubscribeToNotification;
            uint8_t IsSubscribeToIndication;
        } ClientCharacteristicConfiguration;
        struct {
            uint8_t Format;
            uint8_t Exponent;
            BleGattUuid Unit;
            uint8_t NameSpace;
            BleGattUuid Description;
        } CharacteristicFormat;
    } u;
    uint32_t DataSize;
    uint8_t Data[1];
};

struct BleGattCharacteristicValue { // BTH_LE_GATT_CHARACTERISTIC_VALUE
    uint32_t DataSize;
    uint8_t Data[1]; // DataSize bytes follow from here
};

// BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION. The declared array holds
// one entry; a registration of n characteristics takes
// BLE_GATT_REGISTRATION_SIZE(n) bytes.
struct BleGattValueChangedRegistration {
    uint16_t NumCharacteristics;
    BleGattCharacteristic Characteristics[1];
};
#define BLE_GATT_REGISTRATION_SIZE(n) \
    (offsetof(BleGattValueChangedRegistration, Characteristics) + (n) * sizeof(BleGattCharacteristic))

struct BleGattValueChangedEvent { // BLUETOOTH_GATT_VALUE_CHANGED_EVENT
    uint16_t ChangedAttributeHandle;
    size_t CharacteristicValueDataSize; // bytes at CharacteristicValue, DataSize field included
    BleGattCharacteristicValue *CharacteristicValue;
};

// BTH_LE_GATT_EVENT_TYPE
enum : int32_t { BLE_EVENT_CHARACTERISTIC_VALUE_CHANGED = 0 };

// Flags of the GATT calls.
enum : uint32_t {
    BLE_GATT_FLAG_NONE = 0x00,
    BLE_GATT_FLAG_WRITE_WITHOUT_RESPONSE = 0x20,
};

// The HRESULTs the link acts on.
#define BLE_HR_OK ((BleHresult)0)
#define BLE_HR_MORE_DATA ((BleHresult)0x800700EAu)   // HRESULT_FROM_WIN32(ERROR_MORE_DATA)
#define BLE_HR_SEM_TIMEOUT ((BleHresult)0x80070079u) // HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT)
#define BLE_HR_INVALIDARG ((BleHresult)0x80070057u)  // E_INVALIDARG
#define BLE_HR_ABORT ((BleHresult)0x80004004u)       // E_ABORT
#define BLE_HR_OUTOFMEMORY ((BleHresult)0x8007000Eu) // E_OUTOFMEMORY

// The value-changed callback; stdcall on i686 like every Windows callback.
typedef void(BLE_WINAPI *BleGattEventCallback)(int eventType, void *eventOut, void *context);

// The nine entry points.
typedef BleHresult(BLE_WINAPI *BleGetServicesFn)(void *device, uint16_t count, BleGattService *services,
                                                 uint16_t *actual, uint32_t flags);
typedef BleHresult(BLE_WINAPI *BleGetCharacteristicsFn)(void *device, BleGattService *service, uint16_t count,
                                                        BleGattCharacteristic *characteristics, uint16_t *actual,
                                                        uint32_t flags);
typedef BleHresult(BLE_WINAPI *BleGetDescriptorsFn)(void *device, BleGattCharacteristic *characteristic,
                                                    uint16_t count, BleGattDescriptor *descriptors, uint16_t *actual,
                                                    uint32_t flags);
typedef BleHresult(BLE_WINAPI *BleGetCharacteristicValueFn)(void *device, BleGattCharacteristic *characteristic,
                                                            uint32_t size, BleGattCharacteristicValue *value,
                                                            uint16_t *required, uint32_t flags);
typedef BleHresult(BLE_WINAPI *BleGetDescriptorValueFn)(void *device, BleGattDescriptor *descriptor, uint32_t size,
                                                        BleGattDescriptorValue *value, uint16_t *required,
                                                        uint32_t flags);
// The reliable-write context is 64 bits on both targets; a 32-bit one
// would shift the flags and unbalance the i686 stack.
typedef BleHresult(BLE_WINAPI *BleSetCharacteristicValueFn)(void *device, BleGattCharacteristic *characteristic,
                                                            BleGattCharacteristicValue *value,
                                                            uint64_t reliableWriteContext, uint32_t flags);
typedef BleHresult(BLE_WINAPI *BleSetDescriptorValueFn)(void *device, BleGattDescriptor *descriptor,
                                                        BleGattDescriptorValue *value, uint32_t flags);
typedef BleHresult(BLE_WINAPI *BleRegisterEventFn)(void *service, int32_t eventType, void *registration,
                                                   BleGattEventCallback callback, void *context, void **eventHandle,
                                                   uint32_t flags);
typedef BleHresult(BLE_WINAPI *BleUnregisterEventFn)(void *eventHandle, uint32_t flags);

// The table of the nine, one slot each, named as BluetoothAPIs.dll exports
// them, in the order of BLE_GATT_SLOTS.
struct BleGattApi {
    BleGetServicesFn BluetoothGATTGetServices;
    BleGetCharacteristicsFn BluetoothGATTGetCharacteristics;
    BleGetDescriptorsFn BluetoothGATTGetDescriptors;
    BleGetCharacteristicValueFn BluetoothGATTGetCharacteristicValue;
    BleGetDescriptorValueFn BluetoothGATTGetDescriptorValue;
    BleSetCharacteristicValueFn BluetoothGATTSetCharacteristicValue;
    BleSetDescriptorValueFn BluetoothGATTSetDescriptorValue;
    BleRegisterEventFn BluetoothGATTRegisterEvent;
    BleUnregisterEventFn BluetoothGATTUnregisterEvent;
};
#define BLE_GATT_SLOTS(X)                                                                         \
    X(BluetoothGATTGetServices) X(BluetoothGATTGetCharacteristics) X(BluetoothGATTGetDescriptors) \
    X(BluetoothGATTGetCharacteristicValue) X(BluetoothGATTGetDescriptorValue)                     \
    X(BluetoothGATTSetCharacteristicValue) X(BluetoothGATTSetDescriptorValue)                     \
    X(BluetoothGATTRegisterEvent) X(BluetoothGATTUnregisterEvent)

// BluetoothAPIs.dll and its nine GATT entry points, the library of the
// Bluetooth LE link. It counts as loaded while module is set. Tests fill it
// with fakes.
enum { BLE_API_COUNT = 9 };
extern const char *const BleApiNames[BLE_API_COUNT]; // BLE_GATT_SLOTS, in lookup order
struct BleApiState {
    void *module;
    BleGattApi procs;
};
extern BleApiState BleApi;

// Loading and giving back the library, on Windows (ble_gatt.cpp). It is a
// system DLL: only ever loaded from the system folder, by full path. All
// nine entry points or nothing, the reason logged. True when loaded, now or
// earlier. InitComm calls it for every run.
bool LoadBleApi(void);
// The same from the copy at path, whatever is loaded (tests: a missing
// library, or one without the entry points).
bool LoadBleApiAt(const char *path);
// Gives the library back; BleApi is empty afterwards. Nothing when none is
// loaded.
void FreeBleApi(void);

// The platform layouts, the same on i686 and x86_64 except for the event,
// which holds a size_t and a pointer.
static_assert(sizeof(BleGuid) == 16, "GUID");
static_assert(sizeof(BleGattUuid) == 20 && offsetof(BleGattUuid, Value) == 4, "BTH_LE_UUID");
static_assert(sizeof(BleGattService) == 24 && offsetof(BleGattService, AttributeHandle) == 20, "BTH_LE_GATT_SERVICE");
static_assert(sizeof(BleGattCharacteristic) == 36, "BTH_LE_GATT_CHARACTERISTIC");
static_assert(offsetof(BleGattCharacteristic, CharacteristicUuid) == 4, "characteristic UUID");
static_assert(offsetof(BleGattCharacteristic, CharacteristicUuid.Value.LongUuid) == 8, "characteristic long UUID");
static_assert(offsetof(BleGattCharacteristic, AttributeHandle) == 24, "characteristic handle");
static_assert(offsetof(BleGattCharacteristic, CharacteristicValueHandle) == 26, "characteristic value handle");
static_assert(offsetof(BleGattCharacteristic, IsNotifiable) == 33, "characteristic IsNotifiable");
static_assert(sizeof(BleGattDescriptor) == 32, "BTH_LE_GATT_DESCRIPTOR");
static_assert(offsetof(BleGattDescriptor, DescriptorType) == 4 && offsetof(BleGattDescriptor, DescriptorUuid) == 8 &&
                  offsetof(BleGattDescriptor, AttributeHandle) == 28,
              "descriptor fields");
static_assert(sizeof(BleGattDescriptorValue) == 80, "BTH_LE_GATT_DESCRIPTOR_VALUE");
static_assert(offsetof(BleGattDescriptorValue, DescriptorUuid) == 4 && offsetof(BleGattDescriptorValue, u) == 24 &&
                  offsetof(BleGattDescriptorValue, u.ClientCharacteristicConfiguration.IsSubscribeToNotification) == 24 &&
                  offsetof(BleGattDescriptorValue, DataSize) == 72 && offsetof(BleGattDescriptorValue, Data) == 76,
              "descriptor value fields");
static_assert(sizeof(BleGattCharacteristicValue) == 8 && offsetof(BleGattCharacteristicValue, Data) == 4,
              "BTH_LE_GATT_CHARACTERISTIC_VALUE");
static_assert(sizeof(BleGattValueChangedRegistration) == 40 &&
                  offsetof(BleGattValueChangedRegistration, Characteristics) == 4 && BLE_GATT_REGISTRATION_SIZE(2) == 76,
              "BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(BleGattValueChangedEvent) == 12 && offsetof(BleGattValueChangedEvent, CharacteristicValueDataSize) == 4 &&
                  offsetof(BleGattValueChangedEvent, CharacteristicValue) == 8,
              "BLUETOOTH_GATT_VALUE_CHANGED_EVENT (32-bit)");
#else
static_assert(sizeof(BleGattValueChangedEvent) == 24 && offsetof(BleGattValueChangedEvent, CharacteristicValueDataSize) == 8 &&
                  offsetof(BleGattValueChangedEvent, CharacteristicValue) == 16,
              "BLUETOOTH_GATT_VALUE_CHANGED_EVENT (64-bit)");
#endif
