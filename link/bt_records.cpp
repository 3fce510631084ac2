// Classic Bluetooth link: the parts that need no Windows, the name match and
// the walk over the records of a lookup result (see bt_records.h).
#include "link/bt_records.h"

#include <string.h>

#include "core/text.h"

bool BtNameMatches(const char *name, size_t room, const char *wanted)
{
    if (!name || !wanted)
        return false;
    for (size_t i = 0; i < room; i++) {
        char a = FoldAscii(name[i]);
        char b = FoldAscii(wanted[i]);
        if (a != b)
            return false;
        if (a == 0)
            return true;
    }
    return false; // no terminator within the room: not a usable name
}

bool BtInResult(const void *p, size_t size, const void *buffer, size_t length)
{
    uintptr_t at = (uintptr_t)p, start = (uintptr_t)buffer;
    return p && at >= start && at - start <= length && size <= length - (at - start);
}

// One field of a record at `record` (inside the buffer), copied out.
#define FIELD(record, type, field, out) \
    memcpy(&(out), (const char *)(record) + offsetof(type, field), sizeof(out))

bool BtResultAddress(const void *result, size_t length, uint64_t *address)
{
    if (!result || length < sizeof(BtQuerySet))
        return false;
    BtCsAddrInfo *info;
    uint32_t count;
    FIELD(result, BtQuerySet, lpcsaBuffer, info);
    FIELD(result, BtQuerySet, dwNumberOfCsAddrs, count);
    if (!info || count == 0 || !BtInResult(info, sizeof(BtCsAddrInfo), result, length))
        return false;
    void *remote;
    int32_t remoteLength;
    FIELD(info, BtCsAddrInfo, RemoteAddr.lpSockaddr, remote);
    FIELD(info, BtCsAddrInfo, RemoteAddr.iSockaddrLength, remoteLength);
    if (remoteLength < (int32_t)BT_SOCKADDR_SIZE || !BtInResult(remote, BT_SOCKADDR_SIZE, result, length))
        return false;
    const unsigned char *b = (const unsigned char *)remote + BT_SOCKADDR_ADDRESS_AT;
    uint64_t a = 0;
    for (int i = 7; i >= 0; i--)
        a = a << 8 | b[i];
    *address = a;
    return true;
}

// The result's name and the room it has up to the end of the buffer; null
// when the name does not start inside the buffer.
static const char *ResultName(const void *result, size_t length, size_t *room)
{
    if (!result || length < sizeof(BtQuerySet))
        return nullptr;
    const char *name;
    FIELD(result, BtQuerySet, lpszServiceInstanceName, name);
    if (!BtInResult(name, 1, result, length))
        return nullptr;
    *room = length - (size_t)((uintptr_t)name - (uintptr_t)result);
    return name;
}

bool BtResultNameMatches(const void *result, size_t length, const char *wanted)
{
    size_t room = 0;
    const char *name = ResultName(result, length, &room);
    return name && BtNameMatches(name, room, wanted);
}

bool BtResultName(const void *result, size_t length, char *out, size_t size)
{
    if (!out || size == 0)
        return false;
    out[0] = 0;
    size_t room = 0;
    const char *name = ResultName(result, length, &room);
    if (!name)
        return false;
    const void *end = memchr(name, 0, room);
    if (!end)
        return false;
    size_t n = (size_t)((const char *)end - name);
    if (n >= size)
        n = size - 1;
    memcpy(out, name, n);
    out[n] = 0;
    return true;
}
