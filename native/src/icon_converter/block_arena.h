#pragma once

// Working memory for the resampler, handed out from a few large blocks that the
// platform maps for it (huge pages where the system offers them).

#include <cstddef>
#include <vector>

namespace icon_converter {

class BlockArena {
 public:
  BlockArena() = default;
  ~BlockArena();
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // n floats, 64-byte aligned, uninitialised; valid until the arena is destroyed.
  // Throws std::bad_alloc when the system has no memory left, as new does.
  float* floats(size_t n);

  // Bytes handed out so far (the memory that can be touched; block slack is not).
  size_t handed_out() const { return handed_out_; }

 private:
  struct Block {
    void* base;
    size_t bytes;
  };
  std::vector<Block> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t handed_out_ = 0;
};

}  // namespace icon_converter
