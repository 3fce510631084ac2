// The walk over one Bluetooth lookup result, with the provider's inner
// pointers pointing anywhere: inside the buffer (aligned or not, straddling
// its end), just before or after it, into another block, at wild addresses,
// or null. A pointer the walk must not follow is only ever compared: one
// that is followed wrongly shows as an ASan report, a crash, or an answer
// the check below refuses.
//
// Input:
//   byte 0       buffer length beyond a BtQuerySet (0-255)
//   bytes 1-3    where the name, the CSADDR_INFO and the remote SOCKADDR_BTH
//                point: bits 0-2 the kind (see Aim), bits 3-7 with the next
//                byte an offset
//   bytes 4-6    those offsets' low bytes
//   byte 7       dwNumberOfCsAddrs: 0, 1, 2 or 0xFFFFFFFF (bits 0-1)
//   bytes 8-11   iSockaddrLength, little-endian (any value, negative too)
//   byte 12      the wanted name: bit 0 taken from the buffer's name where
//                it lies inside (bit 1 flips a letter's case), else the
//                next bytes up to a zero
//   the rest     the buffer's bytes, then the wanted name
// Then InResult on its own over (pointer, size) pairs from the same bytes.
// The name is also copied out as the list of known devices takes it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "link/bt_records.h"

namespace {

#define HARNESS __attribute__((no_sanitize("coverage")))

uint8_t Elsewhere[256]; // another block: plausible records, never to be read

HARNESS uintptr_t Aim(uint8_t kind, unsigned offset, const uint8_t *buffer, size_t length)
{
    const uintptr_t b = (uintptr_t)buffer;
    switch (kind & 7) {
    case 0: return 0;
    case 1: return b + offset % (length + 1);        // inside, any alignment, or at the end
    case 2: return b + length - offset % (length + 1); // near the end: records that straddle it
    case 3: return b - 1 - offset % 64;                // just before
    case 4: return b + length + offset % 64;           // just after
    case 5: return (uintptr_t)Elsewhere + offset % 200;
    case 6: return (uintptr_t)0 - 1 - offset;          // wraps when sizes are added
    default: return 0x1000 + offset;                   // a wild low address
    }
}

// Offsets from the buffer's start, worked out in a wider type than pointers.
HARNESS bool Inside(uintptr_t p, size_t size, const uint8_t *buffer, size_t length)
{
    const unsigned __int128 at = p, start = (uintptr_t)buffer;
    return p != 0 && at >= start && at + size <= start + length;
}

HARNESS uint8_t Fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? (uint8_t)(c + 32) : c; }

// Pointers the provider made up are handled as numbers until known to be
// inside a block.
HARNESS void Put(uintptr_t at, const void *value, size_t n, const uint8_t *block, size_t room)
{
    if (Inside(at, n, block, room))
        memcpy((void *)at, value, n);
}

HARNESS void Get(void *value, uintptr_t at, size_t n) { memcpy(value, (const void *)at, n); }

} // namespace

extern "C" HARNESS int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 13)
        return 0;
    const size_t length = sizeof(BtQuerySet) + data[0];
    // An exact block, so that a read past its end is seen.
    uint8_t *buffer = (uint8_t *)malloc(length);
    const size_t fill = size - 13 < length ? size - 13 : length;
    memset(buffer, 0, length);
    memcpy(buffer, data + 13, fill);
    memset(Elsewhere, 0x40, sizeof Elsewhere);

    uintptr_t aim[3];
    for (int i = 0; i < 3; i++)
        aim[i] = Aim(data[1 + i], (unsigned)(data[1 + i] >> 3) << 8 | data[4 + i], buffer, length);
    static const uint32_t Counts[] = {0, 1, 2, 0xFFFFFFFFu};
    const uint32_t count = Counts[data[7] & 3];
    int32_t remoteLength;
    memcpy(&remoteLength, data + 8, 4);

    // The CSADDR_INFO's remote address first, then the query set's own
    // fields, so that where they overlap the query set wins, as the walk
    // will read it. A record outside the buffer is written to Elsewhere
    // when it falls there, so that a walk following it would find it.
    const uintptr_t info = aim[1];
    const void *remote = (const void *)aim[2];
    const size_t ra = offsetof(BtCsAddrInfo, RemoteAddr);
    for (uint8_t *block : {buffer, Elsewhere}) {
        const size_t room = block == buffer ? length : sizeof Elsewhere;
        Put(info + ra + offsetof(BtSocketAddress, lpSockaddr), &remote, sizeof remote, block, room);
        Put(info + ra + offsetof(BtSocketAddress, iSockaddrLength), &remoteLength, 4, block, room);
    }
    const char *name = (const char *)aim[0];
    memcpy(buffer + offsetof(BtQuerySet, lpszServiceInstanceName), &name, sizeof name);
    memcpy(buffer + offsetof(BtQuerySet, dwNumberOfCsAddrs), &count, 4);
    const void *infoPointer = (const void *)info;
    memcpy(buffer + offsetof(BtQuerySet, lpcsaBuffer), &infoPointer, sizeof infoPointer);

    // What the walk must answer, from the final bytes.
    std::string wanted;
    const bool nameInside = Inside((uintptr_t)name, 1, buffer, length);
    const size_t nameAt = (uintptr_t)name - (uintptr_t)buffer;
    if ((data[12] & 1) && nameInside) {
        for (size_t i = nameAt; i < length && buffer[i] && wanted.size() < 32; i++)
            wanted += (char)buffer[i];
        if ((data[12] & 2) && !wanted.empty() && wanted[0] != 0x20)
            wanted[0] = (char)(wanted[0] ^ 0x20);
    } else {
        for (size_t i = 13 + fill; i < size && data[i] && wanted.size() < 32; i++)
            wanted += (char)data[i];
    }
    bool nameMatch = false;
    if (nameInside) {
        size_t i = nameAt, k = 0;
        for (; i < length && k < wanted.size() && Fold(buffer[i]) == Fold((uint8_t)wanted[k]); i++, k++) {
        }
        nameMatch = k == wanted.size() && i < length && buffer[i] == 0;
    }
    bool haveAddress = false;
    uint64_t address = 0;
    if (count != 0 && Inside(info, sizeof(BtCsAddrInfo), buffer, length)) {
        uintptr_t s;
        int32_t n;
        Get(&s, info + ra + offsetof(BtSocketAddress, lpSockaddr), sizeof s);
        Get(&n, info + ra + offsetof(BtSocketAddress, iSockaddrLength), 4);
        if (n >= BT_SOCKADDR_SIZE && Inside(s, BT_SOCKADDR_SIZE, buffer, length)) {
            haveAddress = true;
            for (int i = 0; i < 8; i++)
                address |= (uint64_t)((const uint8_t *)s)[BT_SOCKADDR_ADDRESS_AT + i] << (8 * i);
        }
    }

    if (BtResultNameMatches(buffer, length, wanted.c_str()) != nameMatch)
        __builtin_trap();
    // The name as the list copies it out: the buffer's, when it ends inside
    // the buffer, cut to the room given; nothing otherwise.
    std::string inBuffer;
    bool nameEnds = false;
    if (nameInside) {
        size_t i = nameAt;
        for (; i < length && buffer[i]; i++)
            inBuffer += (char)buffer[i];
        nameEnds = i < length;
    }
    char copied[16];
    memset(copied, 0x5A, sizeof copied);
    const bool named = BtResultName(buffer, length, copied, sizeof copied);
    if (named != nameEnds || (named && inBuffer.compare(0, sizeof copied - 1, copied) != 0) ||
        (!named && copied[0] != 0) || strnlen(copied, sizeof copied) == sizeof copied)
        __builtin_trap();
    uint64_t got = 0x5A5A5A5A5A5A5A5Aull;
    const bool found = BtResultAddress(buffer, length, &got);
    if (found != haveAddress || (found && got != address) || (!found && got != 0x5A5A5A5A5A5A5A5Aull))
        __builtin_trap();
    // A buffer too short to hold the query set is never walked.
    if (BtResultAddress(buffer, sizeof(BtQuerySet) - 1, &got) || BtResultNameMatches(buffer, 0, wanted.c_str()))
        __builtin_trap();

    // InResult on arbitrary values: pointer, size and length from the input.
    for (size_t at = 13; at + 12 <= size; at += 12) {
        uintptr_t p = 0;
        uint32_t sz, len;
        memcpy(&p, data + at, 4);
        p = aim[data[at] % 3] + (int32_t)p; // near one of the aims, often
        memcpy(&sz, data + at + 4, 4);
        memcpy(&len, data + at + 8, 4);
        const size_t n = sz % 512, room = len % 4096;
        const unsigned __int128 a = p, start = (uintptr_t)buffer;
        const bool expect = p != 0 && a >= start && a + n <= start + room;
        if (BtInResult((const void *)p, n, buffer, room) != expect)
            __builtin_trap();
    }
    free(buffer);
    return 0;
}
