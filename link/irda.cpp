// Placeholder until the infrared link lands: every open fails cleanly.
#include "link/irda.h"

LinkHandleValue OpenIrda(void) { return LINK_NONE; }
