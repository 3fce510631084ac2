// The USB transceiver, through the D2XX driver library.
#pragma once
#include <stdint.h>
#include "link/link.h"

// The USB link's operations, behind its table (UsbLinkOps, at the end of
// usb.cpp). OpenUsb opens and configures the transceiver and sets
// LinkHandle to it, LINK_NONE until then; transceiverId (64 bytes, may be
// null) gets the serial number. True when LinkHandle is set.
bool OpenUsb(char *transceiverId);

// A DeviceId of this length is a serial number, opened directly; any other
// is a description, looked for in the device list.
enum { USB_SERIAL_ID_LENGTH = 8 };

extern uint32_t FtStatus; // status of the last D2XX call of the USB link
