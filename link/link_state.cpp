// The link layer's state and the steps every link shares that need no
// Windows: the lost-link event, the failure line of a call, and whether the
// open link is a wireless one.
#include "link/link.h"

#include "core/log.h"

LinkType OpenLinkType = LINK_IRDA;
LinkHandleValue LinkHandle = LINK_NONE;
int WinsockStarted;
char ReportedTransceiverId[TRANSCEIVER_ID_SIZE];
int (*LinkEventHook)(int event);

bool OpenLinkIsWireless(void)
{
    return OpenLinkType != LINK_USB;
}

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
