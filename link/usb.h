// The USB transceiver, through the D2XX driver library.
#pragma once
#include "link/link.h"

// 0 when open and configured, -1 otherwise (*handle is then LINK_NONE).
// transceiverId (64 bytes, may be null) gets the serial number.
int OpenUsb(LinkHandleValue *handle, char *transceiverId);
