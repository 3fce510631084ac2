// ParseMac on arbitrary text: it must stop inside the text (never beyond
// its terminator), and the address-mode decision must be repeatable.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "link/ble_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly the text and its terminator, so that ASan sees any step past it.
    char *text = (char *)malloc(size + 1);
    if (!text)
        return 0;
    memcpy(text, data, size);
    text[size] = '\0';
    size_t length = strlen(text);

    uint8_t a[6] = {0}, b[6] = {0};
    const char *stop = ParseMac(text, a);
    if (stop < text || stop > text + length)
        abort();
    if (ParseMac(text, b) != stop || memcmp(a, b, 6) != 0)
        abort();
    char mac[BLE_MAC_TEXT_SIZE];
    FormatMac(a, mac);
    if (strlen(mac) != 17)
        abort();

    const char *inPath = ParseMacInPath(text, a);
    if (inPath && (inPath < text || inPath > text + length))
        abort();
    free(text);
    return 0;
}
