#include "link/link.h"

#include "core/log.h"

LinkType OpenLinkType = LINK_IRDA;
LinkHandleValue LinkHandle = LINK_NONE;
uint32_t FtStatus;
int WinsockStarted;
int (*LinkEventHook)(int event);

BleApiState BleApi;

void RaiseLinkEvent(int event)
{
    if (LinkEventHook)
        LinkEventHook(event);
}

int LogCallFailure(const char *call, long status)
{
    LogPrintf("!%s %i\n", call, (int)status);
    return -1;
}
