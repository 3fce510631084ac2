// The few Windows types that the USB and socket links' line code names, so
// that chaos_sim can build that code natively against its own driver and
// socket tables. Only for tests/chaos_sim: the links themselves build against
// the real headers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define WINAPI
typedef void *PVOID, *LPVOID, *HANDLE, **LPHANDLE;
typedef uint32_t ULONG, DWORD, *LPDWORD;
typedef uint16_t USHORT, WORD;
typedef uint8_t UCHAR;
typedef int32_t INT, *LPINT;
typedef char *PCHAR, *LPSTR;
