// The streaming resampler's course: targets set up, source rows taken into the ring,
// batches handed to each target's path, memory granted, results handed back. The
// paths themselves live in files of their own (see the glossary in the header).
// Compiled with -ffp-contract=off, like every file that does the resampling arithmetic.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "icon_converter/limits.h"

#include "resample/stream_target.h"

namespace icon_converter {
namespace {

// Whether n bytes are all zero; such a stretch of a row (the transparent margin of a
// logo) adds only zeros, which leave every sum as it is, so its taps are skipped.
bool all_zero(const uint8_t* p, size_t n) {
  uint8_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= p[i];
  return any == 0;
}

}  // namespace

using namespace streaming;

StreamResampler::StreamResampler(std::span<const TargetSize> targets, const simd::Kernels& kernels,
                                 size_t max_table_floats, size_t max_stored_weights)
    : sizes_(targets.begin(), targets.end()),
      k_(kernels),
      max_table_floats_(max_table_floats),
      lists_(max_stored_weights) {}

StreamResampler::~StreamResampler() = default;

void StreamResampler::share_memory(size_t parts) {
  assert(!begun_ && parts > 0);
  parts_ = parts;
  lists_.share(parts);
}

void StreamResampler::begin(uint32_t width, uint32_t height, Layout layout) {
  assert(!begun_);
  begun_ = true;
  src_w_ = width;
  src_h_ = height;
  layout_ = layout;
  samples_ = size_t{width} * channel_count(layout);
  bool any_filter = false;
  bool any_window = false;
  bool any_shrink = false;
  for (const TargetSize& size : sizes_) {
    auto t = std::make_unique<Target>();
    t->size = size;
    t->out = kernel::blank_image(size.width, size.height, layout);
    if (size.width == 0 || size.height == 0 || width == 0 || height == 0) {
      t->mode = Target::Mode::Blank;
    } else if (size.width == width && size.height == height) {
      t->mode = Target::Mode::Copy;  // already the right size: copied, not filtered
      any_copy_ = true;
    } else {
      t->mode = Target::Mode::Filter;
      any_filter = true;
      t->vpass = kernel::Pass(height, size.height);
      t->hpass = kernel::Pass(width, size.width);
      t->windowed = t->vpass.ratio <= 1.0f;
      any_window = any_window || t->windowed;
      any_shrink = any_shrink || !t->windowed;
      t->h.plan(t->hpass, max_table_floats_);
    }
    targets_.push_back(std::move(t));
  }
  if (parts_ == 1) {
    StreamResampler* self = this;
    grant_memos({&self, 1});
  }
  if (any_filter) {
    batch_rows_ = std::clamp(BATCH_SAMPLES / std::max<size_t>(samples_, 1), BATCH_ROWS, MAX_BATCH_ROWS);
    // Rows that every target enlarges are made whole groups at a time as soon as their
    // taps are in; batches gain them nothing, and a row at a time lets the first
    // groups of a band be made while the decoder is still on its later rows.
    // The ring then keeps the taps of a whole group (16 rows enlarged span at most 23).
    const bool by_rows = !any_shrink && samples_ >= BATCH_SAMPLES;
    if (by_rows) batch_rows_ = 1;
    // Shrinking alone needs only the batch: fewer rows stay warmer in the caches.
    // Never more rows than the source has: a band a few rows high and very wide.
    const size_t ring = (any_window ? batch_rows_ + WINDOW_TAPS : batch_rows_) + (by_rows ? GROUP : 0);
    ring_.resize(std::min<size_t>(ring, height));
    if (samples_ <= NARROW_SAMPLES) {
      // One block: rows that follow one another in the ring are widened in one go.
      float* block = arena_.floats(samples_ * ring_.size());
      for (size_t i = 0; i < ring_.size(); ++i) ring_[i] = block + i * samples_;
    } else {
      // Taken a row at a time, every group is made whole (its taps span at most 23
      // rows), so only the fused kernel reads the ring, and it reads the decoder's own
      // samples: a band's rows kept as they came take a quarter of their f32 room.
      raw_ring_ = by_rows;
      const size_t bytes = raw_ring_ ? size_t{width} * bytes_per_pixel(layout) : samples_ * sizeof(float);
      const size_t floats = (bytes + sizeof(float) - 1) / sizeof(float);
      for (float*& row : ring_) row = arena_.floats(floats);
    }
    blocks_ = (samples_ + COLUMN_BLOCK - 1) / COLUMN_BLOCK;
    // Only jobs skip zero stretches; a narrow source has jobs only for enlarging targets.
    zero_flags_ = (samples_ > NARROW_SAMPLES || any_window) && !raw_ring_;
    zero_.assign(ring_.size() * blocks_, 0);
    if (any_window) fused_.chunk = arena_.floats(size_t{FUSED_PIXELS} * channel_count(layout) * GROUP);
    if (raw_ring_) {
      fused_.rows =
          arena_.floats(std::min(ring_.size(), simd::MAX_WINDOW_ROWS) * FUSED_PIXELS * channel_count(layout));
    }
  }
}

// The horizontal tables, filled by the thread that runs the resampler, on its first
// rows, not by the one that sets it up (the decoder's): a band's take megabytes and
// millions of kernel values, which would otherwise hold back the first row of every
// resampler. Straight into memory of the arena's, which a vector would zero first.
void StreamResampler::fill_h_tables() {
  h_filled_ = true;
  for (auto& t : targets_) {
    if (t->mode == Target::Mode::Filter) t->h.fill(arena_, k_);
  }
}

// n samples of the source's own layout as f32.
void StreamResampler::widen(const uint8_t* src, float* dst, size_t n) const {
  switch (bytes_per_channel(layout_)) {
    case 1: k_.widen_u8(src, dst, n); break;
    case 2: k_.widen_u16(src, dst, n); break;
    default: std::memcpy(dst, src, n * sizeof(float)); break;
  }
}

void StreamResampler::row(std::span<const uint8_t> pixels) { rows(pixels, 1); }

void StreamResampler::rows(std::span<const uint8_t> pixels, size_t count) {
  assert(begun_ && count <= src_h_ - next_row_);
  const size_t row_bytes = size_t{src_w_} * bytes_per_pixel(layout_);
  assert(pixels.size() == row_bytes * count);
  if (any_copy_) {
    for (auto& t : targets_) {
      if (t->mode == Target::Mode::Copy) {
        std::memcpy(t->out.pixels.data() + size_t{next_row_} * row_bytes, pixels.data(), row_bytes * count);
      }
    }
  }
  if (ring_.empty()) {
    next_row_ += static_cast<uint32_t>(count);
    return;
  }
  if (!h_filled_) fill_h_tables();
  const size_t sample_bytes = bytes_per_channel(layout_);
  const uint8_t* src = pixels.data();
  while (count > 0) {
    // Rows go to consecutive ring slots, counted along rather than divided: a line one
    // pixel wide has a row per sample. A narrow ring is one block, so the rows up to
    // the batch's end or the ring's are widened at once.
    const size_t slot = ring_next_;
    const size_t n = samples_ <= NARROW_SAMPLES
                         ? std::min({count, batch_rows_ - batch_count_, ring_.size() - slot})
                         : 1;
    float* dst = ring_[slot];
    if (raw_ring_) {
      std::memcpy(dst, src, n * row_bytes);
    } else {
      widen(src, dst, samples_ * n);
    }
    // All-zero bytes are +0 in every layout; a float -0 is simply not skipped.
    for (size_t r = 0; r < (zero_flags_ ? n : 0); ++r) {
      const uint8_t* p = src + r * row_bytes;
      for (size_t b = 0; b < blocks_; ++b) {
        const size_t first = b * COLUMN_BLOCK;
        const size_t m = std::min(COLUMN_BLOCK, samples_ - first);
        zero_[(slot + r) * blocks_ + b] = all_zero(p + first * sample_bytes, m * sample_bytes);
      }
    }
    src += n * row_bytes;
    count -= n;
    next_row_ += static_cast<uint32_t>(n);
    ring_next_ = slot + n == ring_.size() ? 0 : slot + n;
    batch_count_ += n;
    if (batch_count_ == batch_rows_ || next_row_ == src_h_) {
      run_batch();
      batch_start_ += static_cast<uint32_t>(batch_count_);
      batch_count_ = 0;
    }
  }
}

void StreamResampler::run_batch() {
  const uint32_t batch_end = batch_start_ + static_cast<uint32_t>(batch_count_);
  clear_jobs();
  chains_.list.clear();
  size_t own_lists = 0;
  for (auto& tp : targets_) {
    Target& t = *tp;
    if (t.mode != Target::Mode::Filter || t.windowed) continue;
    start_rows(t, batch_end);
    if (samples_ <= NARROW_SAMPLES) {
      narrow_taps(t, batch_end, own_lists);
      continue;
    }
    batch_jobs(t, batch_end);
  }

  run_jobs();
  run_chains();

  for (auto& tp : targets_) {
    Target& t = *tp;
    if (t.mode != Target::Mode::Filter) continue;
    if (t.windowed) {
      window_rows(t, batch_end);
      continue;
    }
    size_t retired = 0;
    while (retired < t.active.size() && t.active[retired].end <= batch_end) {
      t.done.push_back(t.active[retired].buf);
      lists_.release(t.active[retired].w);
      ++retired;
      if (t.done.size() == GROUP || t.group_y + t.done.size() == t.size.height) horizontal_group(t);
    }
    t.active.erase(t.active.begin(), t.active.begin() + static_cast<ptrdiff_t>(retired));
  }
}

// An f32 row of the source width for an output row of any target; a row given back
// by one target serves the next, so targets that finish their rows in turn (all
// of them, for a source of a few rows) do not each keep their own.
size_t StreamResampler::take_row() {
  if (free_rows_.empty()) {
    rows_.push_back(arena_.floats(samples_));
    return rows_.size() - 1;
  }
  const size_t b = free_rows_.back();
  free_rows_.pop_back();
  return b;
}

// Weight memo tables, for the long passes that have them: the smallest
// first, since each spares about the same work (six taps per source sample and size),
// within the share the working-memory bound counts for them plus the room that the cap
// and its headroom leave beside this picture (a line one pixel wide leaves most of it).
// Resamplers that share a conversion draw on one budget: a size whose rows each need
// their own weights may need nearly all of it, the others a few megabytes.
void StreamResampler::grant_memos(std::span<StreamResampler* const> parts) {
  std::vector<std::pair<kernel::WeightMemo*, StreamResampler*>> memos;
  for (StreamResampler* part : parts) {
    for (const auto& t : part->targets_) {
      if (t->mode != Target::Mode::Filter) continue;
      if (t->vpass.memo) memos.emplace_back(t->vpass.memo.get(), part);
      if (t->hpass.memo) memos.emplace_back(t->hpass.memo.get(), part);
    }
  }
  if (memos.empty()) return;
  const StreamResampler& any = *parts[0];
  uint64_t budget = MEMO_SHARE_BYTES;
  const uint64_t room = uint64_t{MAX_DECODED_BYTES} + RESAMPLE_HEADROOM_BYTES;
  const auto row = mul_size(any.src_w_, bytes_per_pixel(any.layout_));
  const auto pixels = row ? mul_size(*row, any.src_h_) : std::nullopt;
  const auto working = resample_working_bytes(any.src_w_, any.layout_);
  if (pixels && working && *pixels <= room && *working <= room - *pixels) budget += room - *pixels - *working;
  budget = std::min<uint64_t>(budget, MAX_MEMO_BYTES);
  std::sort(memos.begin(), memos.end(),
            [](const auto& a, const auto& b) { return a.first->demand() < b.first->demand(); });
  for (auto& [m, part] : memos) {
    m->use(part->k_);
    m->use_arena(&part->arena_);
    m->grant(static_cast<size_t>(std::min<uint64_t>(budget, m->demand())));
    budget -= m->granted_bytes();
  }
}

size_t StreamResampler::working_bytes() const {
  size_t bytes = arena_.handed_out() + zero_.capacity() + jobs_.list.capacity() * sizeof(Job) +
                 lists_.floats() * sizeof(float) +
                 (jobs_.tap_rows.capacity() + jobs_.kept_rows.capacity()) * sizeof(float*) +
                 (jobs_.tap_w.capacity() + jobs_.kept_w.capacity()) * sizeof(float) + jobs_.tap_slot.capacity() * sizeof(size_t) +
                 chains_.list.capacity() * sizeof(Chain) +
                 (fused_.w.capacity() + fused_.scratch.capacity() + fused_.sums.capacity()) * sizeof(float);
  for (const auto& w : chains_.own_w) bytes += w.capacity() * sizeof(float);
  for (const auto& t : targets_) bytes += t->h.bytes();
  return bytes;
}

std::vector<Image> StreamResampler::finish() {
  assert(begun_ && (next_row_ == src_h_ || src_w_ == 0));
  std::vector<Image> out;
  out.reserve(targets_.size());
  for (auto& t : targets_) {
    assert(t->mode != Target::Mode::Filter || t->group_y == t->size.height);
    out.push_back(std::move(t->out));
  }
  targets_.clear();
  return out;
}

}  // namespace icon_converter
