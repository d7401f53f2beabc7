#include "block_arena.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace icon_converter {
namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t ALIGN = 64;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

BlockArena::~BlockArena() {
  for (const Block& b : blocks_) {
#if defined(__linux__)
    ::munmap(b.base, b.bytes);
#else
    std::free(b.base);
#endif
  }
}

float* BlockArena::floats(size_t n) {
  if (n > (SIZE_MAX - HUGE_PAGE) / sizeof(float)) throw std::bad_alloc();
  const size_t bytes = round_up(n * sizeof(float), ALIGN);
  if (bytes > left_) {
    const size_t block = round_up(bytes, HUGE_PAGE);
#if defined(__linux__)
    // Twice a huge page more than needed, so a 2 MiB aligned block fits inside; the
    // slack at both ends goes straight back.
    const size_t mapped = block + HUGE_PAGE;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t tail = start + mapped - (aligned + block);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + block), tail);
    void* base = reinterpret_cast<void*>(aligned);
    ::madvise(base, block, MADV_HUGEPAGE);  // advice only: without it the block still works
#else
    void* base = std::malloc(block);
    if (base == nullptr) throw std::bad_alloc();
#endif
    blocks_.push_back({base, block});
    next_ = static_cast<char*>(base);
    left_ = block;
  }
  float* out = reinterpret_cast<float*>(next_);
  next_ += bytes;
  left_ -= bytes;
  handed_out_ += bytes;
  return out;
}

}  // namespace icon_converter
