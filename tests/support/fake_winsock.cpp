/*
 * Replaces the Winsock table the link code calls through with functions that play a script and
 * record what they were given. The shared Fake state holds both. A connect takes its outcome from
 * the script, select counts down the polls until that outcome is due, and getsockopt then gives
 * the error. A device lookup runs from begin through next to end over a list of devices, with
 * optional faults in size or layout. Install resets all of it and must come before the code under
 * test; Restore puts the system table back.
 */
#include "tests/support/fake_winsock.h"

#include <stdio.h>
#include <string.h>

#include "core/clock.h"
#include "core/log.h"
#include "link/link.h"

namespace FakeWinsock {

State Fake;
std::vector<uint32_t> Sleeps;
std::string LogText;

// The sink to put back; null until Install has run.
static void (*savedSleep)(uint32_t);
static const HANDLE LookupHandle = (HANDLE)(uintptr_t)0x5150;

// Returns SOCKET_ERROR so that a fake can set the error and leave in one statement. Fakes that
// return a socket have to return INVALID_SOCKET themselves.
int Fail(int error)
{
    Fake.lastError = error;
    return SOCKET_ERROR;
}

// Handles that use the upper half on 64-bit builds, so that a socket kept
// in 32 bits anywhere shows up as a wrong handle.
uintptr_t SocketValue(size_t n)
{
    // Gives 0x100, 0x104, 0x108 and so on; on 64-bit builds the second is 0x1234567800000104.
    uintptr_t v = 0x100 + 4 * n;
    if (sizeof(uintptr_t) == 8)
        v |= (uintptr_t)0x12345678u << 16 << 16;
    return v;
}

// The value follows from the number of sockets made so far. Closing only marks an entry and keeps
// it in the list, so no value comes up twice in a run.
uintptr_t AddSocket(void)
{
    Socket k = {SocketValue(Fake.sockets.size()), false, {CONNECT_NOW, 0, 0}, 0, false};
    Fake.sockets.push_back(k);
    return k.value;
}

// Finds closed sockets as well; the callers check closed themselves, so that use after closing is
// reported as WSAENOTSOCK.
Socket *FindSocket(SOCKET s)
{
    for (Socket &k : Fake.sockets)
        if (k.value == (uintptr_t)s)
            return &k;
    return nullptr;
}

std::string AddrText(uint64_t a)
{
    char text[32];
    snprintf(text, sizeof text, "(%02X:%02X:%02X:%02X:%02X:%02X)", (unsigned)(a >> 40) & 0xFF,
             (unsigned)(a >> 32) & 0xFF, (unsigned)(a >> 24) & 0xFF, (unsigned)(a >> 16) & 0xFF,
             (unsigned)(a >> 8) & 0xFF, (unsigned)a & 0xFF);
    return text;
}

// A socket breaks the rule when it is the kept one and closed, or another one and open; both make
// the two sides equal. If keep matches no socket, all must be closed, and an empty list passes.
bool AllClosedBut(uintptr_t keep)
{
    for (const Socket &k : Fake.sockets)
        if (k.closed == (k.value == keep))
            return false;
    return true;
}

static int WSAAPI FakeGetLastError(void) { return Fake.lastError; }
static void WSAAPI FakeSetLastError(int e) { Fake.lastError = e; }

static SOCKET WSAAPI FakeSocket(int af, int type, int protocol)
{
    Fake.socketArgs.insert(Fake.socketArgs.end(), {af, type, protocol});
    // Queued errors are used up first, one per call; after them socketError applies to every call
    // while it is set.
    if (!Fake.socketErrors.empty()) {
        int e = Fake.socketErrors.front();
        Fake.socketErrors.pop_front();
        Fail(e);
        return INVALID_SOCKET;
    }
    if (Fake.socketError) {
        Fail(Fake.socketError);
        return INVALID_SOCKET;
    }
    return (SOCKET)AddSocket();
}

static int WSAAPI FakeClose(SOCKET s)
{
    // Counts attempts, including those that fail below.
    Fake.closes++;
    Socket *k = FindSocket(s);
    if (!k || k->closed)
        return Fail(WSAENOTSOCK);
    // A scripted failure leaves the socket open, so AllClosedBut still sees it as such.
    if (Fake.closeError)
        return Fail(Fake.closeError);
    k->closed = true;
    Fake.lastError = 0; // a close that works leaves its own error behind
    return 0;
}

static int WSAAPI FakeIoctl(SOCKET s, long cmd, u_long *arg)
{
    Socket *k = FindSocket(s);
    if (!k || k->closed)
        return Fail(WSAENOTSOCK);
    if (cmd == (long)FIONBIO) {
        if (Fake.nbioError)
            return Fail(Fake.nbioError);
        k->nonBlocking = *arg != 0;
        return 0;
    }
    if (cmd == (long)FIONREAD && Fake.pendingHook)
        return Fake.pendingHook(s, arg);
    return Fail(WSAEINVAL);
}

static int WSAAPI FakeConnect(SOCKET s, const struct sockaddr *name, int length)
{
    Socket *k = FindSocket(s);
    if (!k || k->closed)
        return Fail(WSAENOTSOCK);
    // The hook takes over completely: nothing below is recorded and the script is not used.
    if (Fake.connectHook)
        return Fake.connectHook(s, name, length);
    SOCKADDR_BTH sa;
    // Reads a whole SOCKADDR_BTH whatever length says. The length is only recorded, so a test can
    // check it.
    memcpy(&sa, name, sizeof sa);
    Fake.connects.push_back(sa.btAddr);
    const unsigned char *bytes = (const unsigned char *)name;
    Fake.connectAddresses.emplace_back(bytes, bytes + sizeof(SOCKADDR_BTH));
    Fake.connectLengths.push_back(length);
    if (!k->nonBlocking)
        Fake.connectWhileBlocking = true;
    // Each address has its own queue of attempts, one taken per connect; an address with none left
    // gets the fallback.
    Attempt a = Fake.fallback;
    std::deque<Attempt> &script = Fake.script[sa.btAddr];
    if (!script.empty()) {
        a = script.front();
        script.pop_front();
    }
    k->attempt = a;
    // With polls at 2, two calls of select report nothing and the third gives the outcome.
    k->pollsLeft = a.polls;
    if (a.how == CONNECT_NOW)
        return 0;
    if (a.how == FAIL_NOW)
        return Fail(a.error);
    // All other outcomes start as a pending connection and are settled in FakeSelect.
    return Fail(WSAEWOULDBLOCK);
}

static int WSAAPI FakeSelect(int, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, PTIMEVAL timeout)
{
    // Accepts just one kind of call: a poll with zero timeout for one socket in both the write and
    // the exception set. Anything else is an error, so a select that would wait does not go
    // unnoticed.
    if (readSet || !writeSet || !exceptSet || !timeout || timeout->tv_sec || timeout->tv_usec ||
        writeSet->fd_count != 1 || exceptSet->fd_count != 1)
        return Fail(WSAEINVAL);
    Socket *k = FindSocket(writeSet->fd_array[0]);
    if (!k || k->closed)
        return Fail(WSAENOTSOCK);
    if (k->pollsLeft > 0) {
        k->pollsLeft--;
        writeSet->fd_count = exceptSet->fd_count = 0;
        return 0;
    }
    // As in Winsock, a failed connection stays in the exception set and a finished one in the
    // write set; the other set is emptied.
    switch (k->attempt.how) {
    case SELECT_FAILS: return Fail(k->attempt.error);
    case FAIL_LATER: writeSet->fd_count = 0; return 1;
    default: exceptSet->fd_count = 0; return 1;
    }
}

static int WSAAPI FakeGetsockopt(SOCKET s, int level, int name, char *value, int *length)
{
    Socket *k = FindSocket(s);
    if (!k || k->closed)
        return Fail(WSAENOTSOCK);
    if (level != SOL_SOCKET && Fake.getsockoptHook)
        return Fake.getsockoptHook(s, level, name, value, length);
    if (level != SOL_SOCKET || *length < 4)
        return Fail(WSAEINVAL);
    int v;
    if (name == SO_ERROR)
        v = k->attempt.how == FAIL_LATER ? k->attempt.error : 0;
    else if (name == SO_RCVBUF && !Fake.rcvbufError)
        v = 8192;
    else
        return Fail(Fake.rcvbufError ? Fake.rcvbufError : WSAENOPROTOOPT);
    memcpy(value, &v, 4);
    *length = 4;
    return 0;
}

static int WSAAPI FakeSend(SOCKET s, const char *buffer, int length, int)
{
    // Without a hook the socket counts as not connected.
    return Fake.sendHook ? Fake.sendHook(s, buffer, length) : Fail(WSAENOTCONN);
}

static int WSAAPI FakeRecv(SOCKET s, char *buffer, int length, int)
{
    return Fake.recvHook ? Fake.recvHook(s, buffer, length) : Fail(WSAENOTCONN);
}

static INT WSAAPI FakeStringToAddress(LPSTR text, INT family, LPWSAPROTOCOL_INFOA info, LPSOCKADDR address,
                                      LPINT length)
{
    Fake.stringToAddressCalls++;
    Fake.stringToAddressLength = *length;
    unsigned b[6];
    char tail;
    // Takes exactly the 17 characters of an address without parentheses. The extra %c would turn
    // the count from 6 to 7 if anything followed the last pair. Bad text, a wrong family and a
    // short buffer all give the same scripted error.
    if (family != AF_BTH || info || *length < (INT)sizeof(SOCKADDR_BTH) || strlen(text) != 17 ||
        sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return Fail(Fake.stringToAddressError);
    SOCKADDR_BTH sa;
    memset(&sa, 0, sizeof sa);
    sa.addressFamily = AF_BTH;
    // The first pair ends up highest: 00:1A:7D:DA:71:13 becomes 0x001A7DDA7113.
    for (unsigned v : b)
        sa.btAddr = sa.btAddr << 8 | v;
    memcpy(address, &sa, sizeof sa);
    *length = sizeof sa;
    return 0;
}

static INT WSAAPI FakeAddressToString(LPSOCKADDR address, DWORD length, LPWSAPROTOCOL_INFOA info, LPSTR text,
                                      LPDWORD room)
{
    Fake.addressToStringRooms.push_back(*room);
    SOCKADDR_BTH sa;
    memcpy(&sa, address, sizeof sa);
    static const GUID zero = {};
    // Stray values in the address are only noted and the conversion goes on, so the test decides
    // whether they matter.
    if (length != sizeof(SOCKADDR_BTH) || info || sa.addressFamily != AF_BTH || sa.port != 0 ||
        memcmp(&sa.serviceClassId, &zero, sizeof zero) != 0)
        Fake.addressToStringBadInput = true;
    if (Fake.addressToStringError)
        return Fail(Fake.addressToStringError);
    std::string t = AddrText(sa.btAddr);
    // The text is always 19 characters, so 20 are needed with the terminator; the caller learns
    // that number from the failure.
    if (*room < t.size() + 1) {
        *room = (DWORD)t.size() + 1;
        return Fail(WSAEFAULT);
    }
    memcpy(text, t.c_str(), t.size() + 1);
    *room = (DWORD)t.size() + 1;
    return 0;
}

static INT WSAAPI FakeBegin(LPWSAQUERYSETA restrictions, DWORD flags, LPHANDLE lookup)
{
    Fake.beginFlags = flags;
    Fake.beginSize = restrictions->dwSize;
    Fake.beginNameSpace = restrictions->dwNameSpace;
    if (Fake.beginResult)
        return Fail(Fake.beginResult);
    Fake.begun++;
    // Each new lookup starts again at the first device.
    Fake.nextDevice = 0;
    *lookup = Fake.beginNullHandle ? nullptr : LookupHandle;
    // The call still succeeds, but a null handle needs no end; taking the count back keeps begun
    // comparable with ended.
    if (Fake.beginNullHandle)
        Fake.begun--; // nothing to end
    return 0;
}

static const char OutsideName[] = "Tavirelo Sonder*";

// One result laid out the way the platform does: the record, then the
// address record, the two socket addresses and the name, all inside the
// caller's buffer.
static DWORD ResultSize(const Device &d)
{
    return (DWORD)(sizeof(WSAQUERYSETA) + sizeof(CSADDR_INFO) + 2 * sizeof(SOCKADDR_BTH) + d.name.size() + 1);
}

// The length must be at least ResultSize(d), which FakeNext checks first. The whole buffer is
// cleared, not just the part used.
static void WriteResult(const Device &d, WSAQUERYSETA *q, DWORD length)
{
    unsigned char *b = (unsigned char *)q;
    memset(b, 0, length);
    q->dwSize = sizeof *q;
    q->dwNameSpace = NS_BTH;
    CSADDR_INFO *info = (CSADDR_INFO *)(b + sizeof *q);
    SOCKADDR_BTH *remote = (SOCKADDR_BTH *)(info + 1);
    SOCKADDR_BTH *local = remote + 1;
    char *name = (char *)(local + 1);
    memcpy(name, d.name.c_str(), d.name.size() + 1);
    remote->addressFamily = local->addressFamily = AF_BTH;
    remote->btAddr = d.address;
    // Differs from the device's address, so code that reads the local address by mistake gets a
    // visibly wrong result.
    local->btAddr = 0x0000FEEDFACE0001ull;
    info->LocalAddr.lpSockaddr = (LPSOCKADDR)local;
    info->LocalAddr.iSockaddrLength = sizeof *local;
    info->RemoteAddr.lpSockaddr = (LPSOCKADDR)remote;
    info->RemoteAddr.iSockaddrLength = sizeof *remote;
    info->iSocketType = SOCK_STREAM;
    info->iProtocol = BTHPROTO_RFCOMM;
    q->lpcsaBuffer = info;
    q->dwNumberOfCsAddrs = 1;
    q->lpszServiceInstanceName = name;
    // The record is complete by now, and each defect spoils a single thing in it, so a test knows
    // what was refused.
    switch (d.defect) {
    case RECORD_OK: break;
    case NO_NAME: q->lpszServiceInstanceName = nullptr; break;
    case NO_CSADDR: q->lpcsaBuffer = nullptr; break;
    case ZERO_CSADDRS: q->dwNumberOfCsAddrs = 0; break;
    case SHORT_SOCKADDR: info->RemoteAddr.iSockaddrLength = sizeof *remote - 1; break;
    case NAME_UNTERMINATED: {
        // The name's characters run up to the last byte of the buffer.
        char *end = (char *)b + length;
        size_t n = d.name.size();
        // In a buffer of 300 bytes a name of 5 goes to offsets 295 to 299, so a search for its end
        // would leave the buffer.
        memcpy(end - n, d.name.data(), n);
        q->lpszServiceInstanceName = end - n;
        break;
    }
    case NAME_OUTSIDE: q->lpszServiceInstanceName = (char *)OutsideName; break;
    }
}

static INT WSAAPI FakeNext(HANDLE lookup, DWORD flags, LPDWORD length, LPWSAQUERYSETA results)
{
    Fake.nextFlags.push_back(flags);
    Fake.bufferLengths.push_back(*length);
    if (lookup != LookupHandle)
        return Fail(WSA_INVALID_HANDLE);
    // After a call that asked for more room, the next one must bring a buffer of zeros; any other
    // byte sets the flag for the test to check.
    if (Fake.regrown) {
        const unsigned char *b = (const unsigned char *)results;
        for (DWORD i = 0; i < *length; i++)
            if (b[i])
                Fake.dirtyRegrownBuffer = true;
        Fake.regrown = false;
    }
    // The length was stored above, so the count includes this call and nextFailAt starts at 1.
    if (Fake.nextFailError && Fake.bufferLengths.size() == Fake.nextFailAt)
        return Fail(Fake.nextFailError);
    // Each scripted size is demanded once, however large the buffer is, which lets a test ask for
    // room several times over or for absurd amounts.
    if (!Fake.asks.empty()) {
        *length = Fake.asks.front();
        Fake.asks.pop_front();
        Fake.regrown = true;
        return Fail(WSAEFAULT);
    }
    if (Fake.nextDevice >= Fake.devices.size())
        return Fail(WSA_E_NO_MORE);
    const Device &d = Fake.devices[Fake.nextDevice];
    // nextDevice stays where it is, so the retry with a larger buffer gets the same device.
    if (*length < ResultSize(d)) {
        *length = ResultSize(d);
        Fake.regrown = true;
        return Fail(WSAEFAULT);
    }
    WriteResult(d, results, *length);
    Fake.nextDevice++;
    return 0;
}

static INT WSAAPI FakeEnd(HANDLE lookup)
{
    if (lookup != LookupHandle)
        return Fail(WSA_INVALID_HANDLE);
    Fake.ended++;
    return 0;
}

static int WSAAPI FakeStartup(WORD version, LPWSADATA data)
{
    Fake.startups++;
    memset(data, 0, sizeof *data);
    data->wVersion = version;
    // Returned directly and not through the last error, as WSAStartup does; data is filled in even
    // when this is a failure.
    return Fake.startupResult;
}

static int WSAAPI FakeCleanup(void)
{
    Fake.cleanups++;
    return 0;
}

static int WSAAPI FakeSetsockopt(SOCKET s, int level, int name, const char *value, int length)
{
    return Fake.setsockoptHook ? Fake.setsockoptHook(s, level, name, value, length) : Fail(WSAENOPROTOOPT);
}

static void RecordSleep(uint32_t ms) { Sleeps.push_back(ms); }
static void TapLog(const char *text, size_t length) { LogText.append(text, length); }

void Install()
{
    Fake = State();
    Fake.stringToAddressError = WSAEINVAL;
    // An address the test has not scripted is refused at once instead of connecting by accident.
    Fake.fallback = {FAIL_NOW, WSAECONNREFUSED, 0};
    Sleeps.clear();
    LogText.clear();
    // Starts from the system's table, so an entry not replaced below keeps its real function.
    Wsock = WsockSystem;
    Wsock.WSAStartup = FakeStartup;
    Wsock.WSACleanup = FakeCleanup;
    Wsock.WSAGetLastError = FakeGetLastError;
    Wsock.WSASetLastError = FakeSetLastError;
    Wsock.socket = FakeSocket;
    Wsock.closesocket = FakeClose;
    Wsock.connect = FakeConnect;
    Wsock.send = FakeSend;
    Wsock.recv = FakeRecv;
    Wsock.ioctlsocket = FakeIoctl;
    Wsock.select = FakeSelect;
    Wsock.getsockopt = FakeGetsockopt;
    Wsock.setsockopt = FakeSetsockopt;
    Wsock.WSAStringToAddressA = FakeStringToAddress;
    Wsock.WSAAddressToStringA = FakeAddressToString;
    Wsock.WSALookupServiceBeginA = FakeBegin;
    Wsock.WSALookupServiceNextA = FakeNext;
    Wsock.WSALookupServiceEnd = FakeEnd;
    // On a second Install without a Restore the sink is already the recorder; saving that would
    // lose the real one.
    if (SleepSink != RecordSleep)
        savedSleep = SleepSink;
    SleepSink = RecordSleep;
    LogTap = TapLog;
}

// Fake, Sleeps and LogText keep their contents until the next Install, so they can still be
// examined.
void Restore()
{
    Wsock = WsockSystem;
    if (savedSleep)
        SleepSink = savedSleep;
    LogTap = nullptr;
}

} // namespace FakeWinsock
