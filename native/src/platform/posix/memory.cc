#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void* map_blocks(std::size_t bytes) {
  // One alignment more than needed, so an aligned block fits inside; the slack at
  // both ends goes straight back.
  const std::size_t mapped = bytes + BLOCK_BYTES;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + BLOCK_BYTES - 1) & ~std::uintptr_t{BLOCK_BYTES - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = start + mapped - (aligned + bytes);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  void* base = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  ::madvise(base, bytes, MADV_HUGEPAGE);  // advice only: without it the block still works
#endif
  return base;
}

void unmap_blocks(void* base, std::size_t bytes) { ::munmap(base, bytes); }

}  // namespace platform
