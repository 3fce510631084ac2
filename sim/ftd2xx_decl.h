// The D2XX driver library's ABI as its programmer's guide documents it, for
// the stand-in FTD2XX.dll: the types, status codes, flags and the device-list
// record, and the functions the loader calls, with the guide's own names.
// Written from the documentation and on purpose not from the loader's
// declarations (link/d2xx.h), so that a slip in those is not mirrored here:
// a test holds the two side by side on both Windows targets. Every function
// is WINAPI (stdcall on i686) and exported under its plain name.
#pragma once
#include <windows.h>

typedef PVOID FT_HANDLE;
typedef ULONG FT_STATUS;
typedef ULONG FT_DEVICE;

// FT_STATUS values.
constexpr FT_STATUS FT_OK = 0, FT_INVALID_HANDLE = 1, FT_DEVICE_NOT_FOUND = 2, FT_DEVICE_NOT_OPENED = 3,
                    FT_IO_ERROR = 4, FT_INSUFFICIENT_RESOURCES = 5, FT_INVALID_PARAMETER = 6,
                    FT_INVALID_BAUD_RATE = 7, FT_OTHER_ERROR = 18;
// FT_OpenEx flags.
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1, FT_OPEN_BY_DESCRIPTION = 2, FT_OPEN_BY_LOCATION = 4;
// The device list's Flags.
constexpr ULONG FT_FLAGS_OPENED = 1, FT_FLAGS_HISPEED = 2;
// FT_SetDataCharacteristics.
constexpr UCHAR FT_BITS_8 = 8, FT_BITS_7 = 7, FT_STOP_BITS_1 = 0, FT_STOP_BITS_2 = 2;
constexpr UCHAR FT_PARITY_NONE = 0, FT_PARITY_ODD = 1, FT_PARITY_EVEN = 2, FT_PARITY_MARK = 3, FT_PARITY_SPACE = 4;
// FT_SetFlowControl.
constexpr USHORT FT_FLOW_NONE = 0x0000, FT_FLOW_RTS_CTS = 0x0100, FT_FLOW_DTR_DSR = 0x0200,
                 FT_FLOW_XON_XOFF = 0x0400;
// FT_GetModemStatus, its low byte: the modem lines.
constexpr ULONG FT_MODEM_CTS = 0x10, FT_MODEM_DSR = 0x20, FT_MODEM_RI = 0x40, FT_MODEM_DCD = 0x80;

// One row of the device list (FT_GetDeviceInfoList). FT_GetDeviceInfoDetail
// and FT_GetDeviceInfo fill serial and description buffers of these sizes,
// unterminated when the text fills them.
typedef struct _ft_device_list_info_node {
    ULONG Flags;
    ULONG Type;
    ULONG ID;
    DWORD LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
} FT_DEVICE_LIST_INFO_NODE;

extern "C" {
FT_STATUS WINAPI FT_OpenEx(PVOID pArg1, DWORD Flags, FT_HANDLE *pHandle);
FT_STATUS WINAPI FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs);
FT_STATUS WINAPI FT_GetDeviceInfoDetail(DWORD dwIndex, LPDWORD lpdwFlags, LPDWORD lpdwType, LPDWORD lpdwID,
                                        LPDWORD lpdwLocId, LPVOID lpSerialNumber, LPVOID lpDescription,
                                        FT_HANDLE *pftHandle);
FT_STATUS WINAPI FT_GetModemStatus(FT_HANDLE ftHandle, ULONG *pModemStatus);
FT_STATUS WINAPI FT_ResetPort(FT_HANDLE ftHandle);
FT_STATUS WINAPI FT_SetBaudRate(FT_HANDLE ftHandle, ULONG BaudRate);
FT_STATUS WINAPI FT_SetDataCharacteristics(FT_HANDLE ftHandle, UCHAR WordLength, UCHAR StopBits, UCHAR Parity);
FT_STATUS WINAPI FT_SetFlowControl(FT_HANDLE ftHandle, USHORT FlowControl, UCHAR XonChar, UCHAR XoffChar);
FT_STATUS WINAPI FT_GetDeviceInfo(FT_HANDLE ftHandle, FT_DEVICE *lpftDevice, LPDWORD lpdwID, PCHAR SerialNumber,
                                  PCHAR Description, LPVOID Dummy);
FT_STATUS WINAPI FT_SetDtr(FT_HANDLE ftHandle);
FT_STATUS WINAPI FT_ClrDtr(FT_HANDLE ftHandle);
FT_STATUS WINAPI FT_ClrRts(FT_HANDLE ftHandle);
FT_STATUS WINAPI FT_Write(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToWrite, LPDWORD lpBytesWritten);
FT_STATUS WINAPI FT_Read(FT_HANDLE ftHandle, LPVOID lpBuffer, DWORD dwBytesToRead, LPDWORD lpBytesReturned);
FT_STATUS WINAPI FT_GetQueueStatus(FT_HANDLE ftHandle, DWORD *dwRxBytes);
FT_STATUS WINAPI FT_Close(FT_HANDLE ftHandle);
}
