// The byte stream of the two socket links, IrDA and classic Bluetooth: once
// connected, both are plain stream sockets, read, written and closed alike.
// Their tables in irda.cpp and bt.cpp take these slots. Windows only.
#pragma once
#include <stdint.h>
#include "link/link.h"

long SocketWaiting(void);                                     // LinkOps::waiting
int SocketReadByte(uint8_t *buffer, int *error);              // LinkOps::readByte
int SocketWrite(int length, const void *data, int *error);    // LinkOps::write
int SocketClose(LinkHandleValue handle);                      // LinkOps::close
