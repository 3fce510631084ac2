// A scripted Winsock for the socket links and the link layer: the library's
// start and clean-up, the sockets it hands out and closes, the devices the
// Bluetooth lookup reports, connection outcomes per Bluetooth address, and a
// record of every call. What belongs to one test (the IrDA stack's answers,
// a device's byte stream, scripted send and receive results) plugs in
// through the hooks. Tests install it with FakeWinsock::Install, which also
// takes the sleeps and the log, and put the real table back with
// FakeWinsock::Restore.
#pragma once
#include "link/wsock.h"

#include <ws2bth.h>

#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace FakeWinsock {

enum Defect {
    RECORD_OK,
    NO_NAME,           // lpszServiceInstanceName null
    NO_CSADDR,         // lpcsaBuffer null
    ZERO_CSADDRS,      // dwNumberOfCsAddrs 0
    SHORT_SOCKADDR,    // remote address 29 bytes long
    NAME_UNTERMINATED, // the name runs to the end of the buffer without a zero
    NAME_OUTSIDE,      // the name pointer points outside the result buffer
};

struct Device {
    std::string name;
    uint64_t address;
    Defect defect;
};

enum How {
    CONNECT_NOW,    // connect succeeds at once
    CONNECT_LATER,  // WSAEWOULDBLOCK, then writable after `polls` empty selects
    FAIL_LATER,     // WSAEWOULDBLOCK, then the exception set with SO_ERROR `error`
    FAIL_NOW,       // connect fails at once with `error`
    SELECT_FAILS,   // WSAEWOULDBLOCK, then select fails with `error`
};

struct Attempt {
    How how;
    int error;
    int polls;
};

struct Socket {
    uintptr_t value;
    bool nonBlocking;
    Attempt attempt;
    int pollsLeft;
    bool closed;
};

struct State {
    int lastError;
    // the library
    int startupResult;                // what WSAStartup returns (0 = works)
    int startups, cleanups;
    // lookup
    std::vector<Device> devices;
    size_t nextDevice;
    std::deque<DWORD> asks;     // lengths asked for with WSAEFAULT, in order, before any result
    int beginResult;            // 0, or the error Begin fails with
    bool beginNullHandle;
    int nextFailError;          // Next fails with this error at call nextFailAt (0 = never)
    size_t nextFailAt;
    int begun, ended;
    DWORD beginFlags, beginSize, beginNameSpace;
    std::vector<DWORD> nextFlags;
    std::vector<DWORD> bufferLengths; // *length on entry of every Next
    bool dirtyRegrownBuffer;          // a regrown buffer was not zero-filled
    bool regrown;
    // conversions
    int stringToAddressCalls;
    int stringToAddressError;         // error for texts that are no address
    int stringToAddressLength;
    int addressToStringError;         // 0 = works
    std::vector<DWORD> addressToStringRooms;
    bool addressToStringBadInput;     // a text-conversion address not as expected
    // sockets
    std::vector<Socket> sockets;
    std::deque<int> socketErrors;     // socket() fails with these, one per call, first
    int socketError;                  // then every socket() fails with this (0 = works)
    int closes;                       // closesocket calls, on any socket
    int closeError;                   // closesocket fails with this on a socket it knows (0 = works)
    std::map<uint64_t, std::deque<Attempt>> script;
    Attempt fallback;                 // for addresses without a script
    std::vector<uint64_t> connects;   // address of every connect call
    std::vector<std::vector<unsigned char>> connectAddresses;
    std::vector<int> connectLengths;
    bool connectWhileBlocking;
    int nbioError;                    // FIONBIO fails with this (0 = works)
    int rcvbufError;
    std::vector<int> socketArgs;      // af, type, protocol of every socket()
    // What a test scripts itself. Without its hook, send and recv fail with
    // WSAENOTCONN, FIONREAD with WSAEINVAL, getsockopt answers SOL_SOCKET
    // only, setsockopt fails with WSAENOPROTOOPT and connect plays the
    // Bluetooth script. FIONREAD, getsockopt and connect check the socket
    // before they call the hook.
    int (*recvHook)(SOCKET, char *, int);
    int (*sendHook)(SOCKET, const char *, int);
    int (*pendingHook)(SOCKET, u_long *);
    int (*getsockoptHook)(SOCKET, int level, int name, char *value, int *length);
    int (*setsockoptHook)(SOCKET, int level, int name, const char *value, int length);
    int (*connectHook)(SOCKET, const struct sockaddr *, int length);
};

extern State Fake;
extern std::vector<uint32_t> Sleeps;
extern std::string LogText;

void Install();
void Restore();
Socket *FindSocket(SOCKET s);
uintptr_t SocketValue(size_t n); // the handle of the nth socket made, from 0
uintptr_t AddSocket(void);       // a socket as if socket() had made it, the call not recorded
std::string AddrText(uint64_t address); // the fake's address text, "(00:11:...)"
// Every socket made is closed except `keep` (LINK_NONE: all of them).
bool AllClosedBut(uintptr_t keep);
int Fail(int error); // sets the last error, returns SOCKET_ERROR

} // namespace FakeWinsock
