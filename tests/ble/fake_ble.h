// A fake Bluetooth LE stack for the link's tests: streaming-service
// interfaces for the device search, a device path that opens, and the GATT
// calls of one Xpress module, with every answer changeable and every write
// recorded. Install() puts it into BleApi and BleEnum; Remove() empties them.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/ble.h"
#include "link/ble_enum.h"

struct FakeInterface {
    std::string path;
    std::wstring name;     // DEVPKEY_NAME of its parent device
    long nameBytes = -1;   // byte count reported; -1 = the name with its zero
    bool noTerminator = false;
    ULONG nameType = BLE_DEVPROP_TYPE_STRING;
    DWORD openError = 0;   // CreateFileA fails with it when not 0
};

struct FakeWrite {
    uint16_t handle;       // AttributeHandle of the characteristic written
    std::vector<uint8_t> bytes;
    uint64_t context;
    uint32_t flags;
};

struct FakeDescriptorWrite {
    uint16_t descriptorHandle;
    int32_t type;
    uint8_t notify, indicate;
    uint32_t flags;
};

enum : uint16_t { FAKE_HANDLE_OUT = 0x0011, FAKE_HANDLE_IN = 0x0021, FAKE_HANDLE_SPARE = 0x0031 };

struct FakeBle {
    // Search.
    std::vector<FakeInterface> interfaces;
    bool parentFails = false;
    int classDevsOpen = 0; // device-information sets not yet destroyed

    // GATT.
    int services = 1;
    BleHresult servicesFirst = BLE_HR_MORE_DATA, servicesSecond = BLE_HR_OK;
    std::vector<BleGattCharacteristic> characteristics; // the three of the module by default
    BleHresult characteristicsFirst = BLE_HR_MORE_DATA, characteristicsSecond = BLE_HR_OK;
    // Descriptor types per characteristic index (a CCC on each by default).
    std::vector<std::vector<int32_t>> descriptors;
    BleHresult descriptorsFirst = BLE_HR_MORE_DATA;
    // Results and durations of successive descriptor writes (then 0 / 0 ms).
    std::deque<BleHresult> descriptorResults;
    std::deque<uint32_t> descriptorMs;
    BleHresult registerResult = BLE_HR_OK;
    std::function<void()> onRegister;    // runs inside the registration, once it took effect
    std::deque<BleHresult> writeResults; // successive characteristic writes (then 0)
    std::function<void(const FakeWrite &)> onWrite;

    // Recorded.
    std::vector<FakeWrite> writes;
    std::vector<FakeDescriptorWrite> descriptorWrites;
    std::vector<uint8_t> registration; // the 76 bytes handed to the registration
    int32_t eventType = -1;
    uint32_t registerFlags = 0xFFFFFFFF;
    BleGattEventCallback callback = nullptr;
    void *context = nullptr;
    int registered = 0;  // registrations not yet removed
    int openHandles = 0; // device handles not yet closed
    std::vector<std::string> opened;
    uint32_t nowMs = 1000;
    std::vector<uint32_t> sleeps;

    FakeBle();
    // A value change as the stack delivers it, on the calling thread.
    void Notify(uint16_t handle, const std::vector<uint8_t> &bytes);
    // Bytes of the characteristic writes to one handle, in order.
    std::vector<FakeWrite> WritesTo(uint16_t handle) const;
};

extern FakeBle *Fake;
void InstallFake(FakeBle *fake); // also the clock and sleep
void RemoveFake(void);

// A device path carrying the address text right after "}_".
std::string FakePath(const char *address, int instance);
