// The upgrade state machine: one check or upgrade against one device.
#pragma once
#include <stdint.h>
#include "protocol/image.h"

enum : uint16_t {
    UPD_GET_DEV_INFO = 0, UPD_GET_DEV_STATE = 1, UPD_GET_BOOT_INFO = 2, UPD_GET_FIRM_INFO = 3,
    UPD_BOOT = 4, UPD_WRITE = 6, UPD_START = 7, UPD_OK = 8, UPD_ERR = 9,
};
enum { INT_DISC = 0, INT_T1 = 2, INT_T4 = 3 };

// header: the open image for an upgrade, null for a check. The link must be open.
void StartUpdate(const FirmwareHeader *header);
int PollComm(void);       // 1 while the run goes on, 0 once it has ended
int OnEvent(int event);   // 1 the run goes on, 0 it ends
