// Classic Bluetooth: an RFCOMM socket to the device's serial-port service.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "link/link.h"

// The classic Bluetooth link's open, behind its table (BtLinkOps, at the end
// of bt.cpp): by address or by name, the socket in LinkHandle from its
// creation on, LINK_NONE when none is connected. transceiverId (64 bytes,
// may be null) gets the address text. True when connected.
bool FindAndOpenBt(char *transceiverId);
extern uint64_t LastBtAddr; // last device connected to in this process, 0 = none

enum { BT_ADDR_SLOTS = 256, BT_ADDR_KEPT = 255 };

// One lookup of the system's devices: the addresses of those named DeviceId,
// at most BT_ADDR_KEPT of them, in lookup order. 0 when at least one was
// found, else -1.
int Name2AddrBt(unsigned *count, uint64_t *addrList);
// A socket for one address, connected; LINK_NONE with the socket library's
// last error telling why.
LinkHandleValue OpenBt(LinkHandleValue *socketPlace, uint64_t address);
// One non-blocking connect and the wait for its outcome: 0 = connected (the
// socket back in blocking mode), -1 with the last error telling why.
struct _SOCKADDR_BTH;
int ConnectBt(LinkHandleValue handle, const struct _SOCKADDR_BTH *address);
