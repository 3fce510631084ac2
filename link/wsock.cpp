#include "link/wsock.h"

#include "platform/library.h"

const char *const WsockNames[WSOCK_PROC_COUNT] = {WSOCK_SLOTS(PROC_NAME)};

static_assert(sizeof(WsockApi) == WSOCK_PROC_COUNT * sizeof(void (*)(void)), "one slot per name in WsockNames");
#define WSOCK_AT(slot) offsetof(WsockApi, slot),
static_assert(ProcSlotsInOrder({WSOCK_SLOTS(WSOCK_AT)}), "WSOCK_SLOTS in the order of WsockApi");
#undef WSOCK_AT

// Each slot takes the imported function of its name.
#define WSOCK_IMPORT(slot) slot,
const WsockApi WsockSystem = {WSOCK_SLOTS(WSOCK_IMPORT)};
#undef WSOCK_IMPORT

WsockApi Wsock = WsockSystem;
