// Infrared: IrCOMM in 9-wire mode over an IrDA socket.
#pragma once
#include "link/link.h"

// The IrDA link's open, behind its table (IrdaLinkOps, at the end of
// irda.cpp): connects to the first peer in range and sets LinkHandle to the
// socket, LINK_NONE until then; transceiverId (64 bytes, may be null) is
// left empty. True when LinkHandle is set.
bool OpenIrda(char *transceiverId);
