/*
 * Backs weight lists with new[] or whole system blocks, by size, and returns a list's floats to
 * the budget with its last holder.
 */
#include "resample/weight_lists.h"

#include <new>

#include "platform/memory.h"

namespace icon_converter {
namespace {

constexpr size_t MAPPED_LIST_BYTES = size_t{1} << 20;

size_t mapped_bytes(size_t n) {
  return (n * sizeof(float) + platform::BLOCK_BYTES - 1) / platform::BLOCK_BYTES * platform::BLOCK_BYTES;
}

}  // namespace

size_t WeightList::room_for(size_t n) {
  // From 262144 floats on, the rounding up to whole blocks counts as room too.
  return n * sizeof(float) >= MAPPED_LIST_BYTES ? mapped_bytes(n) / sizeof(float) : n;
}

void WeightList::resize(size_t n) {
  if (n > room_) {
    // Freed before the new allocation, so the two never coexist; old weights are lost, and a throw
    // leaves room_ at 0.
    values_.reset();
    room_ = 0;
    if (n * sizeof(float) >= MAPPED_LIST_BYTES) {
      const size_t bytes = mapped_bytes(n);
      void* base = platform::map_blocks(bytes);
      if (base == nullptr) throw std::bad_alloc();
      values_ = std::unique_ptr<float[], Free>(static_cast<float*>(base), Free{bytes});
    } else {
      values_ = std::unique_ptr<float[], Free>(new float[n], Free{0});
    }
    room_ = room_for(n);
  }
  count_ = n;
}

void WeightList::Free::operator()(float* p) const {
  if (mapped != 0) {
    platform::unmap_blocks(p, mapped);
  } else {
    delete[] p;
  }
}

void WeightListBudget::release(std::shared_ptr<const WeightList>& w) {
  // Subtracts capacity, as hold added it, before the reset empties w.
  if (w && w.use_count() == 1) held_ -= w->capacity();
  w.reset();
}

}  // namespace icon_converter
