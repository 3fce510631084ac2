#include "link/link.h"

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
