// Classic Bluetooth: an RFCOMM socket to the device's serial-port service.
#pragma once
#include <stdint.h>
#include "link/link.h"

// Opens by address or by name; returns the connected socket (also stored in
// *socketPlace) or LINK_NONE. transceiverId (64 bytes, may be null) gets the
// address text.
LinkHandleValue FindAndOpenBt(char *transceiverId, LinkHandleValue *socketPlace);
extern uint64_t LastBtAddr; // last device connected to in this process, 0 = none
