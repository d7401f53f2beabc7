#pragma once

// The vertical weight lists of output rows in progress, and the budget they are
// held to.

#include <cstddef>
#include <memory>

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

// The floats of the weight lists that rows in progress hold, at most max_floats
// together: beyond it a row keeps no list and computes each weight again as its
// source row arrives.
class WeightListBudget {
 public:
  explicit WeightListBudget(size_t max_floats) : max_floats_(max_floats) {}

  // Whether a new list for n weights stays within the budget.
  bool has_room(size_t n) const { return held_ + WeightList::room_for(n) <= max_floats_; }
  // Counts a list once it is filled.
  void hold(const WeightList& w) { held_ += w.capacity(); }
  // Drops one holder of a list; the last one gives its floats back.
  void release(std::shared_ptr<const WeightList>& w);

  // The budget split between `parts` resamplers.
  void share(size_t parts) { max_floats_ /= parts; }
  // Floats held.
  size_t floats() const { return held_; }

 private:
  size_t max_floats_;
  size_t held_ = 0;
};

}  // namespace icon_converter
