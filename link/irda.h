// Infrared: IrCOMM in 9-wire mode over an IrDA socket.
#pragma once
#include "link/link.h"

LinkHandleValue OpenIrda(void); // connected socket, or LINK_NONE
