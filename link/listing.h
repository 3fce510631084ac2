// What each link could talk to, found by the link's own search: the D2XX
// device list, the Bluetooth lookup of known devices, the Bluetooth LE
// streaming-service interfaces, IrDA discovery. A listing connects to
// nothing and makes no driver setting; what a search needs for itself (the
// socket library, IrDA's discovery socket) is given back before it returns.
// Windows only, like the links.
#pragma once
#include "core/state.h"
#include "link/link.h"

enum { LINK_LISTING_NAME_SIZE = 264 };

struct LinkListing {
    LinkType link;
    // What the link's A= takes: the transceiver's serial number, the
    // Bluetooth or Bluetooth LE address; IrDA's device id in hex (IrDA
    // takes no A=).
    char id[TRANSCEIVER_ID_SIZE];
    // The USB description, the device's name; as the system gives it
    // (outside input: any bytes).
    char name[LINK_LISTING_NAME_SIZE];
    bool inUse; // USB: held open by another program
};
typedef void (*LinkListVisitor)(void *context, const LinkListing *device);
// A visitor and its context, as one context for a search's own walk.
struct ListingVisit {
    LinkListVisitor visit;
    void *context;
};

enum {
    LIST_OK = 0,         // the search ran; visit saw every device, maybe none
    LIST_NO_LIBRARY = 1, // the link's library is missing (logged)
    LIST_FAILED = 2,     // the search itself failed (logged)
    LIST_NO_WINSOCK = 3, // the socket library did not start (logged): Bluetooth and IrDA
};

// Every device of type, in the order its open would try them, each handed
// to visit. One of the LIST_ results.
int ListLinkDevices(LinkType type, LinkListVisitor visit, void *context);

// The searches of each link, behind ListLinkDevices (which starts and ends
// the socket library around the socket links').
int ListUsbDevices(LinkListVisitor visit, void *context);  // usb.cpp
int ListBtDevices(LinkListVisitor visit, void *context);   // bt.cpp
int ListBleDevices(LinkListVisitor visit, void *context);  // ble.cpp
int ListIrdaDevices(LinkListVisitor visit, void *context); // irda.cpp
