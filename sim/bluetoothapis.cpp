// The stand-in BluetoothAPIs.dll: the nine GATT calls of the system's
// Bluetooth LE stack, for the streaming service of the simulated device
// (sim/device.*), over a modelled radio link.
//
// The service and what the loader sees of it:
//   service 0x000c  331A36F5-2459-45EA-9D95-6142F0C4B307
//   0x000d/0x000e   A9DA6040-...: data to the device, its credit back;
//                   user description 0x000f, client configuration 0x0010
//   0x0011/0x0012   A73E9A10-...: data from the device, the loader's credit out;
//                   client configuration 0x0013
//   0x0014/0x0015   75A9F022-...: readable and writable, not used
// (declaration/value handle). A value change names the characteristic by
// its declaration handle, the AttributeHandle of its record.
//
// The link: every interval_ms a connection event carries up to
// notifications_per_interval packets each way. The loader's writes wait in
// the stack until then; at the device they go into its receive buffer of
// `credit` bytes (a write beyond the room left is lost, and noted as a
// fault), are taken out by the device withhold_credit_ms after they arrived,
// and their credit goes back in one flow-control message per event. The
// device's replies go out as notifications of up to 244 bytes, never more
// than the credit the loader has given it. The callback runs on the link's
// own thread, as the system's stack calls it on a thread of its own; one
// lock serialises the device between that thread and the loader's calls.
//
// The device behind a handle is found from the handle itself: the path the
// stand-in setupapi.dll lists opens a small file that holds the address.
#include <stdio.h>
#include <string.h>

#include "sim/ble_sim.h"
#include "sim/gatt_decl.h"

// ---- the service ----------------------------------------------------------------

static const GUID ServiceUuid = {0x331A36F5, 0x2459, 0x45EA, {0x9D, 0x95, 0x61, 0x42, 0xF0, 0xC4, 0xB3, 0x07}};

struct CharacteristicDef {
    GUID uuid;
    USHORT declaration, value, userDescription, configuration; // 0: the descriptor is absent
    bool read, write, writeWithoutResponse, notify;
    const char *description;
};

enum : USHORT { SERVICE_HANDLE = 0x000C };
enum { TO_DEVICE = 0, FROM_DEVICE = 1, SPARE = 2, CHARACTERISTICS = 3 };

static const CharacteristicDef Characteristics[CHARACTERISTICS] = {
    {{0xA9DA6040, 0x0823, 0x4995, {0x94, 0xEC, 0x9C, 0xE4, 0x1C, 0xA2, 0x88, 0x33}}, 0x000D, 0x000E, 0x000F, 0x0010,
     false, true, true, true, "Data in"},
    {{0xA73E9A10, 0x628F, 0x4494, {0xA0, 0x99, 0x12, 0xEF, 0xAF, 0x72, 0x25, 0x8F}}, 0x0011, 0x0012, 0, 0x0013, false,
     true, true, true, nullptr},
    {{0x75A9F022, 0xAF03, 0x4E41, {0xB4, 0xBC, 0x9D, 0xE9, 0x0A, 0x47, 0xD5, 0x0B}}, 0x0014, 0x0015, 0, 0, true, true,
     false, false, nullptr},
};

// Flow-control messages, both ways: kind, then a 16-bit little-endian count.
enum : uint8_t { FLOW_INITIAL = 0, FLOW_FREED = 1 };

#define HR_MORE_DATA HRESULT_FROM_WIN32(ERROR_MORE_DATA)
#define HR_NOT_FOUND HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
#define HR_BUSY HRESULT_FROM_WIN32(ERROR_BUSY)
#define HR_READ_NOT_PERMITTED ((HRESULT)0x80650002u)  // E_BLUETOOTH_ATT_READ_NOT_PERMITTED
#define HR_WRITE_NOT_PERMITTED ((HRESULT)0x80650003u) // E_BLUETOOTH_ATT_WRITE_NOT_PERMITTED

// ---- state ----------------------------------------------------------------------

enum { HOST_PACKETS = 512, BUFFER_SIZE = 65536, EVENT_PACKETS = 64 };

struct Packet {
    uint16_t length;
    uint8_t bytes[BLE_SIM_PACKET];
};

// A notification decided on at a connection event, delivered after it.
struct Outgoing {
    int characteristic;
    bool lost; // the link no longer carries notifications
    Packet packet;
};

static HMODULE Self;
static const LinksSettings *S;
static BleSimLink L; // the [ble] values in use
static bool Bad;
static uint32_t WriteCalls; // characteristic writes since the DLL was loaded

// The connection: from the registration to its removal, one at a time.
static struct {
    bool active;
    int device;
    PFNBLUETOOTH_GATT_EVENT_CALLBACK callback;
    void *context;
    bool registered[CHARACTERISTICS];
    HANDLE thread, stop;
    uint32_t startMs;
    bool stackFault; // noted once
} Link;

static bool Subscribed[CHARACTERISTICS]; // the connected device's client configurations

// The loader's writes not yet carried to the device.
static Packet HostQueue[HOST_PACKETS];
static uint32_t HostHead, HostCount;
// The device's receive buffer and when each byte arrived.
static uint8_t Buffer[BUFFER_SIZE];
static uint32_t Arrived[BUFFER_SIZE];
static uint32_t BufferHead, BufferCount;
static uint32_t FreedPending;   // taken out, credit not yet given back
static bool AnnouncePending;    // the device owes the loader its buffer size
static uint32_t HostCredit;     // what the device may still send the loader
static uint32_t LowestRoom;     // the least room the buffer had after an arrival
static uint32_t BeyondCredit;   // bytes that arrived with no room for them
static uint32_t Notifications, LostNotifications;

static bool Reached(uint32_t now, uint32_t t) { return (int32_t)(now - t) >= 0; }

static void TakeCounts(void);

static void Start(void)
{
    static bool started;
    if (started)
        return;
    started = true;
    S = BleSimStart("BluetoothAPIs", Self, &Bad);
    BleSimLinkValues(S, &L);
    StandinChaosSet(&S->chaos);
    TakeCounts();
}

// ---- faults from a seed -------------------------------------------------------------

#define HR_NOT_CONNECTED HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)

enum ChaosCallIndex {
    CALL_GETSERVICES, CALL_GETCHARACTERISTICS, CALL_GETDESCRIPTORS, CALL_GETCHARACTERISTICVALUE,
    CALL_GETDESCRIPTORVALUE, CALL_SETDESCRIPTORVALUE, CALL_REGISTEREVENT, CALL_COUNT
};
static const char *const CallSites[CALL_COUNT] = {
    "GetServices", "GetCharacteristics", "GetDescriptors", "GetCharacteristicValue",
    "GetDescriptorValue", "SetDescriptorValue", "RegisterEvent",
};
static uint32_t CallCounts[CALL_COUNT];
static uint32_t WritesBefore; // characteristic writes of the copies loaded before this one

// The counts of the faults' sites, and the device's, over the process's
// life: the loader unloads the library after each run and loads it again
// for the next (a further try, a verification's check), and a real stack's
// fault does not come back at the same call of every connection. With
// chaos on, each copy leaves them in the process's environment as it is
// unloaded, under the process's id (a process started from this one
// inherits the variable, not the counts), and the next copy goes on from
// there.
static const char CountsVariable[] = "PLINSOR_BLE_SIM_COUNTS";

static void KeepCounts(void)
{
    if (!S || !S->chaos.on)
        return;
    char text[160];
    int n = snprintf(text, sizeof text, "%lu %u", (unsigned long)GetCurrentProcessId(), (unsigned)SimChaosReplies());
    n += snprintf(text + n, sizeof text - (size_t)n, " %u", (unsigned)(WritesBefore + WriteCalls));
    for (int i = 0; i < CALL_COUNT; i++)
        n += snprintf(text + n, sizeof text - (size_t)n, " %u", (unsigned)CallCounts[i]);
    SetEnvironmentVariableA(CountsVariable, text);
}

static void TakeCounts(void)
{
    char text[160];
    const DWORD size = GetEnvironmentVariableA(CountsVariable, text, sizeof text);
    if (!S->chaos.on || size == 0 || size >= sizeof text)
        return;
    unsigned long pid;
    unsigned v[2 + CALL_COUNT];
    int at = 0;
    if (sscanf(text, "%lu%n", &pid, &at) != 1 || pid != GetCurrentProcessId())
        return;
    for (int i = 0; i < 2 + CALL_COUNT; i++) {
        int used = 0;
        if (sscanf(text + at, "%u%n", &v[i], &used) != 1)
            return;
        at += used;
    }
    SimSetChaosReplies(v[0]);
    WritesBefore = v[1];
    for (int i = 0; i < CALL_COUNT; i++)
        CallCounts[i] = v[2 + i];
    BleSimNote("fault counts go on from the copy unloaded before: %u replies, %u characteristic writes", v[0], v[1]);
}

// The link's faults, for the registration in place: the radio gone (every
// GATT call fails, nothing more is carried), notifications stopped, the
// device's next credit held back or given twice.
static struct {
    bool gone, notifyStopped, creditTwice;
    bool creditHeld;
    uint32_t creditHeldUntil;
} Faults;

// The failures the stack answers a GATT call with when the radio link
// fails under it: a general failure, a timeout, the device not connected.
static const HRESULT Failures[] = {E_FAIL, HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE),
                                   HR_NOT_CONNECTED};

static HRESULT ChaosCall(HRESULT hr, int call)
{
    uint32_t n = ++CallCounts[call];
    if (hr != S_OK)
        return hr;
    if (Faults.gone)
        return HR_NOT_CONNECTED;
    ChaosFault f;
    if (!StandinDecide(CallSites[call], n, CHAOS_BIT(CHAOS_STATUS), &f))
        return S_OK;
    hr = StandinPick(&f, Failures);
    StandinFault(&f, "BluetoothGATT%s -> 0x%08lx", CallSites[call], (unsigned long)hr);
    return hr;
}


static const char *AddressText(int device)
{
    static char text[18];
    if (device < 0 || !S || device >= S->ble.deviceCount)
        return "?";
    BleSimFormatAddress(S->ble.devices[device].address, text);
    return text;
}

// The device whose path the handle was opened with, or -1.
static int DeviceOf(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return -1;
    char text[80] = "";
    OVERLAPPED at;
    memset(&at, 0, sizeof at); // from the start, wherever the handle's position is
    DWORD got = 0;
    if (!ReadFile(handle, text, sizeof text - 1, &got, &at))
        return -1;
    text[got] = 0;
    static const char mark[] = "plinsor BLE stand-in device ";
    if (strncmp(text, mark, sizeof mark - 1) != 0)
        return -1;
    unsigned long long address;
    char end;
    if (sscanf(text + sizeof mark - 1, "%12llx%c", &address, &end) != 2 || end != '\n')
        return -1;
    for (int i = 0; i < S->ble.deviceCount; i++)
        if (S->ble.devices[i].address == address)
            return i;
    return -1;
}

// The common start of the calls on a device handle: the lock, the settings,
// the device. S_OK, or the failure to answer (the lock is held either way).
static HRESULT Enter(HANDLE handle, int *device)
{
    StandinLock();
    Start();
    StandinKillCheck(STANDIN_AT_CALL, BleSimMs());
    *device = -1;
    if (Bad)
        return E_FAIL;
    *device = DeviceOf(handle);
    return *device < 0 ? E_HANDLE : S_OK;
}

static HRESULT Leave(HRESULT hr)
{
    StandinUnlock();
    return hr;
}

static bool FlagsValid(ULONG flags) { return (flags & ~(ULONG)BLUETOOTH_GATT_FLAG_VALID_MASK) == 0; }

static void LongUuid(BTH_LE_UUID *u, const GUID &g)
{
    memset(u, 0, sizeof *u);
    u->IsShortUuid = FALSE;
    u->Value.LongUuid = g;
}

static void ShortUuid(BTH_LE_UUID *u, USHORT value)
{
    memset(u, 0, sizeof *u);
    u->IsShortUuid = TRUE;
    u->Value.ShortUuid = value;
}

static bool SameLongUuid(const BTH_LE_UUID &u, const GUID &g)
{
    return !u.IsShortUuid && memcmp(&u.Value.LongUuid, &g, sizeof g) == 0;
}

static void FillCharacteristic(int k, BTH_LE_GATT_CHARACTERISTIC *c)
{
    const CharacteristicDef &d = Characteristics[k];
    memset(c, 0, sizeof *c);
    c->ServiceHandle = SERVICE_HANDLE;
    LongUuid(&c->CharacteristicUuid, d.uuid);
    c->AttributeHandle = d.declaration;
    c->CharacteristicValueHandle = d.value;
    c->IsReadable = d.read;
    c->IsWritable = d.write;
    c->IsWritableWithoutResponse = d.writeWithoutResponse;
    c->IsNotifiable = d.notify;
}

// Which of ours a characteristic record handed back is; -1 when none.
static int CharacteristicOf(const BTH_LE_GATT_CHARACTERISTIC *c)
{
    if (!c)
        return -1;
    for (int k = 0; k < CHARACTERISTICS; k++) {
        const CharacteristicDef &d = Characteristics[k];
        if (c->ServiceHandle == SERVICE_HANDLE && c->AttributeHandle == d.declaration &&
            c->CharacteristicValueHandle == d.value && SameLongUuid(c->CharacteristicUuid, d.uuid))
            return k;
    }
    return -1;
}

// The descriptors of characteristic k, in handle order.
static int Descriptors(int k, BTH_LE_GATT_DESCRIPTOR out[2])
{
    const CharacteristicDef &d = Characteristics[k];
    int n = 0;
    if (d.userDescription) {
        memset(&out[n], 0, sizeof out[n]);
        out[n].ServiceHandle = SERVICE_HANDLE;
        out[n].CharacteristicHandle = d.declaration;
        out[n].DescriptorType = CharacteristicUserDescription;
        ShortUuid(&out[n].DescriptorUuid, BTH_LE_GATT_CHARACTERISTIC_DESCRIPTOR_USER_DESCRIPTION);
        out[n].AttributeHandle = d.userDescription;
        n++;
    }
    if (d.configuration) {
        memset(&out[n], 0, sizeof out[n]);
        out[n].ServiceHandle = SERVICE_HANDLE;
        out[n].CharacteristicHandle = d.declaration;
        out[n].DescriptorType = ClientCharacteristicConfiguration;
        ShortUuid(&out[n].DescriptorUuid, BTH_LE_GATT_CHARACTERISTIC_DESCRIPTOR_CLIENT_CONFIGURATION);
        out[n].AttributeHandle = d.configuration;
        n++;
    }
    return n;
}

// Which descriptor a record handed back is: *k the characteristic, the
// result its type; -1 when none of ours.
static int DescriptorOf(const BTH_LE_GATT_DESCRIPTOR *d, int *k)
{
    if (!d)
        return -1;
    for (int i = 0; i < CHARACTERISTICS; i++) {
        BTH_LE_GATT_DESCRIPTOR list[2];
        int n = Descriptors(i, list);
        for (int j = 0; j < n; j++)
            if (d->ServiceHandle == list[j].ServiceHandle && d->CharacteristicHandle == list[j].CharacteristicHandle &&
                d->AttributeHandle == list[j].AttributeHandle && d->DescriptorType == list[j].DescriptorType &&
                d->DescriptorUuid.IsShortUuid && d->DescriptorUuid.Value.ShortUuid == list[j].DescriptorUuid.Value.ShortUuid) {
                *k = i;
                return (int)list[j].DescriptorType;
            }
    }
    return -1;
}

// ---- the link ----------------------------------------------------------------

static void ResetLink(void)
{
    HostHead = HostCount = 0;
    BufferHead = BufferCount = 0;
    FreedPending = 0;
    AnnouncePending = false;
    HostCredit = 0;
    LowestRoom = L.credit;
    BeyondCredit = 0;
    Notifications = LostNotifications = 0;
    memset(Subscribed, 0, sizeof Subscribed);
    memset(&Faults, 0, sizeof Faults);
}

static void FlowPacket(Packet *p, uint8_t kind, uint32_t value)
{
    p->length = 3;
    p->bytes[0] = kind;
    p->bytes[1] = (uint8_t)(value & 0xFF);
    p->bytes[2] = (uint8_t)(value >> 8);
}

// Decides what one connection event carries. Called with the lock held; the
// notifications are delivered by the caller once it has let go of the lock.
static int ConnectionEvent(Outgoing *out)
{
    uint32_t now = BleSimMs();
    uint32_t slots = S->timing ? L.perInterval : (uint32_t)EVENT_PACKETS;
    if (Faults.gone)
        return 0;

    // The loader's packets reach the device's buffer.
    for (uint32_t moved = 0; moved < slots && HostCount; moved++) {
        const Packet &p = HostQueue[HostHead];
        HostHead = (HostHead + 1) % HOST_PACKETS;
        HostCount--;
        uint32_t room = L.credit - BufferCount;
        if (p.length > room) {
            BeyondCredit += p.length;
            BleSimNote("fault: %u bytes arrived with room for %u in the device's buffer: written beyond the credit",
                       p.length, (unsigned)room);
            continue;
        }
        for (uint16_t i = 0; i < p.length; i++) {
            uint32_t at = (BufferHead + BufferCount++) % BUFFER_SIZE;
            Buffer[at] = p.bytes[i];
            Arrived[at] = now;
        }
        if (room - p.length < LowestRoom)
            LowestRoom = room - p.length;
    }

    // The device takes what has waited long enough.
    static uint8_t taken[BUFFER_SIZE];
    uint32_t n = 0;
    uint32_t withhold = S->timing ? L.withholdMs : 0;
    while (BufferCount && Reached(now, Arrived[BufferHead] + withhold)) {
        taken[n++] = Buffer[BufferHead];
        BufferHead = (BufferHead + 1) % BUFFER_SIZE;
        BufferCount--;
    }
    if (n) {
        StandinToDevice(taken, n, now);
        FreedPending += n;
    }

    // Out to the loader: the credit first, then the replies.
    int count = 0;
    bool creditOut = Subscribed[TO_DEVICE];
    if (AnnouncePending && creditOut && count < (int)slots) {
        out[count].characteristic = TO_DEVICE;
        FlowPacket(&out[count++].packet, FLOW_INITIAL, L.credit);
        AnnouncePending = false;
        BleSimNote("< buffer %u (to the loader's announcement)", (unsigned)L.credit);
    }
    if (Faults.creditHeld && Reached(now, Faults.creditHeldUntil))
        Faults.creditHeld = false;
    if (FreedPending && creditOut && count < (int)slots && !Faults.creditHeld) {
        uint32_t v = FreedPending > 0xFFFF ? 0xFFFF : FreedPending;
        out[count].characteristic = TO_DEVICE;
        FlowPacket(&out[count++].packet, FLOW_FREED, v);
        FreedPending -= v;
        BleSimNote("< credit +%u", (unsigned)v);
        if (Faults.creditTwice && count < (int)slots) {
            Faults.creditTwice = false;
            out[count].characteristic = TO_DEVICE;
            FlowPacket(&out[count++].packet, FLOW_FREED, v);
            BleSimNote("< credit +%u (again)", (unsigned)v);
        }
    }
    while (Subscribed[FROM_DEVICE] && count < (int)slots) {
        size_t ready = SimToHostAvailable(now);
        uint32_t size = ready < BLE_SIM_PACKET ? (uint32_t)ready : (uint32_t)BLE_SIM_PACKET;
        if (size > HostCredit)
            size = HostCredit;
        if (size == 0)
            break;
        Packet &p = out[count].packet;
        out[count++].characteristic = FROM_DEVICE;
        p.length = (uint16_t)SimToHostRead(p.bytes, size, now);
        HostCredit -= p.length;
        BleSimNoteBytes("<", p.bytes, p.length);
    }

    for (int i = 0; i < count; i++) {
        out[i].lost = (L.notifyStop && Notifications >= L.notifyStopAfter) || Faults.notifyStopped;
        if (out[i].lost) {
            if (LostNotifications++ == 0)
                BleSimNote("notifications stop after %u", (unsigned)Notifications);
        } else {
            Notifications++;
        }
        if (!Link.registered[out[i].characteristic] && !out[i].lost)
            BleSimNote("fault: a notification of characteristic %i, which is not registered, is lost",
                       out[i].characteristic);
    }
    return count;
}

// Calls the loader's callback the way the system does: stdcall, which on
// i686 means the callback takes its three arguments off the stack. One that
// does not is caught here, noted, and the stack put right.
static void CallBack(PFNBLUETOOTH_GATT_EVENT_CALLBACK callback, void *event, void *context)
{
#if defined(__i386__)
    int left;
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "pushl %3\n\t"
                     "pushl %2\n\t"
                     "pushl $0\n\t" // CharacteristicValueChangedEvent
                     "call *%1\n\t"
                     "movl %%esi, %0\n\t"
                     "subl %%esp, %0\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=&a"(left)
                     : "r"(callback), "r"(event), "r"(context)
                     : "esi", "ecx", "edx", "memory", "cc");
    if (left != 0 && !Link.stackFault) {
        Link.stackFault = true;
        StandinLock(); // the loader's calls write the transcript too
        BleSimNote("fault: the value-changed callback returned with %i bytes of its arguments left on the stack: "
                   "it is not stdcall",
                   left);
        StandinUnlock();
    }
#else
    callback(CharacteristicValueChangedEvent, event, context);
#endif
}

static void Deliver(const Outgoing &o)
{
    if (o.lost || !Link.registered[o.characteristic])
        return;
    union {
        BTH_LE_GATT_CHARACTERISTIC_VALUE value;
        uint8_t raw[offsetof(BTH_LE_GATT_CHARACTERISTIC_VALUE, Data) + BLE_SIM_PACKET];
    } buffer;
    memset(&buffer, 0, sizeof buffer);
    buffer.value.DataSize = o.packet.length;
    memcpy(buffer.raw + offsetof(BTH_LE_GATT_CHARACTERISTIC_VALUE, Data), o.packet.bytes, o.packet.length);
    BLUETOOTH_GATT_VALUE_CHANGED_EVENT event;
    memset(&event, 0, sizeof event);
    event.ChangedAttributeHandle = Characteristics[o.characteristic].declaration;
    event.CharacteristicValueDataSize = offsetof(BTH_LE_GATT_CHARACTERISTIC_VALUE, Data) + o.packet.length;
    event.CharacteristicValue = &buffer.value;
    CallBack(Link.callback, &event, Link.context);
}

static DWORD WINAPI LinkThread(void *)
{
    static Outgoing out[EVENT_PACKETS];
    uint32_t next = BleSimMs();
    for (;;) {
        next += S->timing ? L.intervalMs : 1u;
        int32_t wait = (int32_t)(next - BleSimMs());
        if (wait < 0) { // late: the next event from now
            wait = 0;
            next = BleSimMs();
        }
        if (WaitForSingleObject(Link.stop, (DWORD)wait) == WAIT_OBJECT_0)
            break;
        StandinLock();
        StandinKillCheck(STANDIN_AT_CALL, BleSimMs()); // the boot wait may make no call
        int n = ConnectionEvent(out);
        StandinUnlock();
        for (int i = 0; i < n; i++)
            Deliver(out[i]);
    }
    return 0;
}

static void WriteImage(void) { StandinWriteImage(S->image); }

// ---- the exports ---------------------------------------------------------------

HRESULT WINAPI BluetoothGATTGetServices(HANDLE hDevice, USHORT ServicesBufferCount,
                                        PBTH_LE_GATT_SERVICE ServicesBuffer, USHORT *ServicesBufferActual,
                                        ULONG Flags)
{
    int device;
    HRESULT hr = Enter(hDevice, &device);
    hr = ChaosCall(hr, CALL_GETSERVICES);
    if (hr == S_OK && (!ServicesBufferActual || !FlagsValid(Flags) || (ServicesBufferCount && !ServicesBuffer)))
        hr = E_INVALIDARG;
    if (hr == S_OK) {
        *ServicesBufferActual = 1;
        if (!ServicesBuffer || ServicesBufferCount < 1) {
            hr = HR_MORE_DATA;
        } else {
            memset(ServicesBuffer, 0, sizeof *ServicesBuffer);
            LongUuid(&ServicesBuffer->ServiceUuid, ServiceUuid);
            ServicesBuffer->AttributeHandle = SERVICE_HANDLE;
        }
    }
    BleSimNote("BluetoothGATTGetServices(%s, %u) -> 0x%08lx", AddressText(device), ServicesBufferCount,
               (unsigned long)hr);
    return Leave(hr);
}

HRESULT WINAPI BluetoothGATTGetCharacteristics(HANDLE hDevice, PBTH_LE_GATT_SERVICE Service,
                                               USHORT CharacteristicsBufferCount,
                                               PBTH_LE_GATT_CHARACTERISTIC CharacteristicsBuffer,
                                               USHORT *CharacteristicsBufferActual, ULONG Flags)
{
    int device;
    HRESULT hr = Enter(hDevice, &device);
    hr = ChaosCall(hr, CALL_GETCHARACTERISTICS);
    if (hr == S_OK && (!CharacteristicsBufferActual || !FlagsValid(Flags) ||
                       (CharacteristicsBufferCount && !CharacteristicsBuffer)))
        hr = E_INVALIDARG;
    if (hr == S_OK && Service &&
        (Service->AttributeHandle != SERVICE_HANDLE || !SameLongUuid(Service->ServiceUuid, ServiceUuid))) {
        hr = HR_NOT_FOUND;
        BleSimNote("fault: characteristics asked of a service record that is not the device's");
    }
    if (hr == S_OK) {
        *CharacteristicsBufferActual = CHARACTERISTICS;
        if (!CharacteristicsBuffer || CharacteristicsBufferCount < CHARACTERISTICS)
            hr = HR_MORE_DATA;
        else
            for (int k = 0; k < CHARACTERISTICS; k++)
                FillCharacteristic(k, &CharacteristicsBuffer[k]);
    }
    BleSimNote("BluetoothGATTGetCharacteristics(%s, %u) -> 0x%08lx", AddressText(device), CharacteristicsBufferCount,
               (unsigned long)hr);
    return Leave(hr);
}

HRESULT WINAPI BluetoothGATTGetDescriptors(HANDLE hDevice, PBTH_LE_GATT_CHARACTERISTIC Characteristic,
                                           USHORT DescriptorsBufferCount, PBTH_LE_GATT_DESCRIPTOR DescriptorsBuffer,
                                           USHORT *DescriptorsBufferActual, ULONG Flags)
{
    int device;
    HRESULT hr = Enter(hDevice, &device);
    hr = ChaosCall(hr, CALL_GETDESCRIPTORS);
    int k = CharacteristicOf(Characteristic);
    if (hr == S_OK && (!DescriptorsBufferActual || !FlagsValid(Flags) ||
                       (DescriptorsBufferCount && !DescriptorsBuffer) || k < 0))
        hr = E_INVALIDARG;
    if (hr == E_INVALIDARG && Characteristic && k < 0)
        BleSimNote("fault: descriptors asked of a characteristic record that is not the device's");
    if (hr == S_OK) {
        BTH_LE_GATT_DESCRIPTOR list[2];
        int n = Descriptors(k, list);
        *DescriptorsBufferActual = (USHORT)n;
        if (n == 0)
            hr = HR_NOT_FOUND;
        else if (!DescriptorsBuffer || DescriptorsBufferCount < n)
            hr = HR_MORE_DATA;
        else
            memcpy(DescriptorsBuffer, list, n * sizeof list[0]);
    }
    BleSimNote("BluetoothGATTGetDescriptors(%s, characteristic %i, %u) -> 0x%08lx", AddressText(device), k,
               DescriptorsBufferCount, (unsigned long)hr);
    return Leave(hr);
}

HRESULT WINAPI BluetoothGATTGetCharacteristicValue(HANDLE hDevice, PBTH_LE_GATT_CHARACTERISTIC Characteristic,
                                                   ULONG CharacteristicValueDataSize,
                                                   PBTH_LE_GATT_CHARACTERISTIC_VALUE CharacteristicValue,
                                                   USHORT *CharacteristicValueSizeRequired, ULONG Flags)
{
    int device;
    HRESULT hr = Enter(hDevice, &device);
    hr = ChaosCall(hr, CALL_GETCHARACTERISTICVALUE);
    int k = CharacteristicOf(Characteristic);
    if (hr == S_OK && (k < 0 || !FlagsValid(Flags) || (!CharacteristicValue && !CharacteristicValueSizeRequired)))
        hr = E_INVALIDARG;
    if (hr == S_OK && !Characteristics[k].read)
        hr = HR_READ_NOT_PERMITTED;
    if (hr == S_OK) {
        static const uint8_t value[2] = {0x01, 0x00}; // the spare characteristic holds a 16-bit 1
        const ULONG need = (ULONG)(offsetof(BTH_LE_GATT_CHARACTERISTIC_VALUE, Data) + sizeof value);
        if (CharacteristicValueSizeRequired)
            *CharacteristicValueSizeRequired = (USHORT)need;
        if (!CharacteristicValue || CharacteristicValueDataSize < need) {
            hr = HR_MORE_DATA;
        } else {
            CharacteristicValue->DataSize = sizeof value;
            memcpy(CharacteristicValue->Data, value, sizeof value);
        }
    }
    BleSimNote("BluetoothGATTGetCharacteristicValue(%s, characteristic %i) -> 0x%08lx", AddressText(device), k,
               (unsigned long)hr);
    return Leave(hr);
}

HRESULT WINAPI BluetoothGATTGetDescriptorValue(HANDLE hDevice, PBTH_LE_GATT_DESCRIPTOR Descriptor,
                                               ULONG DescriptorValueDataSize,
                                               PBTH_LE_GATT_DESCRIPTOR_VALUE DescriptorValue,
                                               USHORT *DescriptorValueSizeRequired, ULONG Flags)
{
    int device;
    HRESULT hr = Enter(hDevice, &device);
    hr = ChaosCall(hr, CALL_GETDESCRIPTORVALUE);
    int k = -1;
    int type = DescriptorOf(Descriptor, &k);
    if (hr == S_OK && (type < 0 || !FlagsValid(Flags) || (!DescriptorValue && !DescriptorValueSizeRequired)))
        hr = E_INVALIDARG;
    if (hr == S_OK) {
        uint8_t data[32];
        ULONG size = 0;
        if (type == ClientCharacteristicConfiguration) {
            data[0] = Subscribed[k] ? 1 : 0;
            data[1] = 0;
            size = 2;
        } else {
            size = (ULONG)strlen(Characteristics[k].description);
            memcpy(data, Characteristics[k].description, size);
        }
        const ULONG need = (ULONG)(offsetof(BTH_LE_GATT_DESCRIPTOR_VALUE, Data) + size);
        if (DescriptorValueSizeRequired)
            *DescriptorValueSizeRequired = (USHORT)need;
        if (!DescriptorValue || DescriptorValueDataSize < need) {
            hr = HR_MORE_DATA;
        } else {
            memset(DescriptorValue, 0, offsetof(BTH_LE_GATT_DESCRIPTOR_VALUE, Data));
            DescriptorValue->DescriptorType = (BTH_LE_GATT_DESCRIPTOR_TYPE)type;
            ShortUuid(&DescriptorValue->DescriptorUuid, Descriptor->DescriptorUuid.Value.ShortUuid);
            if (type == ClientCharacteristicConfiguration)
                DescriptorValue->u.ClientCharacteristicConfiguration.IsSubscribeToNotification = Subscribed[k];
            DescriptorValue->DataSize = size;
            memcpy(DescriptorValue->Data, data, size);
        }
    }
    BleSimNote("BluetoothGATTGetDescriptorValue(%s, characteristic %i, type %i) -> 0x%08lx", AddressText(device), k,
               type, (unsigned long)hr);
    return Leave(hr);
}

HRESULT WINAPI BluetoothGATTSetCharacteristicValue(HANDLE hDevice, PBTH_LE_GATT_CHARACTERISTIC Characteristic,
                                                   PBTH_LE_GATT_CHARACTERISTIC_VALUE CharacteristicValue,
                                                   BTH_LE_GATT_RELIABLE_WRITE_CONTEXT ReliableWriteContext,
                                                   ULONG Flags)
{
    int device;
    HRESULT hr = Enter(hDevice, &device);
    WriteCalls++;
    if (hr == S_OK && Faults.gone)
        hr = HR_NOT_CONNECTED;
    ChaosFault f;
    if (hr == S_OK && !(L.writeFail && WriteCalls > L.writeFailAfter) &&
        StandinDecide("SetCharacteristicValue", WritesBefore + WriteCalls,
                      CHAOS_BIT(CHAOS_STATUS) | CHAOS_BIT(CHAOS_WRITE_REFUSED) |
                          (Link.active ? CHAOS_BIT(CHAOS_GONE) | CHAOS_BIT(CHAOS_NOTIFY_STOP) |
                                             CHAOS_BIT(CHAOS_CREDIT_HELD) | CHAOS_BIT(CHAOS_CREDIT_TWICE)
                                       : 0),
                      &f)) {
        static const HRESULT refused[] = {HR_WRITE_NOT_PERMITTED, (HRESULT)0x80650011u /* insufficient resources */};
        switch (f.kind) {
        case CHAOS_STATUS:
            hr = StandinPick(&f, Failures);
            StandinFault(&f, "BluetoothGATTSetCharacteristicValue -> 0x%08lx", (unsigned long)hr);
            break;
        case CHAOS_WRITE_REFUSED:
            hr = StandinPick(&f, refused);
            StandinFault(&f, "the device refused the write: 0x%08lx", (unsigned long)hr);
            break;
        case CHAOS_GONE:
            Faults.gone = true;
            hr = HR_NOT_CONNECTED;
            StandinFault(&f, "the radio link gone: every call fails until the registration ends");
            break;
        case CHAOS_NOTIFY_STOP:
            Faults.notifyStopped = true;
            StandinFault(&f, "notifications stop from now on");
            break;
        case CHAOS_CREDIT_HELD:
            Faults.creditHeld = true;
            Faults.creditHeldUntil = BleSimMs() + 1 + ChaosPick(&f, 0, CHAOS_LATE_MAX_MS);
            StandinFault(&f, "the device holds its credit back %u ms", (unsigned)(Faults.creditHeldUntil - BleSimMs()));
            break;
        default:
            Faults.creditTwice = true;
            StandinFault(&f, "the device's next credit goes out twice");
            break;
        }
        if (hr != S_OK)
            return Leave(hr);
    }
    if (hr == S_OK && L.writeFail && WriteCalls > L.writeFailAfter) {
        BleSimNote("BluetoothGATTSetCharacteristicValue #%u -> 0x%08lx (the link is gone)", (unsigned)WriteCalls,
                   (unsigned long)L.writeFailResult);
        return Leave(L.writeFailResult);
    }
    int k = CharacteristicOf(Characteristic);
    const CharacteristicDef *d = k >= 0 ? &Characteristics[k] : nullptr;
    bool withoutResponse = (Flags & BLUETOOTH_GATT_FLAG_WRITE_WITHOUT_RESPONSE) != 0;
    if (hr == S_OK) {
        // A reliable write is never begun here, so its context must be 0; a
        // 32-bit context would also have moved the flags.
        const char *why = !d                                         ? "a characteristic record that is not the device's"
                          : !CharacteristicValue                     ? "no value"
                          : !FlagsValid(Flags)                       ? "flags outside the valid set"
                          : ReliableWriteContext != 0                ? "a reliable-write context that was never begun"
                          : withoutResponse && !d->writeWithoutResponse ? "a write without response it does not take"
                          : !withoutResponse && !d->write            ? "a write it does not take"
                          : CharacteristicValue->DataSize == 0 ||
                                  CharacteristicValue->DataSize > BLE_SIM_PACKET
                              ? "a value of 0 or more than 244 bytes"
                              : nullptr;
        if (why) {
            BleSimNote("fault: BluetoothGATTSetCharacteristicValue with %s (characteristic %i, flags 0x%lx, "
                       "context 0x%llx)",
                       why, k, (unsigned long)Flags, (unsigned long long)ReliableWriteContext);
            hr = E_INVALIDARG;
        }
    }
    if (hr != S_OK)
        return Leave(hr);

    const uint8_t *bytes = CharacteristicValue->Data;
    ULONG size = CharacteristicValue->DataSize;
    if (k == TO_DEVICE) {
        if (HostCount == HOST_PACKETS) {
            BleSimNote("fault: %u writes waiting for the link", (unsigned)HostCount);
            return Leave(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
        }
        Packet &p = HostQueue[(HostHead + HostCount++) % HOST_PACKETS];
        p.length = (uint16_t)size;
        memcpy(p.bytes, bytes, size);
        BleSimNoteBytes(">", bytes, size);
    } else if (k == FROM_DEVICE) {
        // The loader's flow control: the room it has for the device's data.
        uint32_t value = size == 3 ? (uint32_t)(bytes[1] | bytes[2] << 8) : 0;
        if (size == 3 && bytes[0] == FLOW_INITIAL) {
            HostCredit = value;
            AnnouncePending = true; // answered with the device's own buffer size
            BleSimNote("> loader's buffer %u", (unsigned)value);
        } else if (size == 3 && bytes[0] == FLOW_FREED) {
            HostCredit += value;
            BleSimNote("> loader's credit +%u", (unsigned)value);
        } else {
            BleSimNoteBytes("fault: not a flow-control message:", bytes, size);
        }
    } else {
        BleSimNoteBytes("> spare characteristic:", bytes, size);
    }
    return Leave(S_OK);
}

HRESULT WINAPI BluetoothGATTSetDescriptorValue(HANDLE hDevice, PBTH_LE_GATT_DESCRIPTOR Descriptor,
                                               PBTH_LE_GATT_DESCRIPTOR_VALUE DescriptorValue, ULONG Flags)
{
    int device;
    HRESULT hr = Enter(hDevice, &device);
    hr = ChaosCall(hr, CALL_SETDESCRIPTORVALUE);
    int k = -1;
    int type = DescriptorOf(Descriptor, &k);
    if (hr == S_OK && (type < 0 || !DescriptorValue || !FlagsValid(Flags))) {
        hr = E_INVALIDARG;
        BleSimNote("fault: BluetoothGATTSetDescriptorValue with %s", type < 0 ? "a descriptor record that is not the device's"
                                                                          : "no value or bad flags");
    } else if (hr == S_OK && type != ClientCharacteristicConfiguration) {
        hr = HR_WRITE_NOT_PERMITTED;
        BleSimNote("fault: a write to the user description of characteristic %i", k);
    } else if (hr == S_OK && (DescriptorValue->DescriptorType != ClientCharacteristicConfiguration ||
                              DescriptorValue->u.ClientCharacteristicConfiguration.IsSubscribeToIndication)) {
        hr = E_INVALIDARG; // nothing here indicates
        BleSimNote("fault: a client configuration value of type %i, indications %u", (int)DescriptorValue->DescriptorType,
                   DescriptorValue->u.ClientCharacteristicConfiguration.IsSubscribeToIndication);
    } else if (hr == S_OK) {
        Subscribed[k] = DescriptorValue->u.ClientCharacteristicConfiguration.IsSubscribeToNotification != 0;
    }
    BleSimNote("BluetoothGATTSetDescriptorValue(%s, characteristic %i, notifications %s) -> 0x%08lx",
               AddressText(device), k, hr == S_OK && k >= 0 && Subscribed[k] ? "on" : "off", (unsigned long)hr);
    return Leave(hr);
}

HRESULT WINAPI BluetoothGATTRegisterEvent(HANDLE hService, BTH_LE_GATT_EVENT_TYPE EventType, PVOID EventParameterIn,
                                          PFNBLUETOOTH_GATT_EVENT_CALLBACK Callback, PVOID CallbackContext,
                                          BLUETOOTH_GATT_EVENT_HANDLE *pEventHandle, ULONG Flags)
{
    int device;
    HRESULT hr = Enter(hService, &device);
    hr = ChaosCall(hr, CALL_REGISTEREVENT);
    bool registered[CHARACTERISTICS] = {};
    USHORT count = 0;
    if (hr == S_OK && (EventType != CharacteristicValueChangedEvent || !EventParameterIn || !Callback ||
                       !pEventHandle || !FlagsValid(Flags)))
        hr = E_INVALIDARG;
    if (hr == S_OK) {
        const uint8_t *record = (const uint8_t *)EventParameterIn;
        memcpy(&count, record + offsetof(BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION, NumCharacteristics),
               sizeof count);
        if (count == 0 || count > CHARACTERISTICS)
            hr = E_INVALIDARG;
        for (USHORT i = 0; hr == S_OK && i < count; i++) {
            BTH_LE_GATT_CHARACTERISTIC c;
            memcpy(&c,
                   record + offsetof(BLUETOOTH_GATT_VALUE_CHANGED_EVENT_REGISTRATION, Characteristics) +
                       i * sizeof(BTH_LE_GATT_CHARACTERISTIC),
                   sizeof c);
            int k = CharacteristicOf(&c);
            if (k < 0 || !Characteristics[k].notify) {
                BleSimNote("fault: registration entry %u is not a characteristic of the device that notifies", i);
                hr = E_INVALIDARG;
            } else {
                registered[k] = true;
            }
        }
    }
    if (hr == S_OK && Link.active) {
        hr = HR_BUSY;
        BleSimNote("fault: a second registration while one is in place");
    }
    // Every connection meets a freshly started device: a new one, or the one
    // of the device file as the last connection left it.
    if (hr == S_OK && !StandinDeviceStart(&S->device, S->deviceFile))
        hr = E_FAIL;
    if (hr == S_OK) {
        Link.active = true;
        Link.device = device;
        Link.callback = Callback;
        Link.context = CallbackContext;
        memcpy(Link.registered, registered, sizeof registered);
        Link.startMs = BleSimMs();
        Link.stackFault = false;
        ResetLink();
        Link.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Link.thread = CreateThread(nullptr, 0, LinkThread, nullptr, 0, nullptr);
        *pEventHandle = (BLUETOOTH_GATT_EVENT_HANDLE)&Link;
    }
    BleSimNote("BluetoothGATTRegisterEvent(%s, %u characteristics) -> 0x%08lx", AddressText(device), count,
               (unsigned long)hr);
    if (hr == S_OK)
        StandinKillCheck(STANDIN_AT_OPENED, BleSimMs());
    return Leave(hr);
}

HRESULT WINAPI BluetoothGATTUnregisterEvent(BLUETOOTH_GATT_EVENT_HANDLE EventHandle, ULONG Flags)
{
    StandinLock();
    Start();
    HRESULT hr = S_OK;
    if (Bad)
        hr = E_FAIL;
    else if (EventHandle != (BLUETOOTH_GATT_EVENT_HANDLE)&Link || !Link.active)
        hr = E_HANDLE;
    else if (!FlagsValid(Flags))
        hr = E_INVALIDARG;
    if (hr != S_OK) {
        BleSimNote("BluetoothGATTUnregisterEvent -> 0x%08lx", (unsigned long)hr);
        return Leave(hr);
    }
    StandinKillCheck(STANDIN_AT_CLOSE, BleSimMs());
    HANDLE thread = Link.thread;
    StandinUnlock();
    // A callback under way finishes first; none runs once this returns.
    SetEvent(Link.stop);
    WaitForSingleObject(thread, INFINITE);
    StandinLock();
    CloseHandle(thread);
    CloseHandle(Link.stop);
    Link.thread = Link.stop = nullptr;
    Link.active = false;
    memset(Subscribed, 0, sizeof Subscribed);
    WriteImage();
    StandinDeviceSave();
    BleSimNote("BluetoothGATTUnregisterEvent -> 0; %i commands, %u blocks, %u notifications (%u lost), least room "
               "%u of %u, %u bytes beyond the credit, %u ms",
               SimCommandCount(), (unsigned)SimBlocksWritten(), (unsigned)Notifications,
               (unsigned)LostNotifications, (unsigned)LowestRoom, (unsigned)L.credit, (unsigned)BeyondCredit,
               (unsigned)(BleSimMs() - Link.startMs));
    return Leave(S_OK);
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
        Start();
    } else if (reason == DLL_PROCESS_DETACH) {
        if (Link.active) {
            // The loader ended with the registration in place; its thread
            // was already ended with the process.
            BleSimNote("fault: unloaded with the registration still in place");
            WriteImage();
            StandinDeviceSave();
        }
        KeepCounts();
        if (S)
            BleSimNote("unloaded; %u characteristic writes", (unsigned)WriteCalls);
        StandinLockDelete();
    }
    return TRUE;
}
