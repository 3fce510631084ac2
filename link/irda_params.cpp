// Infrared link: the part that needs no Windows, the peer's id and the walk
// over the IrCOMM parameters (see irda_params.h).
#include "link/irda_params.h"

char IrdaPeerId[9];

bool IrcommHas9Wire(const uint8_t *octets, uint32_t len)
{
    if (len > IRCOMM_OCTETS_MAX)
        len = IRCOMM_OCTETS_MAX;
    // Each parameter: PI, PL, then PL value bytes. A parameter counts only
    // when its PI, PL and first value byte all lie within the sequence; one
    // with PL 0 has no value byte and is stepped over.
    uint32_t at = 0;
    while (at + 2 < len) {
        uint8_t pi = octets[at];
        uint8_t pl = octets[at + 1];
        if (pl != 0 && pi == 0 && (octets[at + 2] & 4))
            return true;
        at += 2u + pl;
    }
    return false;
}
