// The part of the USB-serial bridge's D2XX driver library that the USB link
// calls, declared here with the driver's own ABI: every function is WINAPI
// (stdcall on i686) and exported from FTD2XX.dll under its plain name.
// FT_HANDLE is a pointer; statuses, DWORDs and ULONGs are 32 bits on both
// targets. The library is optional: it is loaded at run time, on the first
// USB open, so the program starts on machines without the driver. Windows
// only. The simulated FTD2XX.dll declares the driver's ABI itself
// (sim/ftd2xx_decl.h), and a test holds the two side by side.
#pragma once
#include <windows.h>

typedef PVOID FT_HANDLE;
typedef ULONG FT_STATUS;
typedef ULONG FT_DEVICE;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_OTHER_ERROR = 18;

constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD FT_FLAGS_OPENED = 1; // device-list flags: held open by some program
constexpr USHORT FT_FLOW_RTS_CTS = 0x0100;
constexpr UCHAR FT_BITS_8 = 8, FT_STOP_BITS_1 = 0, FT_PARITY_NONE = 0;
constexpr ULONG FT_MODEM_CTS = 0x10, FT_MODEM_DSR = 0x20; // FT_GetModemStatus, low byte

// The driver documents 16 characters of serial number and 64 of description.
// Our buffers are larger, zero-filled before each call and cut after those
// sizes, so a driver that fills its whole field leaves no text unterminated.
enum { FT_SERIAL_CHARS = 16, FT_DESCRIPTION_CHARS = 64, FT_SERIAL_BUFFER = 64, FT_DESCRIPTION_BUFFER = 128 };

// One slot per function, named as the library exports it, in the order of
// D2XX_SLOTS. The i686 argument bytes (what a decorated import would carry)
// are noted for each.
struct D2xxApi {
    FT_STATUS(WINAPI *FT_OpenEx)(PVOID arg, DWORD flags, FT_HANDLE *handle); // 12
    FT_STATUS(WINAPI *FT_CreateDeviceInfoList)(LPDWORD count);                 // 4
    FT_STATUS(WINAPI *FT_GetDeviceInfoDetail)(DWORD index, LPDWORD flags, LPDWORD type, LPDWORD id,
                                              LPDWORD locId, LPVOID serial, LPVOID description,
                                              FT_HANDLE *handle); // 32; the handle is pointer-sized
    FT_STATUS(WINAPI *FT_GetModemStatus)(FT_HANDLE handle, ULONG *status);     // 8
    FT_STATUS(WINAPI *FT_ResetPort)(FT_HANDLE handle);                         // 4
    FT_STATUS(WINAPI *FT_SetBaudRate)(FT_HANDLE handle, ULONG baud);           // 8
    FT_STATUS(WINAPI *FT_SetDataCharacteristics)(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                 UCHAR parity); // 16
    FT_STATUS(WINAPI *FT_SetFlowControl)(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff); // 16
    FT_STATUS(WINAPI *FT_GetDeviceInfo)(FT_HANDLE handle, FT_DEVICE *type, LPDWORD id, PCHAR serial,
                                        PCHAR description, LPVOID dummy); // 24
    FT_STATUS(WINAPI *FT_SetDtr)(FT_HANDLE handle);                       // 4
    FT_STATUS(WINAPI *FT_ClrDtr)(FT_HANDLE handle);                       // 4
    FT_STATUS(WINAPI *FT_ClrRts)(FT_HANDLE handle);                       // 4
    FT_STATUS(WINAPI *FT_Write)(FT_HANDLE handle, LPVOID data, DWORD length, LPDWORD written); // 16
    FT_STATUS(WINAPI *FT_Read)(FT_HANDLE handle, LPVOID buffer, DWORD length, LPDWORD got);    // 16
    FT_STATUS(WINAPI *FT_GetQueueStatus)(FT_HANDLE handle, DWORD *rxBytes);                    // 8
    FT_STATUS(WINAPI *FT_Close)(FT_HANDLE handle);                                             // 4
};
#define D2XX_SLOTS(X)                                                                      \
    X(FT_OpenEx) X(FT_CreateDeviceInfoList) X(FT_GetDeviceInfoDetail) X(FT_GetModemStatus) \
    X(FT_ResetPort) X(FT_SetBaudRate) X(FT_SetDataCharacteristics) X(FT_SetFlowControl)    \
    X(FT_GetDeviceInfo) X(FT_SetDtr) X(FT_ClrDtr) X(FT_ClrRts) X(FT_Write) X(FT_Read)      \
    X(FT_GetQueueStatus) X(FT_Close)
enum { D2XX_PROC_COUNT = 16 };
extern const char *const D2xxNames[D2XX_PROC_COUNT];

// The table in use. Empty until LoadD2xx fills it from the library; tests
// fill every slot with fakes instead, and LoadD2xx then leaves it alone.
extern D2xxApi D2xx;

// True when every slot is filled (loaded now, earlier, or by a test).
// Otherwise it looks for FTD2XX.dll beside the program and then in the
// system folder, each by full path; when neither copy offers every function
// it logs "!Cannot load library FTD2XX.dll" and returns false. A loaded copy
// stays loaded for the life of the process.
bool LoadD2xx(void);
