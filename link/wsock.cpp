#include "link/wsock.h"

// Slots in the order of the structure.
const WsockApi WsockSystem = {
    WSAStartup,             // WSAStartup
    WSACleanup,             // WSACleanup
    WSAGetLastError,        // WSAGetLastError
    WSASetLastError,        // WSASetLastError
    socket,                 // socket
    closesocket,            // closesocket
    connect,                // connect
    send,                   // send
    recv,                   // recv
    ioctlsocket,            // ioctlsocket
    select,                 // select
    getsockopt,             // getsockopt
    setsockopt,             // setsockopt
    WSAStringToAddressA,    // WSAStringToAddressA
    WSAAddressToStringA,    // WSAAddressToStringA
    WSALookupServiceBeginA, // WSALookupServiceBeginA
    WSALookupServiceNextA,  // WSALookupServiceNextA
    WSALookupServiceEnd,    // WSALookupServiceEnd
};

WsockApi Wsock = WsockSystem;
