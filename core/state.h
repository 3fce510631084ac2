// Program state shared by the whole loader: the link types and their names,
// the user's choices, and the run flags the main loop shares with the
// protocol. Plain globals, zero at start unless said otherwise (state.cpp).
#pragma once
#include <stdint.h>

typedef uint16_t LinkType;
enum : LinkType { LINK_IRDA = 0, LINK_BT = 1, LINK_USB = 2, LINK_BLE = 3, LINK_TYPE_COUNT = 4 };

extern const char *const LinkShortNames[LINK_TYPE_COUNT];       // "ir", "bt", "usb", "ble"
extern const char *const LinkDisplayNames[LINK_TYPE_COUNT + 1]; // ..., "" ends the list

enum { ARG_SLOTS = 5, ARG_STORAGE = 256 };
extern char *ArgVector[ARG_SLOTS]; // slot 0: program path; 1-4: argument tokens ("" when unused)
extern int ArgCount;               // 1 + number of tokens

enum { DEVICE_ID_SIZE = 128, FIRMWARE_PATH_SIZE = 256, HELP_PATH_SIZE = 256 };
extern char DeviceId[DEVICE_ID_SIZE];         // at most 127 characters; DEFAULT_DEVICE_ID at start-up
extern char FirmwarePath[FIRMWARE_PATH_SIZE]; // at most 255 characters
extern LinkType SelectedLinkType;             // LINK_BT at start
extern int LinkFixed;                         // "L=" fixed the link
extern int OsVersionCode;                     // the Windows version class (OS_* in app/startup.h)
extern char HelpPath[HELP_PATH_SIZE];

// RUN_ACTIVE while a run polls; RUN_SUCCEEDED once it has succeeded, the
// one mark both programs judge a run by (app/run.h); RUN_CHECK for the
// length of a check, which shows no success box.
enum { RUN_ACTIVE = 1, RUN_SUCCEEDED = 2, RUN_CHECK = 4 };
extern int RunFlags;

// The device id when none is given: the USB description of the standard
// transceiver, "*" included. A macro, so that the help text can hold it.
#define DEFAULT_DEVICE_ID "Tavirelo Sonder*"
extern const char DefaultDeviceId[]; // DEFAULT_DEVICE_ID

// Bounded copy that always terminates; returns the length copied.
unsigned CopyText(char *dst, unsigned size, const char *src);
