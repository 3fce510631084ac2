// Placeholder until the Bluetooth LE link lands: every open fails cleanly.
#include "link/ble.h"

bool OpenBleLink(char *transceiverId)
{
    (void)transceiverId;
    LinkHandle = LINK_NONE;
    return false;
}
int WriteBle(int length, const void *data) { (void)length; (void)data; return -1; }
int ReadBle(uint8_t *buffer) { (void)buffer; return -1; }
int CloseBle(LinkHandleValue link) { (void)link; return -1; }
