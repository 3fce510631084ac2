// A scripted Winsock for the classic Bluetooth link: devices the lookup
// reports, connection outcomes per address, and a record of every call.
// Tests install it with FakeBt::Install and restore the real table in
// FakeBt::Restore.
#pragma once
#include "link/wsock.h"

#include <ws2bth.h>

#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace FakeBt {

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
    std::map<uint64_t, std::deque<Attempt>> script;
    Attempt fallback;                 // for addresses without a script
    std::vector<uint64_t> connects;   // address of every connect call
    std::vector<std::vector<unsigned char>> connectAddresses;
    std::vector<int> connectLengths;
    bool connectWhileBlocking;
    int nbioError;                    // FIONBIO fails with this (0 = works)
    int rcvbufError;
    std::vector<int> socketArgs;      // af, type, protocol of every socket()
    // whole-run use
    int (*recvHook)(SOCKET, char *, int);
    int (*sendHook)(SOCKET, const char *, int);
    int (*pendingHook)(SOCKET, u_long *);
};

extern State Fake;
extern std::vector<uint32_t> Sleeps;
extern std::string LogText;

void Install();
void Restore();
Socket *FindSocket(SOCKET s);
std::string AddrText(uint64_t address); // the fake's address text, "(00:11:...)"
// Every socket made is closed except `keep` (LINK_NONE: all of them).
bool AllClosedBut(uintptr_t keep);
int Fail(int error); // sets the last error, returns SOCKET_ERROR

} // namespace FakeBt
