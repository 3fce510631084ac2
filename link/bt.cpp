// Placeholder until the Bluetooth link lands: every open fails cleanly.
#include "link/bt.h"

uint64_t LastBtAddr;

LinkHandleValue FindAndOpenBt(char *transceiverId, LinkHandleValue *socketPlace)
{
    (void)transceiverId;
    if (socketPlace)
        *socketPlace = LINK_NONE;
    return LINK_NONE;
}
