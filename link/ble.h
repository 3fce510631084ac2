// Bluetooth LE through the device's Xpress streaming service.
#pragma once
#include <stdint.h>
#include "link/link.h"

// The Bluetooth LE branches of the link layer. OpenBleLink searches and opens,
// sets LinkHandle to the BleLink and writes the address text into
// transceiverId (64 bytes, may be null); true when LinkHandle is set.
bool OpenBleLink(char *transceiverId);
int WriteBle(int length, const void *data); // length, or -1
int ReadBle(uint8_t *buffer);               // ReadLink's contract
int CloseBle(LinkHandleValue link);         // 0, or -1 when not loaded / no link
