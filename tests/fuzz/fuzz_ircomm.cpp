// The IrCOMM parameter walk over what a peer (or a faulty stack) may report:
// the first four bytes are the Len the stack claims (little-endian), the
// rest fills the 1024-byte octet room of the query record. The walk must
// stay inside the room whatever Len says.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "link/irda_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t len = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 | (uint32_t)data[3] << 24;
    size -= 4;
    if (size > IRCOMM_OCTETS_MAX)
        size = IRCOMM_OCTETS_MAX;
    // Exactly the room, on the heap: a read past it is an ASan report.
    uint8_t *room = (uint8_t *)calloc(IRCOMM_OCTETS_MAX, 1);
    memcpy(room, data + 4, size);
    volatile bool found = IrcommHas9Wire(room, len);
    (void)found;
    free(room);
    return 0;
}
