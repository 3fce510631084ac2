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
#define FIONREAD 0x4004667F
struct sockaddr;
struct timeval;
typedef struct timeval *PTIMEVAL;
typedef struct WSAData *LPWSADATA;
typedef struct WSAPROTOCOL_INFOA *LPWSAPROTOCOL_INFOA;
typedef struct sockaddr *LPSOCKADDR;
typedef struct WSAQuerySetA *LPWSAQUERYSETA;
