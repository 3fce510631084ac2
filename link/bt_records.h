// The pure half of the classic Bluetooth link: the device name comparison,
// and the walk over one result of the system's device lookup.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Does the device name that a lookup returned equal `wanted` as a whole,
// letters A to Z matching their lower-case forms and nothing else folded?
// The name is only read within its `room` bytes and counts only when it
// ends there; `wanted` is terminated.
bool BtNameMatches(const char *name, size_t room, const char *wanted);

// The records of a lookup result that the walk reads, laid out as the
// platform lays out WSAQUERYSETA, CSADDR_INFO and SOCKET_ADDRESS (bt.cpp
// checks sizes and offsets against the platform's own declarations on every
// Windows build). The result buffer is never read through them as a typed
// record: the provider may place a record anywhere, aligned or not, so each
// field is copied out from its offset.
struct BtSocketAddress { // SOCKET_ADDRESS
    void *lpSockaddr;
    int32_t iSockaddrLength;
};
struct BtCsAddrInfo { // CSADDR_INFO
    BtSocketAddress LocalAddr;
    BtSocketAddress RemoteAddr;
    int32_t iSocketType;
    int32_t iProtocol;
};
struct BtQuerySet { // WSAQUERYSETA
    uint32_t dwSize;
    char *lpszServiceInstanceName;
    void *lpServiceClassId;
    void *lpVersion;
    char *lpszComment;
    uint32_t dwNameSpace;
    void *lpNSProviderId;
    char *lpszContext;
    uint32_t dwNumberOfProtocols;
    void *lpafpProtocols;
    char *lpszQueryString;
    uint32_t dwNumberOfCsAddrs;
    BtCsAddrInfo *lpcsaBuffer;
    uint32_t dwOutputFlags;
    void *lpBlob;
};
// SOCKADDR_BTH is byte-packed: 30 bytes, the 64-bit address at offset 2,
// low byte first.
enum { BT_SOCKADDR_SIZE = 30, BT_SOCKADDR_ADDRESS_AT = 2 };

// Does [p, p + size) lie within the result buffer [buffer, buffer + length)?
// Any value of p may be asked; it is compared, never followed.
bool BtInResult(const void *p, size_t size, const void *buffer, size_t length);

// The pointers inside a result come from the provider; the walk follows one
// only when what it points to lies wholly inside the result's own buffer of
// `length` bytes (at least a BtQuerySet).

// The device address of one result: the remote address of its first
// CSADDR_INFO, when that is a full SOCKADDR_BTH.
bool BtResultAddress(const void *result, size_t length, uint64_t *address);
// Does the result's device name match `wanted` (BtNameMatches), the name
// bounded by the end of the buffer?
bool BtResultNameMatches(const void *result, size_t length, const char *wanted);
// The result's device name into out (size bytes, cut to fit, always
// terminated), the name bounded by the end of the buffer; false, with out
// empty, when the result holds no terminated name inside its buffer.
bool BtResultName(const void *result, size_t length, char *out, size_t size);
