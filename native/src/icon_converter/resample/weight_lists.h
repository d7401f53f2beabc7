#pragma once

// The vertical weight lists of output rows in progress, and the pool that keeps the
// ones no row holds any more within one budget of floats.

#include <cstddef>
#include <memory>
#include <vector>

namespace icon_converter {

// The weights of an output row, left uninitialised when made: every one is written
// before it is read, and a tall line's lists hold up to millions. Lists of a megabyte
// or more come in whole blocks from the system, advised for huge pages: written once
// each, they would otherwise cost a page fault per 4 KiB.
class WeightList {
 public:
  void resize(size_t n);
  float* data() { return values_.get(); }
  const float* data() const { return values_.get(); }
  size_t size() const { return count_; }
  size_t capacity() const { return room_; }
  // The capacity a list made for n weights has.
  static size_t room_for(size_t n);

 private:
  struct Free {
    size_t mapped;  // bytes of system blocks, or 0 for new[] (value-initialised: 0)
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], Free> values_;
  size_t count_ = 0;
  size_t room_ = 0;
};

// Weight lists held by rows in progress and kept for later rows, at most max_floats
// of them together. A tall line needs a new list of up to a million weights for
// nearly every output row of a size that does not divide it evenly, and a fresh
// allocation would have the system zero and map every page of it again.
class WeightListPool {
 public:
  explicit WeightListPool(size_t max_floats) : max_floats_(max_floats) {}

  // Whether a new list for n weights stays within the budget.
  bool has_room(size_t n) const { return held_ + WeightList::room_for(n) <= max_floats_; }
  // A list for n weights (not yet resized to them): the largest one kept, if it
  // holds them within the budget, else a new one (after giving back kept lists that
  // the budget then has no room for). Count it with hold() once it is filled.
  std::shared_ptr<WeightList> take(size_t n);
  void hold(const WeightList& w) { held_ += w.capacity(); }
  // Drops one holder of a list. A list nobody else holds is kept for the next one,
  // as long as the lists in use and those kept stay within the budget together.
  void release(std::shared_ptr<const WeightList>& w);

  // The budget split between `parts` resamplers.
  void share(size_t parts) { max_floats_ /= parts; }
  // Floats held and kept.
  size_t floats() const { return held_ + spare_floats_; }

 private:
  size_t max_floats_;
  size_t held_ = 0;  // by the rows in progress (room for)
  std::vector<WeightList> spare_;
  size_t spare_floats_ = 0;
};

}  // namespace icon_converter
