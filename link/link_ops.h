// What a link does, as one table of operations per link type. link.cpp picks
// the table of OpenLinkType and calls through it; the steps every link shares
// (the argument checks of a write, the order of a read, raising the lost-link
// event, forgetting the handle on close) stay there. Each link's file ends
// with its table. Windows only, like the links themselves.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "link/link.h"

struct LinkOps {
    // Called by OpenLink, after OpenLinkType is set to this link. Connects
    // and stores the handle in LinkHandle; transceiverId (64 bytes, may be
    // null) gets the text that InitComm reports. Failures are logged here.
    // true when connected; on false OpenLink sets LinkHandle to LINK_NONE.
    bool (*open)(char *transceiverId);

    // Called by ReadLink first: how many received bytes wait on LinkHandle.
    // -1 when there is no count (a failed call is logged); that never means
    // a lost link.
    long (*waiting)(void);

    // Called by ReadLink once waiting gave more than 0: takes exactly one
    // byte into *buffer. 1 = stored, 0 = none after all, -1 = failed (a
    // failed call is logged), with *error set to the link's failure code for
    // lostLink when it has one.
    int (*readByte)(uint8_t *buffer, int *error);

    // Called by WriteLink with 0 < length and data set: sends the bytes on
    // LinkHandle. length when all went, else -1 (a failed call or a short
    // send is logged), with *error set as readByte sets it.
    int (*write)(int length, const void *data, int *error);

    // Called by CloseLink while a handle is held. 0, or -1 when the close
    // failed (a failed call is logged); CloseLink forgets the handle either
    // way.
    int (*close)(LinkHandleValue handle);

    // Called after a write or read returned -1, with the failure code it
    // left (0 when it left none). true when that failure means the
    // connection is gone; WriteLink or ReadLink then raise LINK_EVENT_LOST
    // before they return the -1.
    bool (*lostLink)(int error);
};

// The table of each link type, at the end of that link's file.
extern const LinkOps IrdaLinkOps; // irda.cpp
extern const LinkOps BtLinkOps;   // bt.cpp
extern const LinkOps UsbLinkOps;  // usb.cpp
extern const LinkOps BleLinkOps;  // ble.cpp

// The table of a link type; null for a number that is no link type.
const LinkOps *LinkOpsFor(LinkType type);

// The five socket errors after which the connection is gone (link.cpp): the
// lost-link rule of both socket links.
bool SocketErrorMeansGone(int error);

// The buffers a link sizes at run time: zero-filled blocks of the process
// heap, null when there is no room. LinkFree takes null too.
void *LinkAlloc(size_t bytes);
void LinkFree(void *block);
// Tests: when set and it answers true, the allocation of that many bytes
// fails as if the heap were exhausted.
extern bool (*LinkAllocRefuse)(size_t bytes);
