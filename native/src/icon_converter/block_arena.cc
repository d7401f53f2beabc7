/*
 * Carves float runs off the front of the newest block, mapping another when a request does not
 * fit; blocks are unmapped only in the destructor.
 */
#include "block_arena.h"

#include <cstdint>
#include <new>

#include "platform/memory.h"

namespace icon_converter {
namespace {

constexpr size_t ALIGN = 64;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

BlockArena::~BlockArena() {
  for (const Block& b : blocks_) {
    platform::unmap_blocks(b.base, b.bytes);
  }
}

float* BlockArena::floats(size_t n) {
  if (n > (SIZE_MAX - platform::BLOCK_BYTES) / sizeof(float)) throw std::bad_alloc();
  // Whole multiples keep next_ aligned for the following call: 5 floats take 64 bytes, not 20.
  const size_t bytes = round_up(n * sizeof(float), ALIGN);
  if (bytes > left_) {
    const size_t block = round_up(bytes, platform::BLOCK_BYTES);
    void* base = platform::map_blocks(block);
    if (base == nullptr) throw std::bad_alloc();
    blocks_.push_back({base, block});
    // Whatever was left of the previous block is never handed out.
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
