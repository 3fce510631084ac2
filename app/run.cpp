#include "app/run.h"
#include "app/report.h"
#include "app/startup.h"
#include "core/log.h"
#include "core/seat.h"
#include "core/state.h"
#include "link/link.h"
#include "protocol/image.h"
#include "protocol/machine.h"

const char SearchNoticeText[] = "Bluetooth device search in progress...";

bool RunRefused(bool upload)
{
    if (SelectedLinkType == LINK_BLE && OsVersionCode < OS_CODE_BLE_MIN) {
        SeatMessageBox("Bluetooth Low Energy (BLE) is not supported below Windows 8.1.", "Error", SEAT_MB_ICONERROR);
        return true;
    }
    if (upload && !FirmwarePath[0]) {
        SeatMessageBox("Firmware file should be specified.", "Warning", SEAT_MB_ICONWARNING);
        return true;
    }
    return false;
}

bool NeedsSearchNotice(void)
{
    return (SelectedLinkType == LINK_BT || SelectedLinkType == LINK_BLE) && !IsFullBtAddressText(DeviceId);
}

void BeginRun(void)
{
    ClearResults();
    LogPrintf("\n");
}

int OpenRun(bool upload)
{
    if (upload && OpenFirmware(ArgVector[0]) != 0)
        return RUN_IMAGE_REFUSED;
    // An upload's image is already open here, so a failed link has to close it again.
    if (InitComm() != 0) {
        if (upload)
            CloseFirmware();
        return RUN_NOT_CONNECTED;
    }
    RunFlags |= RUN_ACTIVE | (upload ? 0 : RUN_CHECK);
    StartUpdate(upload ? &ImageHeader : nullptr);
    return RUN_STARTED;
}

bool PollRun(void)
{
    if (PollComm())
        return true;
    StopRun();
    return false;
}

void StopRun(void)
{
    RunFlags &= ~RUN_ACTIVE;
    if ((RunFlags & RUN_CHECK) && UpdateState == UPD_OK)
        RunFlags |= RUN_SUCCEEDED;
}

void EndRun(void)
{
    CloseLink();
    CloseFirmware();
    if ((RunFlags & RUN_SUCCEEDED) && !(RunFlags & RUN_CHECK))
        SeatShowSuccess(SuccessBoxText);
    RunFlags = 0;
}
