#include "resample/weight_lists.h"

#include <algorithm>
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
  return n * sizeof(float) >= MAPPED_LIST_BYTES ? mapped_bytes(n) / sizeof(float) : n;
}

void WeightList::resize(size_t n) {
  if (n > room_) {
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

void WeightListPool::release(std::shared_ptr<const WeightList>& w) {
  if (w && w.use_count() == 1) {
    held_ -= w->capacity();
    if (held_ + spare_floats_ + w->capacity() <= max_floats_) {
      spare_floats_ += w->capacity();
      // Moved out of its holder, so a row that keeps the list's tap key can no longer reach it.
      spare_.push_back(std::move(const_cast<WeightList&>(*w)));
    }
  }
  w.reset();
}

std::shared_ptr<WeightList> WeightListPool::take(size_t n) {
  auto best = std::max_element(spare_.begin(), spare_.end(),
                               [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
  if (best != spare_.end() && best->capacity() >= n && held_ + best->capacity() <= max_floats_) {
    auto w = std::make_shared<WeightList>(std::move(*best));
    spare_.erase(best);
    spare_floats_ -= w->capacity();
    return w;
  }
  while (!spare_.empty() && held_ + spare_floats_ + WeightList::room_for(n) > max_floats_) {
    spare_floats_ -= spare_.back().capacity();
    spare_.pop_back();
  }
  return std::make_shared<WeightList>();
}

}  // namespace icon_converter
