// The link layer: one byte-stream connection to the device over whichever
// link the user chose. The layer's state lives here as plain globals, and each
// link keeps the state of its own library (usb.h, ble_gatt.h); the operations
// (Windows) are one table per link type (link_ops.h), which link.cpp picks by
// OpenLinkType.
#pragma once
#include <stdint.h>
#include "core/state.h"

// A socket, a D2XX handle or a BleLink pointer: pointer-sized on every
// target, all ones when no link is open.
typedef uintptr_t LinkHandleValue;
#define LINK_NONE (~(uintptr_t)0)

extern LinkType OpenLinkType;      // LINK_IRDA at start
extern LinkHandleValue LinkHandle; // LINK_NONE at start
extern int WinsockStarted;

// Whether the link last opened goes through the air (Bluetooth, Bluetooth LE,
// IrDA: a device can be out of range) rather than the USB transceiver's cable.
bool OpenLinkIsWireless(void);

// The lost-link notification: the state machine's OnEvent, installed by
// StartUpdate. RaiseLinkEvent calls it when set; its result is ignored.
// LINK_EVENT_LOST is the only event the links raise: a failed write or read
// after which the connection is gone.
enum { LINK_EVENT_LOST = 0 };
extern int (*LinkEventHook)(int event);
void RaiseLinkEvent(int event);

// The failure line of a link's call, "!<call> <status>", and -1, so that a
// failure path logs and returns in one statement. call carries the text
// before the number, e.g. "FT_Write:" or "send: WSAGetLastError".
int LogCallFailure(const char *call, long status);

enum { TRANSCEIVER_ID_SIZE = 64 };
// The transceiver id InitComm reported last, as the link gave it (the report
// itself folds control bytes into blanks); "" before any.
extern char ReportedTransceiverId[TRANSCEIVER_ID_SIZE];

// The link operations, through the table of OpenLinkType. A type that is
// no link type opens nothing, reads and writes -1, and on closing its
// handle is only forgotten.
int InitComm(void);                                  // 0 = open and reported; 1 = failed, reported
bool OpenLink(LinkType type, char *transceiverId);   // transceiverId: 64 bytes or null
int WriteLink(int length, const void *data);         // length, or -1
int ReadLink(uint8_t *buffer);                       // 1 byte stored, 0 nothing waiting, -1 failure
void CloseLink(void);
