// Winsock as far as the links' table and stream code name it (see windows.h
// beside this file): opaque records, the socket type and the constants the
// stream code uses.
#pragma once
#include <sys/select.h> // fd_set
#include <sys/types.h>  // u_long
#include "windows.h"

#define WSAAPI
typedef uintptr_t SOCKET;
#define SOCKET_ERROR (-1)
#define MAKEWORD(low, high) ((WORD)(((low) & 0xFF) | ((high) & 0xFF) << 8))
enum { WSAENETRESET = 10052, WSAECONNABORTED = 10053, WSAECONNRESET = 10054, WSAENOTCONN = 10057,
       WSAETIMEDOUT = 10060 };
struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
};
typedef struct WSAData WSADATA;
#define FIONREAD 0x4004667F
struct sockaddr;
struct timeval;
typedef struct timeval *PTIMEVAL;
typedef WSADATA *LPWSADATA;
typedef struct WSAPROTOCOL_INFOA *LPWSAPROTOCOL_INFOA;
typedef struct sockaddr *LPSOCKADDR;
typedef struct WSAQuerySetA *LPWSAQUERYSETA;
