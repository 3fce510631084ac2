#include "link/wsock.h"

#include "platform/library.h"

const char *const WsockNames[WSOCK_PROC_COUNT] = {WSOCK_SLOTS(PROC_NAME)};

PROC_TABLE_CHECKS(WsockApi, WSOCK_SLOTS, WsockNames)

// Each slot takes the imported function of its name.
#define WSOCK_IMPORT(slot) slot,
const WsockApi WsockSystem = {WSOCK_SLOTS(WSOCK_IMPORT)};
#undef WSOCK_IMPORT

WsockApi Wsock = WsockSystem;
