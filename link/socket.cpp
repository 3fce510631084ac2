// The stream operations shared by the IrDA and classic Bluetooth links. The
// failure code they leave for the lost-link rule is the socket library's
// last error, taken right after the failed call.
#include "link/socket.h"

#include "link/wsock.h"

long SocketWaiting(void)
{
    u_long n = 0;
    if (Wsock.ioctlsocket((SOCKET)LinkHandle, FIONREAD, &n) == SOCKET_ERROR)
        return LogCallFailure("ioctlsocket: WSAGetLastError", Wsock.WSAGetLastError());
    return (long)n;
}

int SocketReadByte(uint8_t *buffer, int *error)
{
    int r = Wsock.recv((SOCKET)LinkHandle, (char *)buffer, 1, 0);
    if (r == SOCKET_ERROR) {
        *error = Wsock.WSAGetLastError();
        return LogCallFailure("recv: WSAGetLastError", *error);
    }
    return r > 0 ? 1 : 0;
}

int SocketWrite(int length, const void *data, int *error)
{
    // A short send sets no error of its own; clear the slot so that the
    // lost-link rule judges this send and not some earlier call.
    Wsock.WSASetLastError(0);
    int n = Wsock.send((SOCKET)LinkHandle, (const char *)data, length, 0);
    if (n == SOCKET_ERROR) {
        *error = Wsock.WSAGetLastError();
        return LogCallFailure("send: WSAGetLastError", *error);
    }
    if (n != length) {
        *error = Wsock.WSAGetLastError();
        return LogCallFailure("send: Too few bytes sent:", n);
    }
    return length;
}

int SocketClose(LinkHandleValue handle)
{
    if (Wsock.closesocket((SOCKET)handle) == SOCKET_ERROR)
        return LogCallFailure("closesocket: WSAGetLastError", Wsock.WSAGetLastError());
    return 0;
}
