// The loader's own GATT declarations (link/ble_gatt.h) against the system's,
// as the stand-in BluetoothAPIs.dll has them from a second description of the
// SDK headers (sim/gatt_decl.h): every field of every record at the same
// offset and of the same size, the same enumerator and flag values, and the
// nine entry points and the callback with the same argument sizes and
// calling convention. Both Windows targets build and run it; the event
// record is the one that differs between them.
#include <gtest/gtest.h>

// The device-property call is declared for Vista and later only.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#include <windows.h>
#include <initguid.h>
#include <devpkey.h>

#include <stddef.h>
#include <string.h>
#include <string>
#include <vector>

#include "link/ble_enum.h"
#include "link/ble_gatt.h"
#include "sim/gatt_decl.h"
#include "tests/support/signature.h"

namespace {

// One comparison, reduced to plain numbers so that a single loop can check records and fields of
// unrelated types.
struct FieldRow {
    const char *name;
    size_t systemOffset, systemSize;
    size_t loaderOffset, loaderSize;
};

// The operand of sizeof is not evaluated, so the null pointer is never followed. It takes nested
// names such as u.CharacteristicFormat.Unit, and for an array gives the size of the whole array.
#define MEMBER_SIZE(T, m) sizeof(((T *)nullptr)->m)
// The field names are the system's on both sides.
#define FIELD(Sys, Ours, m) {#Sys "." #m, offsetof(Sys, m), MEMBER_SIZE(Sys, m), offsetof(Ours, m), MEMBER_SIZE(Ours, m)}
// Compares the whole record, which catches trailing padding or an extra last member that no field
// row would show. Its offsets are both 0 and always agree.
#define RECORD(Sys, Ours) {#Sys, 0, sizeof(Sys), 0, sizeof(Ours)}

// A field missing on the loader's side stops the build, while a moved or resized one fails at run
// time. A new member of a record needs its own row, as the record's size can stay the same when
// two fields swap places. The closing check covers the registration, whose array is declared with
// one element but used with two: 4 bytes up to the array and 2 * 36 for the characteristics make
// 76.
TEST(GattLayout, EveryFieldAtTheSystemsOffsetAndSize)
{
    const FieldRow rows[] = {
        RECORD(GUID, BleGuid),
        FIELD(GUID, BleGuid, Data1),
        FIELD(GUID, BleGuid, Data2),
        FIELD(GUID, BleGuid, Data3),
        FIELD(GUID, BleGuid, Data4),

        RECORD(BTH_LE_UUID, BleGattUuid),
        FIELD(BTH_LE_UUID, BleGattUuid, IsShortUuid),
        FIELD(BTH_LE_UUID, BleGattUuid, Value.ShortUuid),
        FIELD(BTH_LE_UUID, BleGattUuid, Value.LongUuid),

        RECORD(BTH_LE_GATT_SERVICE, BleGattService),
        FIELD(BTH_LE_GATT_SERVICE, BleGattService, ServiceUuid),
        FIELD(BTH_LE_GATT_SERVICE, BleGattService, AttributeHandle),

        RECORD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, ServiceHandle),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, CharacteristicUuid),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, CharacteristicUuid.Value.LongUuid),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, AttributeHandle),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, CharacteristicValueHandle),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, IsBroadcastable),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, IsReadable),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, IsWritable),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, IsWritableWithoutResponse),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, IsSignedWritable),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, IsNotifiable),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, IsIndicatable),
        FIELD(BTH_LE_GATT_CHARACTERISTIC, BleGattCharacteristic, HasExtendedProperties),

        RECORD(BTH_LE_GATT_CHARACTERISTIC_VALUE, BleGattCharacteristicValue),
        FIELD(BTH_LE_GATT_CHARACTERISTIC_VALUE, BleGattCharacteristicValue, DataSize),
        FIELD(BTH_LE_GATT_CHARACTERISTIC_VALUE, BleGattCharacteristicValue, Data),

        RECORD(BTH_LE_GATT_DESCRIPTOR, BleGattDescriptor),
        FIELD(BTH_LE_GATT_DESCRIPTOR, BleGattDescriptor, ServiceHandle),
        FIELD(BTH_LE_GATT_DESCRIPTOR, BleGattDescriptor, CharacteristicHandle),
        FIELD(BTH_LE_GATT_DESCRIPTOR, BleGattDescriptor, DescriptorType),
        FIELD(BTH_LE_GATT_DESCRIPTOR, BleGattDescriptor, DescriptorUuid),
        FIELD(BTH_LE_GATT_DESCRIPTOR, BleGattDescriptor, AttributeHandle),

        RECORD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, DescriptorType),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, DescriptorUuid),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.CharacteristicExtendedProperties.IsReliableWriteEnabled),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.CharacteristicExtendedProperties.IsAuxiliariesWritable),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.ServerCharacteristicConfiguration.IsBroadcast),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.ClientCharacteristicConfiguration.IsSubscribeToNotification),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.ClientCharacteristicConfiguration.IsSubscribeToIndication),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.CharacteristicFormat.Format),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.CharacteristicFormat.Exponent),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.CharacteristicFormat.Unit),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.CharacteristicFormat.NameSpace),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, u.CharacteristicFormat.Description),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, DataSize),
        FIELD(BTH_LE_GATT_DESCRIPTOR_VALUE, BleGattDescriptorValue, Data),

        RECORD(BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION, BleGattValueChangedRegistration),
        FIELD(BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION, BleGattValueChangedRegistration, NumCharacteristics),
        FIELD(BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION, BleGattValueChangedRegistration, Characteristics),

        RECORD(BLUETOOTH_GATT_VALUE_CHANGED_EVENT, BleGattValueChangedEvent),
        FIELD(BLUETOOTH_GATT_VALUE_CHANGED_EVENT, BleGattValueChangedEvent, ChangedAttributeHandle),
        FIELD(BLUETOOTH_GATT_VALUE_CHANGED_EVENT, BleGattValueChangedEvent, CharacteristicValueDataSize),
        FIELD(BLUETOOTH_GATT_VALUE_CHANGED_EVENT, BleGattValueChangedEvent, CharacteristicValue),

        // The property key the name is looked up with (mingw-w64's own).
        RECORD(DEVPROPKEY, BleDevPropKey),
        FIELD(DEVPROPKEY, BleDevPropKey, fmtid),
        FIELD(DEVPROPKEY, BleDevPropKey, pid),
        RECORD(DEVPROPTYPE, BleDevPropType),
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists all fields
    // that differ, each by name.
    for (const FieldRow &r : rows) {
        EXPECT_EQ(r.loaderOffset, r.systemOffset) << r.name << ": offset";
        EXPECT_EQ(r.loaderSize, r.systemSize) << r.name << ": size";
    }
    // The registration of the two data characteristics, as the loader sizes it.
    EXPECT_EQ(BLE_GATT_REGISTRATION_SIZE(2), offsetof(BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION, Characteristics) +
                                                 2 * sizeof(BTH_LE_GATT_CHARACTERISTIC));
}

TEST(GattLayout, ValuesTheLoaderSendsAndCompares)
{
    const struct {
        const char *name;
        long long system, loader;
    } rows[] = {
        {"ClientCharacteristicConfiguration", ClientCharacteristicConfiguration, BLE_DESC_CLIENT_CHARACTERISTIC_CONFIGURATION},
        {"CharacteristicExtendedProperties", CharacteristicExtendedProperties, BLE_DESC_CHARACTERISTIC_EXTENDED_PROPERTIES},
        {"CharacteristicUserDescription", CharacteristicUserDescription, BLE_DESC_CHARACTERISTIC_USER_DESCRIPTION},
        {"ServerCharacteristicConfiguration", ServerCharacteristicConfiguration, BLE_DESC_SERVER_CHARACTERISTIC_CONFIGURATION},
        {"CharacteristicFormat", CharacteristicFormat, BLE_DESC_CHARACTERISTIC_FORMAT},
        {"CharacteristicAggregateFormat", CharacteristicAggregateFormat, BLE_DESC_CHARACTERISTIC_AGGREGATE_FORMAT},
        {"CustomDescriptor", CustomDescriptor, BLE_DESC_CUSTOM},
        {"CharacteristicValueChangedEvent", CharacteristicValueChangedEvent, BLE_EVENT_CHARACTERISTIC_VALUE_CHANGED},
        {"BLUETOOTH_GATT_FLAG_NONE", BLUETOOTH_GATT_FLAG_NONE, BLE_GATT_FLAG_NONE},
        {"BLUETOOTH_GATT_FLAG_WRITE_WITHOUT_RESPONSE", BLUETOOTH_GATT_FLAG_WRITE_WITHOUT_RESPONSE,
         BLE_GATT_FLAG_WRITE_WITHOUT_RESPONSE},
        {"sizeof BTH_LE_GATT_DESCRIPTOR_TYPE", sizeof(BTH_LE_GATT_DESCRIPTOR_TYPE), sizeof(BleGattDescriptor::DescriptorType)},
        {"sizeof HRESULT", sizeof(HRESULT), sizeof(BleHresult)},
        {"DEVPROP_TYPE_STRING", DEVPROP_TYPE_STRING, BLE_DEVPROP_TYPE_STRING},
        {"DEVPKEY_NAME.pid", DEVPKEY_NAME.pid, BleDevPKeyName.pid},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.loader, r.system) << r.name;
    EXPECT_EQ(memcmp(&DEVPKEY_NAME.fmtid, &BleDevPKeyName.fmtid, sizeof(GUID)), 0) << "DEVPKEY_NAME.fmtid";
}

// ---- entry points ------------------------------------------------------------

#define ENTRY(fn, LoaderType) {#fn, Sig<decltype(&fn)>::Get(), Sig<LoaderType>::Get()}

TEST(GattLayout, EntryPointsAndCallbackTakeTheSystemsArguments)
{
    const EntryRow rows[] = {
        ENTRY(BluetoothGATTGetServices, BleGetServicesFn),
        ENTRY(BluetoothGATTGetCharacteristics, BleGetCharacteristicsFn),
        ENTRY(BluetoothGATTGetDescriptors, BleGetDescriptorsFn),
        ENTRY(BluetoothGATTGetCharacteristicValue, BleGetCharacteristicValueFn),
        ENTRY(BluetoothGATTGetDescriptorValue, BleGetDescriptorValueFn),
        ENTRY(BluetoothGATTSetCharacteristicValue, BleSetCharacteristicValueFn),
        ENTRY(BluetoothGATTSetDescriptorValue, BleSetDescriptorValueFn),
        ENTRY(BluetoothGATTRegisterEvent, BleRegisterEventFn),
        ENTRY(BluetoothGATTUnregisterEvent, BleUnregisterEventFn),
        {"PFNBLUETOOTH_GATT_EVENT_CALLBACK", Sig<PFNBLUETOOTH_GATT_EVENT_CALLBACK>::Get(),
         Sig<BleGattEventCallback>::Get()},
        // The search calls through the loader's own table.
        {"CM_Get_DevNode_PropertyW", Sig<decltype(&CM_Get_DevNode_PropertyW)>::Get(),
         Sig<decltype(BleEnum.CM_Get_DevNode_PropertyW)>::Get()},
        {"CM_Get_Parent", Sig<decltype(&CM_Get_Parent)>::Get(), Sig<decltype(BleEnum.CM_Get_Parent)>::Get()},
        {"SetupDiGetClassDevsA", Sig<decltype(&SetupDiGetClassDevsA)>::Get(),
         Sig<decltype(BleEnum.SetupDiGetClassDevsA)>::Get()},
        {"SetupDiEnumDeviceInterfaces", Sig<decltype(&SetupDiEnumDeviceInterfaces)>::Get(),
         Sig<decltype(BleEnum.SetupDiEnumDeviceInterfaces)>::Get()},
        {"SetupDiGetDeviceInterfaceDetailA", Sig<decltype(&SetupDiGetDeviceInterfaceDetailA)>::Get(),
         Sig<decltype(BleEnum.SetupDiGetDeviceInterfaceDetailA)>::Get()},
        {"SetupDiDestroyDeviceInfoList", Sig<decltype(&SetupDiDestroyDeviceInfoList)>::Get(),
         Sig<decltype(BleEnum.SetupDiDestroyDeviceInfoList)>::Get()},
    };
    ExpectSameSignatures(rows); // the callback, too, is stdcall
}

} // namespace
