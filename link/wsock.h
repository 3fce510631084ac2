// Every Winsock call of the links goes through this table: the real ws2_32
// functions in the program, fakes in the tests (Wine has no Bluetooth or
// IrDA sockets). Windows only.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>

// One slot per function, named as ws2_32 exports it, in the order of
// WSOCK_SLOTS.
struct WsockApi {
    int(WSAAPI *WSAStartup)(WORD version, LPWSADATA data);
    int(WSAAPI *WSACleanup)(void);
    int(WSAAPI *WSAGetLastError)(void);
    void(WSAAPI *WSASetLastError)(int error);
    SOCKET(WSAAPI *socket)(int af, int type, int protocol);
    int(WSAAPI *closesocket)(SOCKET s);
    int(WSAAPI *connect)(SOCKET s, const struct sockaddr *name, int namelen);
    int(WSAAPI *send)(SOCKET s, const char *buf, int len, int flags);
    int(WSAAPI *recv)(SOCKET s, char *buf, int len, int flags);
    int(WSAAPI *ioctlsocket)(SOCKET s, long cmd, u_long *argp);
    int(WSAAPI *select)(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, PTIMEVAL timeout);
    int(WSAAPI *getsockopt)(SOCKET s, int level, int optname, char *optval, int *optlen);
    int(WSAAPI *setsockopt)(SOCKET s, int level, int optname, const char *optval, int optlen);
    INT(WSAAPI *WSAStringToAddressA)(LPSTR text, INT family, LPWSAPROTOCOL_INFOA info, LPSOCKADDR address, LPINT length);
    INT(WSAAPI *WSAAddressToStringA)(LPSOCKADDR address, DWORD length, LPWSAPROTOCOL_INFOA info, LPSTR text, LPDWORD textLength);
    INT(WSAAPI *WSALookupServiceBeginA)(LPWSAQUERYSETA restrictions, DWORD flags, LPHANDLE lookup);
    INT(WSAAPI *WSALookupServiceNextA)(HANDLE lookup, DWORD flags, LPDWORD bufferLength, LPWSAQUERYSETA results);
    INT(WSAAPI *WSALookupServiceEnd)(HANDLE lookup);
};
#define WSOCK_SLOTS(X)                                                                                       \
    X(WSAStartup) X(WSACleanup) X(WSAGetLastError) X(WSASetLastError)                                        \
    X(socket) X(closesocket) X(connect) X(send) X(recv) X(ioctlsocket) X(select) X(getsockopt) X(setsockopt) \
    X(WSAStringToAddressA) X(WSAAddressToStringA)                                                            \
    X(WSALookupServiceBeginA) X(WSALookupServiceNextA) X(WSALookupServiceEnd)
enum { WSOCK_PROC_COUNT = 18 };
extern const char *const WsockNames[WSOCK_PROC_COUNT];

extern WsockApi Wsock;             // the table in use
// The real ws2_32 functions. The program imports ws2_32 at load time (XP
// has every one of these), so this table is filled by the loader, not by
// lookups.
extern const WsockApi WsockSystem;
