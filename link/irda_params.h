// The pure half of the infrared link: the peer the last open chose, and
// reading the IrCOMM "Parameters" attribute that a peer's
// information-access service returns.
#pragma once
#include <stdint.h>

// The IrDA peer the last open chose, as 8 hex digits of its device id
// ("A1B2C3D4"), the way the list names it; "" before any. The report
// shows no transceiver id for IrDA, so this is what names that device.
extern char IrdaPeerId[9];

// Room for the octet sequence in the platform's IAS query record. A Len
// above it (a faulty stack or peer) is cut to it before the walk.
enum { IRCOMM_OCTETS_MAX = 1024 };

// Walks the PI/PL/PV parameters of `octets` (the peer's Len bytes, at most
// IRCOMM_OCTETS_MAX of them read) and tells whether a service-type
// parameter (PI 0) has the 9-wire bit (value 4) in its first value byte.
bool IrcommHas9Wire(const uint8_t *octets, uint32_t len);
