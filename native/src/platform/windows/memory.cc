#include "platform/memory.h"

#include <windows.h>

namespace platform {

// Large pages on Windows need a privilege that ordinary users lack, so the blocks
// are ordinary committed pages, touched into being as they are used.
void* map_blocks(std::size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void unmap_blocks(void* base, std::size_t) { ::VirtualFree(base, 0, MEM_RELEASE); }

}  // namespace platform
