#include "link/bt_core.h"

// Plain ASCII folding: the user's text and the device's name are 8-bit
// texts of unknown code pages, so nothing beyond A to Z is folded.
static unsigned char FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : c;
}

bool BtNameMatches(const char *name, size_t room, const char *wanted)
{
    if (!name || !wanted)
        return false;
    for (size_t i = 0; i < room; i++) {
        unsigned char a = FoldAscii((unsigned char)name[i]);
        unsigned char b = FoldAscii((unsigned char)wanted[i]);
        if (a != b)
            return false;
        if (a == 0)
            return true;
    }
    return false; // no terminator within the room: not a usable name
}
