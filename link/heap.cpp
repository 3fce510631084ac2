// The buffers the links size at run time (link_ops.h), from the process heap.
#include "link/link_ops.h"

#include <windows.h>

bool (*LinkAllocRefuse)(size_t bytes);

void *LinkAlloc(size_t bytes)
{
    if (LinkAllocRefuse && LinkAllocRefuse(bytes))
        return nullptr;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

void LinkFree(void *block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}
