// The Winsock stand-in: a drop-in ws2_32.dll with the simulated device
// behind classic Bluetooth (RFCOMM) and IrDA (IrCOMM) stream sockets, so
// that the unchanged program runs whole checks and uploads over both links
// under Wine, which has neither. Everything here is written from the
// platform's own headers (winsock2.h, ws2bth.h, af_irda.h); nothing comes
// from the loader's sources, so that each checks the other: a record at the
// wrong offset, a wrong flag or a wrong calling convention on either side
// shows up as a failed run.
//
// It exports the 18 functions the loader imports and nothing else. What it
// models:
//   - WSAStartup/WSACleanup counting: outside them every call fails with
//     WSANOTINITIALISED.
//   - The last error is the thread's (WSAGetLastError is GetLastError, as on
//     Windows); a call that succeeds leaves it as it was.
//   - Device lookups in NS_BTH (LUP_CONTAINERS): the [bt] devices in order,
//     with what LUP_RETURN_NAME and LUP_RETURN_ADDR ask for, laid out after
//     the record in the caller's buffer; a buffer too small gets WSAEFAULT
//     and the length needed, and the same device again next time.
//   - AF_BTH address texts: "(00:1A:7D:DA:71:13)" out, with or without the
//     parentheses in.
//   - RFCOMM sockets: connect by address to the serial-port service class
//     (port 0) or channel 1, blocking or not; a non-blocking connect says
//     WSAEWOULDBLOCK and its outcome shows in select (writable, or the
//     exception set and SO_ERROR) once connect_ms has passed.
//   - IrDA sockets: IRLMP_ENUMDEVICES, the IAS query of the IrCOMM
//     "Parameters" (9-wire or 3-wire), IRLMP_9WIRE_MODE, connect to
//     "IrDA:IrCOMM" in 9-wire mode.
//   - The line: RFCOMM moves byte_rate bytes per second each way; IrDA is
//     half duplex, 10 bit times per byte at its baud rate, both directions
//     on one line. With timing off bytes are readable at once.
//   - Failures of the settings: refused connects, a connection lost on a
//     send or recv after N calls, no devices.
// Every connection meets a freshly started device. Only the two families
// exist: anything else gets WSAEAFNOSUPPORT (the process's own TCP/IP users
// are none of the loader's concern). Handles are made-up values, never
// pointers; the x86_64 DLL hands out sockets above 4 GB, so that a socket
// cut to 32 bits fails at once.
#define WINSOCK_API_LINKAGE // the definitions below are the exports
#include <winsock2.h>
#include <initguid.h>
#include <ws2bth.h>
#include <af_irda.h>

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "sim/device.h"
#include "sim/links_config.h"
#include "sim/links_start.h"

enum {
    SOCKETS = 32,
    LOOKUPS = 8,
    RX_RING = 1 << 17,
    RECV_GUARD_MS = 30000, // a blocking recv with nothing coming gives up (the platform would wait for ever)
    IRDA_CONNECT_MS = 100,
    RCVBUF_DEFAULT = 8192,
    SPP_CHANNEL = 1, // the RFCOMM channel of the device's serial-port service
};

static const char IrcommClass[] = "IrDA:IrCOMM";
static const char IrcommAttribute[] = "Parameters";
static const uint64_t LocalRadio = 0x0002721F3C5Dull; // this PC's adapter, the local address of lookups

#if UINTPTR_MAX > 0xFFFFFFFFu
static const uintptr_t SocketBase = (uintptr_t)0x00001A5C00000000ull;
static const uintptr_t LookupBase = (uintptr_t)0x00004C4B00000000ull;
#else
static const uintptr_t SocketBase = 0x5A5C0000u;
static const uintptr_t LookupBase = 0x4C4B0000u;
#endif

enum Kind { KIND_FREE, KIND_BT, KIND_IRDA };
enum State { ST_IDLE, ST_CONNECTING, ST_CONNECTED, ST_LOST };

struct Sock {
    Kind kind;
    SOCKET handle;
    State state;
    bool nonBlocking;
    bool nineWire;      // IRLMP_9WIRE_MODE set
    bool connectFailed; // the last connect failed: in select's exception set
    int pendingError;   // what SO_ERROR answers next (then 0)
    int outcome;        // connecting: 0 or the error it ends with
    uint64_t readyNs;   // connecting: when the outcome is known
    int lostError;      // lost: what every send and recv answers
    int rcvbuf, sndbuf;
    char peer[40];      // for the transcript
};

struct Lookup {
    bool used;
    int next; // the device the next result is
};

static bool Ready;
static bool SettingsBad;
static LinksSettings S;
static int Startups;
static Sock Socks[SOCKETS];
static uint32_t SocketCount;
static Lookup Lookups[LOOKUPS];
static struct {
    uint64_t address;
    uint32_t count;
} Attempts[64]; // connects per address, for connect_fail
static int AttemptsUsed;
static uint32_t SendCalls[3], RecvCalls[3]; // by Kind
static bool LostDone[3];                    // by Kind: the connection loss has happened

// The one connection the device has, and its line.
static Sock *Owner;
static uint64_t HostFree;   // loader-to-device line busy until then (IrDA: the one line)
static uint64_t DeviceFree; // device-to-loader line busy until then (IrDA: unused, HostFree is the line)
static StandinQueue<RX_RING> Rx; // with the time each byte has arrived at the loader's side

static uint32_t Ms(uint64_t ns) { return (uint32_t)(ns / 1000000ull); }

// ---- entry and exit ------------------------------------------------------------

static void Start(void)
{
    if (Ready)
        return;
    Ready = true;
    SettingsBad = !LinksStart("ws2_32", &S);
    StandinChaosSet(&S.chaos);
}

// ---- faults from a seed -----------------------------------------------------------

static uint32_t Frames;      // sends that took bytes (the polls' count)
static uint64_t DeviceBytes; // bytes the device has sent on this connection (the line's count)
static uint32_t ConnectCalls, SendCount;
static ChaosPoll RecvPoll, ReadablePoll;

// A fault of a call on a connected socket: a failing status the stack
// answers without harm (no buffer, would block), or the connection lost,
// which every later send and recv on it answers. 0: none (*shortSend is
// set when a send is to take fewer bytes).
static int SocketFault(Sock *k, const char *site, long long n, uint32_t kinds, ChaosFault *shortSend)
{
    shortSend->kind = -1;
    if (n < 0 || !StandinChaos()->on || k->state != ST_CONNECTED)
        return 0;
    ChaosFault f;
    if (!StandinDecide(site, (uint32_t)n, kinds, &f))
        return 0;
    if (f.kind == CHAOS_GONE) {
        static const int lost[] = {WSAECONNRESET, WSAECONNABORTED, WSAETIMEDOUT};
        k->state = ST_LOST;
        k->lostError = StandinPick(&f, lost);
        StandinFault(&f, "connection lost: %i from now on", k->lostError);
        return k->lostError;
    }
    if (f.kind == CHAOS_SHORT_WRITE) {
        *shortSend = f;
        return 0;
    }
    // What send and recv answer without the connection failing: no buffer
    // (send), would block (a non-blocking socket; a blocking recv has no
    // such answer, see SocketFault's callers).
    static const int sendBlocking[] = {WSAENOBUFS}, sendNonBlocking[] = {WSAEWOULDBLOCK, WSAENOBUFS},
                     recvNonBlocking[] = {WSAEWOULDBLOCK};
    const bool send = (kinds & CHAOS_BIT(CHAOS_SHORT_WRITE)) != 0;
    int error = send ? (k->nonBlocking ? StandinPick(&f, sendNonBlocking) : StandinPick(&f, sendBlocking))
                     : StandinPick(&f, recvNonBlocking);
    StandinFault(&f, "%s -> %i", site, error);
    return error;
}

// Every export but WSAGetLastError/WSASetLastError: the caller's last error
// is kept, the lock taken and the settings read.
static DWORD Enter(void)
{
    DWORD saved = GetLastError();
    StandinLock();
    Start();
    StandinKillCheck(STANDIN_AT_CALL, Ms(StandinNowNs()));
    return saved;
}

template <typename T> static T Done(DWORD saved, T result)
{
    StandinUnlock();
    SetLastError(saved);
    return result;
}

template <typename T> static T Failed(int error, T result)
{
    StandinUnlock();
    SetLastError((DWORD)error);
    return result;
}

static int Failed(int error) { return Failed(error, SOCKET_ERROR); }

static Sock *Find(SOCKET s)
{
    for (auto &k : Socks)
        if (k.kind != KIND_FREE && k.handle == s)
            return &k;
    return nullptr;
}

// The common head of the per-socket calls: 0, or the error to fail with.
static int Check(SOCKET s, Sock **sock)
{
    *sock = nullptr;
    if (SettingsBad || Startups == 0)
        return WSANOTINITIALISED;
    *sock = Find(s);
    return *sock ? 0 : WSAENOTSOCK;
}

// ---- the line ------------------------------------------------------------------

static uint64_t ByteNs(const Sock *k)
{
    if (!S.timing)
        return 0;
    if (k->kind == KIND_IRDA)
        return 10ull * 1000000000ull / S.ir.baud; // start bit, 8 data bits, stop bit
    return 1000000000ull / S.bt.byteRate;
}

// Brings the device's side up to now: its ready reply bytes go onto the
// line and arrive one byte time after another.
static void Advance(const Sock *k, uint64_t now)
{
    uint8_t chunk[512];
    size_t n;
    uint64_t byteNs = ByteNs(k);
    uint64_t *line = k->kind == KIND_IRDA ? &HostFree : &DeviceFree;
    while (Rx.Room() && (n = SimToHostRead(chunk, Rx.Room() < sizeof chunk ? Rx.Room() : sizeof chunk, Ms(now))) > 0) {
        StandinNoteBytes("<", chunk, n);
        for (size_t i = 0; i < n; i++) {
            uint8_t b = chunk[i];
            uint64_t held;
            StandinLineByte(DeviceBytes++, &b, &held); // only byte_held is asked for
            uint64_t start = *line > now ? *line : now;
            *line = start + held + byteNs;
            Rx.Push(b, byteNs || held ? *line : now);
        }
    }
}

static uint32_t Readable(uint64_t now) { return Rx.Arrived(now); }

// The device's connection ends (close, cleanup); the image it took is
// written out.
static void Release(Sock *k)
{
    if (Owner != k)
        return;
    StandinNote("device released: %u commands, %u blocks\n", (unsigned)SimCommandCount(), (unsigned)SimBlocksWritten());
    StandinWriteImage(S.image);
    StandinDeviceSave();
    Owner = nullptr;
}

static void Connected(Sock *k)
{
    k->state = ST_CONNECTED;
    Owner = k;
    Rx.Clear();
    HostFree = DeviceFree = 0;
    DeviceBytes = 0;
    StandinLineClear();
}

// A connect in progress whose time has come ends the way it was decided.
static void Settle(Sock *k, uint64_t now)
{
    if (k->state != ST_CONNECTING || now < k->readyNs)
        return;
    if (k->outcome == 0 && Owner && Owner != k)
        k->outcome = WSAECONNREFUSED; // the device took another connection meanwhile
    // Every connection meets a freshly started device: a new one, or the one
    // of the device file as the last connection left it.
    if (k->outcome == 0 && !StandinDeviceStart(&S.device, S.deviceFile))
        k->outcome = WSAECONNREFUSED;
    if (k->outcome == 0) {
        Connected(k);
        StandinNote("connect %s: connected\n", k->peer);
        StandinKillCheck(STANDIN_AT_OPENED, Ms(now));
    } else {
        k->state = ST_IDLE;
        k->connectFailed = true;
        k->pendingError = k->outcome;
        StandinNote("connect %s: failed, %i\n", k->peer, k->outcome);
    }
}

static void FreeSocket(Sock *k)
{
    Release(k);
    *k = Sock{};
}

// ---- addresses -----------------------------------------------------------------

static void AddressText(uint64_t a, char *text, size_t size)
{
    snprintf(text, size, "%02X:%02X:%02X:%02X:%02X:%02X", (unsigned)(a >> 40 & 0xFF), (unsigned)(a >> 32 & 0xFF),
             (unsigned)(a >> 24 & 0xFF), (unsigned)(a >> 16 & 0xFF), (unsigned)(a >> 8 & 0xFF), (unsigned)(a & 0xFF));
}

static const LinksBtDevice *FindBt(uint64_t address)
{
    for (int i = 0; i < S.bt.deviceCount; i++)
        if (S.bt.devices[i].address == address)
            return &S.bt.devices[i];
    return nullptr;
}

static const LinksIrDevice *FindIr(const u_char id[4])
{
    for (int i = 0; i < S.ir.deviceCount; i++)
        if (!memcmp(S.ir.devices[i].id, id, 4))
            return &S.ir.devices[i];
    return nullptr;
}

// Counts a connect attempt to address; returns its number, from 1.
static uint32_t NextAttempt(uint64_t address)
{
    for (int i = 0; i < AttemptsUsed; i++)
        if (Attempts[i].address == address)
            return ++Attempts[i].count;
    if (AttemptsUsed < (int)(sizeof Attempts / sizeof Attempts[0])) {
        Attempts[AttemptsUsed].address = address;
        Attempts[AttemptsUsed++].count = 1;
    }
    return 1;
}

// ---- the exports ---------------------------------------------------------------

int WSAAPI WSAStartup(WORD version, LPWSADATA data)
{
    DWORD saved = Enter();
    int result = 0;
    if (SettingsBad)
        result = WSASYSNOTREADY;
    else if (!data)
        result = WSAEFAULT;
    else if (LOBYTE(version) < 1 || (LOBYTE(version) == 1 && HIBYTE(version) < 1))
        result = WSAVERNOTSUPPORTED;
    else {
        memset(data, 0, sizeof *data);
        data->wVersion = LOBYTE(version) > 2 || (LOBYTE(version) == 2 && HIBYTE(version) > 2) ? MAKEWORD(2, 2) : version;
        data->wHighVersion = MAKEWORD(2, 2);
        strcpy(data->szDescription, "WinSock 2.0");
        strcpy(data->szSystemStatus, "Running");
        Startups++;
    }
    StandinNote("WSAStartup(%u.%u) -> %i\n", LOBYTE(version), HIBYTE(version), result);
    return Done(saved, result); // the result is the error; the last error is not set
}

int WSAAPI WSACleanup(void)
{
    DWORD saved = Enter();
    if (SettingsBad || Startups == 0) {
        StandinNote("WSACleanup -> %i\n", WSANOTINITIALISED);
        return Failed(WSANOTINITIALISED);
    }
    if (--Startups == 0)
        for (auto &k : Socks)
            if (k.kind != KIND_FREE) {
                StandinNote("WSACleanup closes socket 0x%llx\n", (unsigned long long)k.handle);
                FreeSocket(&k);
            }
    StandinNote("WSACleanup -> 0\n");
    return Done(saved, 0);
}

int WSAAPI WSAGetLastError(void) { return (int)GetLastError(); }

void WSAAPI WSASetLastError(int error) { SetLastError((DWORD)error); }

SOCKET WSAAPI socket(int af, int type, int protocol)
{
    DWORD saved = Enter();
    int error = 0;
    Kind kind = KIND_FREE;
    if (SettingsBad || Startups == 0)
        error = WSANOTINITIALISED;
    else if (af == AF_BTH) {
        if (type != SOCK_STREAM)
            error = WSAESOCKTNOSUPPORT;
        else if (protocol != BTHPROTO_RFCOMM)
            error = WSAEPROTONOSUPPORT;
        kind = KIND_BT;
    } else if (af == AF_IRDA) {
        if (type != SOCK_STREAM)
            error = WSAESOCKTNOSUPPORT;
        else if (protocol != 0 && protocol != IRDA_PROTO_SOCK_STREAM)
            error = WSAEPROTONOSUPPORT;
        kind = KIND_IRDA;
    } else {
        error = WSAEAFNOSUPPORT;
    }
    Sock *k = nullptr;
    if (!error) {
        for (auto &slot : Socks)
            if (slot.kind == KIND_FREE) {
                k = &slot;
                break;
            }
        if (!k)
            error = WSAEMFILE;
    }
    if (error) {
        StandinNote("socket(%i, %i, %i) -> %i\n", af, type, protocol, error);
        return Failed(error, INVALID_SOCKET);
    }
    *k = Sock{};
    k->kind = kind;
    k->handle = (SOCKET)(SocketBase + (uintptr_t)(++SocketCount) * 4);
    k->rcvbuf = k->sndbuf = RCVBUF_DEFAULT;
    StandinNote("socket(%s) -> 0x%llx\n", kind == KIND_BT ? "AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM" : "AF_IRDA, SOCK_STREAM",
                (unsigned long long)k->handle);
    return Done(saved, k->handle);
}

int WSAAPI closesocket(SOCKET s)
{
    DWORD saved = Enter();
    Sock *k;
    if (int error = Check(s, &k)) {
        StandinNote("closesocket(0x%llx) -> %i\n", (unsigned long long)s, error);
        return Failed(error);
    }
    if (Owner == k)
        StandinKillCheck(STANDIN_AT_CLOSE, Ms(StandinNowNs()));
    StandinNote("closesocket(0x%llx) -> 0\n", (unsigned long long)s);
    FreeSocket(k);
    return Done(saved, 0);
}

// The outcome of a Bluetooth connect to sa: 0 or the error it ends with.
static int BtOutcome(Sock *k, const SOCKADDR_BTH &sa)
{
    char text[24];
    AddressText(sa.btAddr, text, sizeof text);
    snprintf(k->peer, sizeof k->peer, "%s", text);
    uint32_t attempt = NextAttempt(sa.btAddr);
    for (int i = 0; i < S.bt.connectFailCount; i++) {
        const LinksConnectFail &f = S.bt.connectFail[i];
        if (f.address == sa.btAddr && attempt > f.after && (f.times == 0 || attempt <= f.after + f.times))
            return (int)f.error;
    }
    if (!FindBt(sa.btAddr))
        return WSAETIMEDOUT; // nobody answers the page
    if (sa.port == 0 && !IsEqualGUID(sa.serviceClassId, SerialPortServiceClass_UUID))
        return WSAECONNREFUSED; // the device offers no such service
    if (sa.port != 0 && sa.port != SPP_CHANNEL)
        return WSAECONNREFUSED;
    if (Owner && Owner != k)
        return WSAECONNREFUSED; // it takes one connection at a time
    return 0;
}

static int IrdaOutcome(Sock *k, const SOCKADDR_IRDA &sa)
{
    char service[sizeof sa.irdaServiceName + 1];
    memcpy(service, sa.irdaServiceName, sizeof sa.irdaServiceName);
    service[sizeof sa.irdaServiceName] = 0;
    snprintf(k->peer, sizeof k->peer, "%02X%02X%02X%02X \"%.24s\"", sa.irdaDeviceID[0], sa.irdaDeviceID[1],
             sa.irdaDeviceID[2], sa.irdaDeviceID[3], service);
    if (!FindIr(sa.irdaDeviceID))
        return WSAETIMEDOUT;
    if (strcmp(service, IrcommClass) != 0)
        return WSAECONNREFUSED; // no such service in the peer's IAS
    if (!k->nineWire) {
        StandinNote("connect %s: IrCOMM is only modelled in 9-wire mode\n", k->peer);
        return WSAECONNREFUSED;
    }
    if (S.ir.wires != 9) {
        StandinNote("connect %s: the peer offers 3-wire IrCOMM only\n", k->peer);
        return WSAECONNREFUSED;
    }
    if (Owner && Owner != k)
        return WSAECONNREFUSED;
    return 0;
}

int WSAAPI connect(SOCKET s, const struct sockaddr *name, int namelen)
{
    DWORD saved = Enter();
    Sock *k;
    if (int error = Check(s, &k)) {
        StandinNote("connect(0x%llx) -> %i\n", (unsigned long long)s, error);
        return Failed(error);
    }
    uint64_t now = StandinNowNs();
    Settle(k, now);
    int error = 0;
    if (k->state == ST_CONNECTING)
        error = WSAEALREADY;
    else if (k->state == ST_CONNECTED || k->state == ST_LOST)
        error = WSAEISCONN;
    else if (!name)
        error = WSAEFAULT;
    else if (k->kind == KIND_BT && namelen < (int)sizeof(SOCKADDR_BTH))
        error = WSAEFAULT;
    else if (k->kind == KIND_IRDA && namelen < (int)sizeof(SOCKADDR_IRDA))
        error = WSAEFAULT;
    if (error) {
        StandinNote("connect(0x%llx) -> %i\n", (unsigned long long)s, error);
        return Failed(error);
    }

    int outcome;
    uint64_t delayMs;
    if (k->kind == KIND_BT) {
        SOCKADDR_BTH sa;
        memcpy(&sa, name, sizeof sa);
        if (sa.addressFamily != AF_BTH) {
            StandinNote("connect(0x%llx, family %u) -> %i\n", (unsigned long long)s, sa.addressFamily, WSAEAFNOSUPPORT);
            return Failed(WSAEAFNOSUPPORT);
        }
        outcome = BtOutcome(k, sa);
        delayMs = S.bt.connectMs;
        StandinNote("connect(0x%llx, %s, port %lu%s)%s\n", (unsigned long long)s, k->peer, (unsigned long)sa.port,
                    IsEqualGUID(sa.serviceClassId, SerialPortServiceClass_UUID) ? ", serial port class" : "",
                    k->nonBlocking ? ", not blocking" : "");
    } else {
        SOCKADDR_IRDA sa;
        memcpy(&sa, name, sizeof sa);
        if (sa.irdaAddressFamily != AF_IRDA) {
            StandinNote("connect(0x%llx, family %u) -> %i\n", (unsigned long long)s, sa.irdaAddressFamily,
                        WSAEAFNOSUPPORT);
            return Failed(WSAEAFNOSUPPORT);
        }
        outcome = IrdaOutcome(k, sa);
        delayMs = IRDA_CONNECT_MS;
        StandinNote("connect(0x%llx, %s%s)%s\n", (unsigned long long)s, k->peer, k->nineWire ? ", 9-wire" : "",
                    k->nonBlocking ? ", not blocking" : "");
    }
    ChaosFault f;
    if (outcome == 0 && StandinDecide("connect", ++ConnectCalls, CHAOS_BIT(CHAOS_STATUS), &f)) {
        static const int refused[] = {WSAETIMEDOUT, WSAECONNREFUSED, WSAEHOSTUNREACH};
        outcome = StandinPick(&f, refused);
        StandinFault(&f, "connect %s -> %i", k->peer, outcome);
    }
    k->state = ST_CONNECTING;
    k->outcome = outcome;
    k->connectFailed = false;
    k->pendingError = 0;
    k->readyNs = now + (S.timing ? delayMs * 1000000ull : 0);
    if (k->nonBlocking) {
        StandinNote("connect -> %i (in progress)\n", WSAEWOULDBLOCK);
        return Failed(WSAEWOULDBLOCK);
    }
    // Blocking: wait for the outcome without holding the lock.
    while (StandinNowNs() < k->readyNs) {
        StandinUnlock();
        Sleep(1);
        StandinLock();
    }
    Settle(k, StandinNowNs());
    if (k->state != ST_CONNECTED) {
        k->connectFailed = false;
        k->pendingError = 0;
        return Failed(k->outcome);
    }
    return Done(saved, 0);
}

int WSAAPI send(SOCKET s, const char *buf, int len, int flags)
{
    DWORD saved = Enter();
    Sock *k;
    if (int error = Check(s, &k)) {
        StandinNote("send(0x%llx) -> %i\n", (unsigned long long)s, error);
        return Failed(error);
    }
    uint64_t now = StandinNowNs();
    Settle(k, now);
    int error = 0;
    if (k->state == ST_LOST)
        error = k->lostError;
    else if (k->state != ST_CONNECTED)
        error = WSAENOTCONN;
    else if (len < 0)
        error = WSAEINVAL;
    else if (len > 0 && !buf)
        error = WSAEFAULT;
    else if (flags != 0)
        error = WSAEOPNOTSUPP;
    if (!error) {
        const LinksLost &lost = k->kind == KIND_BT ? S.bt.lost : S.ir.lost;
        if (lost.set && lost.onSend && !LostDone[k->kind] && ++SendCalls[k->kind] > lost.after) {
            LostDone[k->kind] = true;
            k->state = ST_LOST;
            k->lostError = error = (int)lost.error;
            StandinNote("connection lost at send %u\n", (unsigned)SendCalls[k->kind]);
        }
    }
    ChaosFault shortSend;
    if (!error)
        error = SocketFault(k, "send", ++SendCount,
                            CHAOS_BIT(CHAOS_STATUS) | CHAOS_BIT(CHAOS_GONE) | CHAOS_BIT(CHAOS_SHORT_WRITE), &shortSend);
    if (error) {
        StandinNote("send(%i) -> %i\n", len, error);
        return Failed(error);
    }
    if (shortSend.kind == CHAOS_SHORT_WRITE && len > 1) {
        int was = len;
        len = 1 + (int)ChaosPick(&shortSend, 0, (uint32_t)len - 1);
        StandinFault(&shortSend, "%i->%i", was, len);
    }
    Advance(k, now); // on the IrDA line, bytes the device has sent go first
    uint64_t start = HostFree > now ? HostFree : now;
    uint64_t done = start + (uint64_t)len * ByteNs(k);
    if (ByteNs(k))
        HostFree = done;
    StandinNoteBytes(">", (const uint8_t *)buf, (size_t)len);
    const uint64_t before = DeviceBytes + SimToHostQueued();
    StandinToDevice(buf, (size_t)len, Ms(done));
    if (len > 0) {
        // The stack below the socket is reliable: the line's one fault is
        // delivery held back.
        Frames++;
        StandinLineDecide(Frames, CHAOS_BIT(CHAOS_BYTE_HELD), before, DeviceBytes + SimToHostQueued());
    }
    return Done(saved, len);
}

int WSAAPI recv(SOCKET s, char *buf, int len, int flags)
{
    DWORD saved = Enter();
    Sock *k;
    if (int error = Check(s, &k)) {
        StandinNote("recv(0x%llx) -> %i\n", (unsigned long long)s, error);
        return Failed(error);
    }
    uint64_t now = StandinNowNs();
    Settle(k, now);
    int error = 0;
    if (k->state == ST_LOST)
        error = k->lostError;
    else if (k->state != ST_CONNECTED)
        error = WSAENOTCONN;
    else if (len < 0)
        error = WSAEINVAL;
    else if (len > 0 && !buf)
        error = WSAEFAULT;
    else if (flags != 0)
        error = WSAEOPNOTSUPP;
    if (!error) {
        const LinksLost &lost = k->kind == KIND_BT ? S.bt.lost : S.ir.lost;
        if (lost.set && !lost.onSend && !LostDone[k->kind] && ++RecvCalls[k->kind] > lost.after) {
            LostDone[k->kind] = true;
            k->state = ST_LOST;
            k->lostError = error = (int)lost.error;
            StandinNote("connection lost at recv %u\n", (unsigned)RecvCalls[k->kind]);
        }
    }
    ChaosFault none;
    if (!error)
        error = SocketFault(k, "recv", ChaosPollDue(&RecvPoll, Frames),
                            (k->nonBlocking ? CHAOS_BIT(CHAOS_STATUS) : 0) | CHAOS_BIT(CHAOS_GONE), &none);
    if (error) {
        StandinNote("recv(%i) -> %i\n", len, error);
        return Failed(error);
    }
    if (len == 0)
        return Done(saved, 0);
    uint64_t until = now + RECV_GUARD_MS * 1000000ull;
    for (;;) {
        now = StandinNowNs();
        Advance(k, now);
        uint32_t n = Readable(now);
        if (n > 0) {
            if (n > (uint32_t)len)
                n = (uint32_t)len;
            for (uint32_t i = 0; i < n; i++)
                buf[i] = (char)Rx.Pop();
            return Done(saved, (int)n);
        }
        if (k->nonBlocking)
            return Failed(WSAEWOULDBLOCK);
        if (now >= until) {
            StandinNote("recv: nothing for %u ms, given up\n", (unsigned)RECV_GUARD_MS);
            return Failed(WSAETIMEDOUT);
        }
        StandinUnlock();
        Sleep(1);
        StandinLock();
        if (k->kind == KIND_FREE || k->state != ST_CONNECTED)
            return Failed(WSAENOTCONN); // closed meanwhile
    }
}

int WSAAPI ioctlsocket(SOCKET s, __LONG32 cmd, u_long *argp)
{
    DWORD saved = Enter();
    Sock *k;
    if (int error = Check(s, &k)) {
        StandinNote("ioctlsocket(0x%llx) -> %i\n", (unsigned long long)s, error);
        return Failed(error);
    }
    if (!argp)
        return Failed(WSAEFAULT);
    uint64_t now = StandinNowNs();
    Settle(k, now);
    if (cmd == (__LONG32)FIONBIO) {
        k->nonBlocking = *argp != 0;
        StandinNote("ioctlsocket(FIONBIO, %lu) -> 0\n", (unsigned long)*argp);
        return Done(saved, 0);
    }
    if (cmd == (__LONG32)FIONREAD) {
        ChaosFault none;
        SocketFault(k, "FIONREAD", ChaosPollDue(&ReadablePoll, Frames), CHAOS_BIT(CHAOS_GONE), &none);
        if (k->state == ST_LOST) {
            *argp = 0; // the stack has dropped what it held
            return Done(saved, 0);
        }
        if (k->state != ST_CONNECTED)
            return Failed(WSAENOTCONN);
        Advance(k, now);
        *argp = Readable(now); // polled often: not in the transcript
        return Done(saved, 0);
    }
    StandinNote("ioctlsocket(0x%lx) -> %i\n", (unsigned long)cmd, WSAEINVAL);
    return Failed(WSAEINVAL);
}

// ---- select ----------------------------------------------------------------------

// Keeps in set only the sockets for which ready() holds; returns how many.
template <typename F> static int Keep(fd_set *set, F ready)
{
    if (!set)
        return 0;
    u_int kept = 0;
    for (u_int i = 0; i < set->fd_count; i++)
        if (ready(Find(set->fd_array[i])))
            set->fd_array[kept++] = set->fd_array[i];
    set->fd_count = kept;
    return (int)kept;
}

static bool IsReadable(Sock *k, uint64_t now)
{
    if (k->state == ST_LOST)
        return true; // a read fails at once
    if (k->state != ST_CONNECTED || Owner != k)
        return false;
    Advance(k, now);
    return Readable(now) > 0;
}

int WSAAPI select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const PTIMEVAL timeout)
{
    (void)nfds; // ignored, as on Windows
    DWORD saved = Enter();
    if (SettingsBad || Startups == 0)
        return Failed(WSANOTINITIALISED);
    u_int total = 0;
    for (fd_set *set : {readfds, writefds, exceptfds}) {
        if (!set)
            continue;
        if (set->fd_count > FD_SETSIZE)
            return Failed(WSAEINVAL);
        for (u_int i = 0; i < set->fd_count; i++)
            if (!Find(set->fd_array[i])) {
                StandinNote("select: 0x%llx is no socket -> %i\n", (unsigned long long)set->fd_array[i], WSAENOTSOCK);
                return Failed(WSAENOTSOCK);
            }
        total += set->fd_count;
    }
    if (total == 0)
        return Failed(WSAEINVAL);
    if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))
        return Failed(WSAEINVAL);
    uint64_t start = StandinNowNs();
    uint64_t until = timeout ? start + (uint64_t)timeout->tv_sec * 1000000000ull + (uint64_t)timeout->tv_usec * 1000ull
                             : UINT64_MAX;
    for (;;) {
        uint64_t now = StandinNowNs();
        int ready = 0;
        for (fd_set *set : {readfds, writefds, exceptfds})
            for (u_int i = 0; set && i < set->fd_count; i++)
                Settle(Find(set->fd_array[i]), now);
        for (fd_set *set : {readfds, writefds, exceptfds})
            for (u_int i = 0; set && i < set->fd_count; i++) {
                Sock *k = Find(set->fd_array[i]);
                bool r = set == readfds ? IsReadable(k, now)
                       : set == writefds ? k->state == ST_CONNECTED || k->state == ST_LOST
                                         : k->connectFailed;
                ready += r;
            }
        if (ready > 0 || now >= until) {
            int n = Keep(readfds, [now](Sock *k) { return IsReadable(k, now); });
            n += Keep(writefds, [](Sock *k) { return k->state == ST_CONNECTED || k->state == ST_LOST; });
            n += Keep(exceptfds, [](Sock *k) { return k->connectFailed; });
            if (n > 0) {
                char what[80] = "";
                for (u_int i = 0; writefds && i < writefds->fd_count; i++)
                    snprintf(what + strlen(what), sizeof what - strlen(what), " writable");
                for (u_int i = 0; exceptfds && i < exceptfds->fd_count; i++)
                    snprintf(what + strlen(what), sizeof what - strlen(what), " failed");
                if (what[0]) // readiness to read is polled too often to list
                    StandinNote("select -> %i:%s\n", n, what);
            }
            return Done(saved, n);
        }
        StandinUnlock();
        Sleep(1);
        StandinLock();
        for (fd_set *set : {readfds, writefds, exceptfds})
            for (u_int i = 0; set && i < set->fd_count; i++)
                if (!Find(set->fd_array[i]))
                    return Failed(WSAENOTSOCK); // closed meanwhile
    }
}

// ---- options ---------------------------------------------------------------------

static int IntOption(const char *value, int length, int *out)
{
    if (!value || length < (int)sizeof(int))
        return WSAEFAULT;
    memcpy(out, value, sizeof *out);
    return 0;
}

// IRLMP_ENUMDEVICES: as many of the devices in range as the buffer holds.
static int EnumDevices(char *value, int *length)
{
    const int head = (int)offsetof(DEVICELIST, Device);
    if (*length < head)
        return WSAEFAULT;
    ULONG fit = (ULONG)(*length - head) / sizeof(IRDA_DEVICE_INFO);
    ULONG n = (ULONG)S.ir.deviceCount < fit ? (ULONG)S.ir.deviceCount : fit;
    memcpy(value, &n, sizeof n);
    for (ULONG i = 0; i < n; i++) {
        IRDA_DEVICE_INFO info;
        memset(&info, 0, sizeof info);
        memcpy(info.irdaDeviceID, S.ir.devices[i].id, sizeof info.irdaDeviceID);
        size_t nameLength = strlen(S.ir.devices[i].name);
        memcpy(info.irdaDeviceName, S.ir.devices[i].name,
               nameLength < sizeof info.irdaDeviceName ? nameLength : sizeof info.irdaDeviceName);
        info.irdaDeviceHints1 = LM_HB1_PnP | LM_HB_Extension;
        info.irdaDeviceHints2 = 0x04; // IrCOMM
        info.irdaCharSet = LmCharSetASCII;
        memcpy(value + head + i * sizeof info, &info, sizeof info);
    }
    *length = head + (int)(n * sizeof(IRDA_DEVICE_INFO));
    StandinNote("getsockopt(SOL_IRLMP, IRLMP_ENUMDEVICES) -> 0, %lu device(s)\n", (unsigned long)n);
    return 0;
}

// The IrCOMM "Parameters": port type (PI 1: serial) first, then the
// service type (PI 0): 9-wire and 3-wire, or 3-wire alone.
static size_t IrcommParameters(u_char *out)
{
    const u_char service = S.ir.wires == 9 ? 0x06 : 0x02;
    const u_char octets[] = {0x01, 0x01, 0x01, 0x00, 0x01, service};
    memcpy(out, octets, sizeof octets);
    return sizeof octets;
}

static bool Terminated(const char *text, size_t room) { return memchr(text, 0, room) != nullptr; }

static int IasQuery(char *value, int *length)
{
    if (*length < (int)sizeof(IAS_QUERY))
        return WSAEFAULT;
    IAS_QUERY q;
    memcpy(&q, value, sizeof q);
    if (!Terminated(q.irdaClassName, sizeof q.irdaClassName) || !Terminated(q.irdaAttribName, sizeof q.irdaAttribName))
        return WSAEINVAL;
    char who[12];
    snprintf(who, sizeof who, "%02X%02X%02X%02X", q.irdaDeviceID[0], q.irdaDeviceID[1], q.irdaDeviceID[2],
             q.irdaDeviceID[3]);
    if (!FindIr(q.irdaDeviceID)) {
        StandinNote("getsockopt(SOL_IRLMP, IRLMP_IAS_QUERY, %s) -> %i (no such device)\n", who, WSAECONNREFUSED);
        return WSAECONNREFUSED;
    }
    if (strcmp(q.irdaClassName, IrcommClass) != 0) {
        q.irdaAttribType = IAS_ATTRIB_NO_CLASS;
    } else if (strcmp(q.irdaAttribName, IrcommAttribute) != 0) {
        q.irdaAttribType = IAS_ATTRIB_NO_ATTRIB;
    } else {
        q.irdaAttribType = IAS_ATTRIB_OCTETSEQ;
        q.irdaAttribute.irdaAttribOctetSeq.Len = (ULONG)IrcommParameters(q.irdaAttribute.irdaAttribOctetSeq.OctetSeq);
    }
    memcpy(value, &q, sizeof q);
    *length = (int)sizeof q;
    StandinNote("getsockopt(SOL_IRLMP, IRLMP_IAS_QUERY, %s \"%s\" \"%s\") -> 0, type %lu\n", who, q.irdaClassName,
                q.irdaAttribName, (unsigned long)q.irdaAttribType);
    return 0;
}

int WSAAPI getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen)
{
    DWORD saved = Enter();
    Sock *k;
    if (int error = Check(s, &k))
        return Failed(error);
    if (!optval || !optlen)
        return Failed(WSAEFAULT);
    Settle(k, StandinNowNs());
    int error = WSAENOPROTOOPT;
    if (level == SOL_SOCKET && (optname == SO_ERROR || optname == SO_RCVBUF || optname == SO_SNDBUF || optname == SO_TYPE)) {
        if (*optlen < (int)sizeof(int)) {
            error = WSAEFAULT;
        } else {
            int v = optname == SO_ERROR ? k->pendingError : optname == SO_RCVBUF ? k->rcvbuf
                  : optname == SO_SNDBUF ? k->sndbuf : SOCK_STREAM;
            if (optname == SO_ERROR)
                k->pendingError = 0;
            memcpy(optval, &v, sizeof v);
            *optlen = (int)sizeof v;
            error = 0;
            StandinNote("getsockopt(SOL_SOCKET, %s) -> 0, %i\n",
                        optname == SO_ERROR ? "SO_ERROR" : optname == SO_RCVBUF ? "SO_RCVBUF"
                        : optname == SO_SNDBUF ? "SO_SNDBUF" : "SO_TYPE", v);
        }
    } else if (level == SOL_IRLMP && k->kind == KIND_IRDA && optname == IRLMP_ENUMDEVICES) {
        error = EnumDevices(optval, optlen);
    } else if (level == SOL_IRLMP && k->kind == KIND_IRDA && optname == IRLMP_IAS_QUERY) {
        error = IasQuery(optval, optlen);
    }
    if (error) {
        StandinNote("getsockopt(%i, 0x%x, %i) -> %i\n", level, (unsigned)optname, *optlen, error);
        return Failed(error);
    }
    return Done(saved, 0);
}

int WSAAPI setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen)
{
    DWORD saved = Enter();
    Sock *k;
    if (int error = Check(s, &k))
        return Failed(error);
    Settle(k, StandinNowNs());
    int v = 0;
    int error = WSAENOPROTOOPT;
    if (level == SOL_IRLMP && k->kind == KIND_IRDA && optname == IRLMP_9WIRE_MODE) {
        error = IntOption(optval, optlen, &v);
        if (!error && k->state != ST_IDLE)
            error = WSAEISCONN; // a connection's mode is set before it is made
        if (!error)
            k->nineWire = v != 0;
        StandinNote("setsockopt(SOL_IRLMP, IRLMP_9WIRE_MODE, %i) -> %i\n", v, error);
    } else if (level == SOL_SOCKET && (optname == SO_RCVBUF || optname == SO_SNDBUF)) {
        error = IntOption(optval, optlen, &v);
        if (!error)
            (optname == SO_RCVBUF ? k->rcvbuf : k->sndbuf) = v;
        StandinNote("setsockopt(SOL_SOCKET, %s, %i) -> %i\n", optname == SO_RCVBUF ? "SO_RCVBUF" : "SO_SNDBUF", v, error);
    } else {
        StandinNote("setsockopt(%i, 0x%x) -> %i\n", level, (unsigned)optname, error);
    }
    if (error)
        return Failed(error);
    return Done(saved, 0);
}

// ---- address texts -----------------------------------------------------------------

INT WSAAPI WSAStringToAddressA(LPSTR text, INT family, LPWSAPROTOCOL_INFOA info, LPSOCKADDR address, LPINT length)
{
    (void)info;
    DWORD saved = Enter();
    if (SettingsBad || Startups == 0)
        return Failed(WSANOTINITIALISED);
    if (!text || !length)
        return Failed(WSAEFAULT);
    if (family != AF_BTH) {
        StandinNote("WSAStringToAddressA(\"%s\", %i) -> %i (no such family here)\n", text, family, WSAEINVAL);
        return Failed(WSAEINVAL);
    }
    // "00:1A:7D:DA:71:13", or the same in parentheses.
    char inner[20] = "";
    size_t n = strlen(text);
    if (n == 19 && text[0] == '(' && text[18] == ')') {
        memcpy(inner, text + 1, 17);
        inner[17] = 0;
    } else if (n < sizeof inner) {
        memcpy(inner, text, n + 1);
    }
    uint64_t value;
    if (!LinksParseAddress(inner, &value)) {
        StandinNote("WSAStringToAddressA(\"%s\", AF_BTH) -> %i\n", text, WSAEINVAL);
        return Failed(WSAEINVAL);
    }
    if (*length < (INT)sizeof(SOCKADDR_BTH) || !address) {
        *length = (INT)sizeof(SOCKADDR_BTH);
        return Failed(WSAEFAULT);
    }
    SOCKADDR_BTH sa;
    memset(&sa, 0, sizeof sa);
    sa.addressFamily = AF_BTH;
    sa.btAddr = value;
    memcpy(address, &sa, sizeof sa);
    *length = (INT)sizeof sa;
    StandinNote("WSAStringToAddressA(\"%s\", AF_BTH) -> 0\n", text);
    return Done(saved, 0);
}

INT WSAAPI WSAAddressToStringA(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOA info, LPSTR text,
                               LPDWORD textLength)
{
    (void)info;
    DWORD saved = Enter();
    if (SettingsBad || Startups == 0)
        return Failed(WSANOTINITIALISED);
    if (!address || !textLength)
        return Failed(WSAEFAULT);
    SOCKADDR_BTH sa;
    memset(&sa, 0, sizeof sa);
    memcpy(&sa, address, addressLength < sizeof sa ? addressLength : sizeof sa);
    if (sa.addressFamily != AF_BTH) {
        StandinNote("WSAAddressToStringA(family %u) -> %i\n", sa.addressFamily, WSAEINVAL);
        return Failed(WSAEINVAL);
    }
    if (addressLength < sizeof(SOCKADDR_BTH))
        return Failed(WSAEFAULT);
    char out[40];
    char bare[24];
    AddressText(sa.btAddr, bare, sizeof bare);
    if (sa.port)
        snprintf(out, sizeof out, "(%s):%lu", bare, (unsigned long)sa.port);
    else
        snprintf(out, sizeof out, "(%s)", bare);
    DWORD needed = (DWORD)strlen(out) + 1;
    if (!text || *textLength < needed) {
        *textLength = needed;
        return Failed(WSAEFAULT);
    }
    memcpy(text, out, needed);
    *textLength = needed;
    return Done(saved, 0);
}

// ---- device lookups ------------------------------------------------------------------

static Lookup *FindLookup(HANDLE h)
{
    for (int i = 0; i < LOOKUPS; i++)
        if (Lookups[i].used && (HANDLE)(LookupBase + (uintptr_t)(i + 1) * 4) == h)
            return &Lookups[i];
    return nullptr;
}

INT WSAAPI WSALookupServiceBeginA(LPWSAQUERYSETA restrictions, DWORD flags, LPHANDLE lookup)
{
    DWORD saved = Enter();
    if (SettingsBad || Startups == 0)
        return Failed(WSANOTINITIALISED);
    if (!restrictions || !lookup)
        return Failed(WSAEFAULT);
    int error = 0;
    if (restrictions->dwSize != sizeof(WSAQUERYSETA))
        error = WSAEINVAL;
    else if (restrictions->dwNameSpace != NS_BTH)
        error = WSASERVICE_NOT_FOUND;
    else if (!(flags & LUP_CONTAINERS))
        error = WSAEINVAL; // a service search on one device: not modelled
    int slot = -1;
    for (int i = 0; !error && i < LOOKUPS && slot < 0; i++)
        if (!Lookups[i].used)
            slot = i;
    if (!error && slot < 0)
        error = WSA_NOT_ENOUGH_MEMORY;
    if (error) {
        StandinNote("WSALookupServiceBeginA(size %lu, name space %lu, flags 0x%04lx) -> %i\n",
                    (unsigned long)restrictions->dwSize, (unsigned long)restrictions->dwNameSpace, (unsigned long)flags,
                    error);
        return Failed(error);
    }
    Lookups[slot] = Lookup{true, 0};
    *lookup = (HANDLE)(LookupBase + (uintptr_t)(slot + 1) * 4);
    StandinNote("WSALookupServiceBeginA(NS_BTH, flags 0x%04lx) -> 0, %i device(s)\n", (unsigned long)flags,
                S.bt.deviceCount);
    return Done(saved, 0);
}

// Room for one result, laid out after the record: the two addresses, the
// address record, the name.
struct ResultLayout {
    size_t local, remote, csaddr, name, total;
};

static size_t Align(size_t n, size_t a) { return (n + a - 1) / a * a; }

static ResultLayout Layout(DWORD flags, const LinksBtDevice &d)
{
    ResultLayout l{0, 0, 0, 0, sizeof(WSAQUERYSETA)};
    if (flags & LUP_RETURN_ADDR) {
        l.csaddr = Align(l.total, sizeof(void *));
        l.local = Align(l.csaddr + sizeof(CSADDR_INFO), 8);
        l.remote = Align(l.local + sizeof(SOCKADDR_BTH), 8);
        l.total = l.remote + sizeof(SOCKADDR_BTH);
    }
    if (flags & LUP_RETURN_NAME) {
        l.name = l.total;
        l.total += strlen(d.name) + 1;
    }
    return l;
}

INT WSAAPI WSALookupServiceNextA(HANDLE handle, DWORD flags, LPDWORD length, LPWSAQUERYSETA results)
{
    DWORD saved = Enter();
    if (SettingsBad || Startups == 0)
        return Failed(WSANOTINITIALISED);
    Lookup *lookup = FindLookup(handle);
    if (!lookup)
        return Failed((int)WSA_INVALID_HANDLE);
    if (!length)
        return Failed(WSAEFAULT);
    if (lookup->next >= S.bt.deviceCount) {
        StandinNote("WSALookupServiceNextA -> %i (no more)\n", WSA_E_NO_MORE);
        return Failed(WSA_E_NO_MORE);
    }
    const LinksBtDevice &d = S.bt.devices[lookup->next];
    ResultLayout l = Layout(flags, d);
    if (!results || *length < l.total) {
        StandinNote("WSALookupServiceNextA(flags 0x%04lx, %lu bytes) -> %i, %lu needed\n", (unsigned long)flags,
                    (unsigned long)*length, WSAEFAULT, (unsigned long)l.total);
        *length = (DWORD)l.total;
        return Failed(WSAEFAULT);
    }
    char *base = (char *)results;
    memset(base, 0, l.total);
    results->dwSize = sizeof(WSAQUERYSETA);
    results->dwNameSpace = NS_BTH;
    if (flags & LUP_RETURN_ADDR) {
        SOCKADDR_BTH local, remote;
        memset(&local, 0, sizeof local);
        memset(&remote, 0, sizeof remote);
        local.addressFamily = remote.addressFamily = AF_BTH;
        local.btAddr = LocalRadio;
        remote.btAddr = d.address;
        memcpy(base + l.local, &local, sizeof local);
        memcpy(base + l.remote, &remote, sizeof remote);
        CSADDR_INFO info;
        memset(&info, 0, sizeof info);
        info.LocalAddr.lpSockaddr = (LPSOCKADDR)(base + l.local);
        info.LocalAddr.iSockaddrLength = sizeof(SOCKADDR_BTH);
        info.RemoteAddr.lpSockaddr = (LPSOCKADDR)(base + l.remote);
        info.RemoteAddr.iSockaddrLength = sizeof(SOCKADDR_BTH);
        info.iSocketType = SOCK_STREAM;
        info.iProtocol = BTHPROTO_RFCOMM;
        memcpy(base + l.csaddr, &info, sizeof info);
        results->dwNumberOfCsAddrs = 1;
        results->lpcsaBuffer = (LPCSADDR_INFO)(base + l.csaddr);
    }
    if (flags & LUP_RETURN_NAME) {
        memcpy(base + l.name, d.name, strlen(d.name) + 1);
        results->lpszServiceInstanceName = base + l.name;
    }
    lookup->next++;
    char text[24];
    AddressText(d.address, text, sizeof text);
    StandinNote("WSALookupServiceNextA(flags 0x%04lx) -> 0, %s%s%s%s\n", (unsigned long)flags,
                flags & LUP_RETURN_ADDR ? text : "(no address)", flags & LUP_RETURN_NAME ? " \"" : "",
                flags & LUP_RETURN_NAME ? d.name : " (no name)", flags & LUP_RETURN_NAME ? "\"" : "");
    return Done(saved, 0);
}

INT WSAAPI WSALookupServiceEnd(HANDLE handle)
{
    DWORD saved = Enter();
    if (SettingsBad || Startups == 0)
        return Failed(WSANOTINITIALISED);
    Lookup *lookup = FindLookup(handle);
    if (!lookup) {
        StandinNote("WSALookupServiceEnd -> %i\n", (int)WSA_INVALID_HANDLE);
        return Failed((int)WSA_INVALID_HANDLE);
    }
    *lookup = Lookup{};
    StandinNote("WSALookupServiceEnd -> 0\n");
    return Done(saved, 0);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        StandinLockInit();
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        if (Owner)
            StandinDeviceSave(); // the process ended with the connection open
        StandinStop();
        StandinLockDelete();
    }
    return TRUE;
}
