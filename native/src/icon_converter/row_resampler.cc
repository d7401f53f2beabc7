// Streaming resampler: every target's vertical pass runs as source rows arrive, in
// batches, and each group of finished intermediate rows goes through the horizontal
// pass at once. Compiled with -ffp-contract=off, like every file that does the
// resampling arithmetic.

#include "row_resampler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>

#include "icon_converter/limits.h"
#include "platform/memory.h"
#include "resample_kernel.h"

namespace icon_converter {
namespace {

constexpr size_t MAPPED_LIST_BYTES = size_t{1} << 20;

size_t mapped_bytes(size_t n) {
  return (n * sizeof(float) + platform::BLOCK_BYTES - 1) / platform::BLOCK_BYTES * platform::BLOCK_BYTES;
}

// Source rows per batch: every output row whose taps meet the batch adds all of its
// taps in the batch in one sweep, so its accumulator is loaded and stored once per
// batch instead of once per source row. Narrow sources take more rows per batch, up
// to BATCH_SAMPLES samples: the bookkeeping of a batch (a job per output row in
// progress, for all six sizes) would otherwise cost far more than the arithmetic of
// a row a few pixels wide.
constexpr size_t BATCH_ROWS = 8;
constexpr size_t BATCH_SAMPLES = 8192;
constexpr size_t MAX_BATCH_ROWS = 2048;

// A target that enlarges vertically has at most 7 taps per output row. Its output
// rows are not accumulated across batches: each is summed in one go once its last
// tap has arrived, from source rows kept in a ring. Otherwise a short source (a few
// rows) would start every output row at once, each a whole f32 row of the source
// width, for all six sizes.
constexpr uint32_t WINDOW_TAPS = 8;

// Samples per column block: the batch's slice (8 rows x 4 KiB) stays in the first
// cache levels while every output row in progress adds into its own slice.
constexpr size_t COLUMN_BLOCK = 1024;

constexpr size_t GROUP = simd::GROUP_ROWS;
// Source pixels a fused row group takes through both passes at a time.
constexpr uint32_t FUSED_PIXELS = 1024;
using kernel::blank_image;

// Sources at most this many samples wide add their taps without jobs.
constexpr size_t NARROW_SAMPLES = 16;

// Whether n bytes are all zero; such a stretch of a row (the transparent margin of a
// logo) adds only zeros, which leave every sum as it is, so its taps are skipped.
bool all_zero(const uint8_t* p, size_t n) {
  uint8_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= p[i];
  return any == 0;
}

template <class T>
void store(uint8_t* base, size_t index, T v) {
  std::memcpy(base + index * sizeof(T), &v, sizeof(T));
}

}  // namespace

// One output row's share of a batch; its taps' rows, weights and ring slots sit at
// [tap, tap + taps) of the resampler's tap lists.
struct RowResampler::Job {
  float* acc;
  size_t tap;
  size_t taps;
  bool init;
};

struct RowResampler::Target {
  enum class Mode { Blank, Copy, Filter };

  // An output row of the vertical pass whose taps are in progress.
  struct Active {
    uint32_t y;
    uint32_t first;
    uint32_t end;
    float sum;
    size_t buf;
    bool started;
    // Normalised weights of all taps, unless there are too many; rows with the same
    // taps relative to their centre share one list.
    std::shared_ptr<const WeightList> w;
  };

  // What decides an output row's vertical weights: the exact distance of the first tap
  // from the centre, the tap count, and where float(i) rounds (tap_key()). Rows alike
  // share one list, and a row whose list is not kept takes the sum of one alike.
  struct TapKey {
    double offset;
    uint32_t taps;
    uint64_t rounding;
    bool operator==(const TapKey&) const = default;
  };
  struct Seen {
    TapKey key;
    float sum;
    std::weak_ptr<const WeightList> w;  // while some row in progress holds it
  };
  static constexpr size_t SEEN = 8;

  TapKey key(uint32_t y, uint32_t first, uint32_t end) const {
    return {static_cast<double>(vpass.centre(y) - 0.5f) - first, end - first, detail::tap_rounding(first, end)};
  }

  TargetSize size{};
  Mode mode = Mode::Blank;
  Image out;

  kernel::Pass vpass{1, 1};
  kernel::Pass hpass{1, 1};
  bool windowed = false;        // vertical enlargement: rows summed whole from the ring
  uint32_t next_y = 0;          // next output row to start
  std::vector<Active> active;   // in output order
  std::vector<float> sums;      // every output row's weight sum, when summed up front
  // Tap layouts met last, oldest overwritten first.
  Seen seen[SEEN] = {};
  size_t seen_count = 0;
  size_t seen_next = 0;
  std::vector<size_t> done;     // finished rows from group_y on, in output order
  uint32_t group_y = 0;

  Seen* remember(const TapKey& key) {
    Seen* s = &seen[seen_next];
    seen_next = (seen_next + 1) % SEEN;
    seen_count = std::max(seen_count, seen_next == 0 ? SEEN : seen_next);
    s->key = key;
    return s;
  }

  // Horizontal weights of every output column, when tabled.
  bool h_tabled = false;
  std::vector<uint32_t> h_first;
  std::vector<size_t> h_offset;  // where column x's weights start in h_table
  std::vector<uint32_t> h_taps;
  float* h_table = nullptr;  // in the resampler's arena, once made
  size_t h_total = 0;        // floats of h_table
  std::vector<uint32_t> h_own;  // columns whose list is their own, until made
  std::vector<float> h_scratch;


  // Normalised weights of output column x; `first` receives its first tap.
  const float* h_weights(uint32_t x, uint32_t& first, size_t& taps) {
    if (h_tabled) {
      first = h_first[x];
      taps = h_taps[x];
      return h_table + h_offset[x];
    }
    first = hpass.weights(x, h_scratch);
    taps = h_scratch.size();
    return h_scratch.data();
  }
};

RowResampler::RowResampler(std::span<const TargetSize> targets, const simd::Kernels& kernels,
                           size_t max_table_floats, size_t max_stored_weights)
    : sizes_(targets.begin(), targets.end()),
      k_(kernels),
      max_table_floats_(max_table_floats),
      max_stored_weights_(max_stored_weights) {}

RowResampler::~RowResampler() = default;

size_t RowResampler::WeightList::room_for(size_t n) {
  return n * sizeof(float) >= MAPPED_LIST_BYTES ? mapped_bytes(n) / sizeof(float) : n;
}

void RowResampler::WeightList::resize(size_t n) {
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

void RowResampler::WeightList::Free::operator()(float* p) const {
  if (mapped != 0) {
    platform::unmap_blocks(p, mapped);
  } else {
    delete[] p;
  }
}

void RowResampler::share_memory(size_t parts) {
  assert(!begun_ && parts > 0);
  parts_ = parts;
  max_stored_weights_ /= parts;
}

void RowResampler::begin(uint32_t width, uint32_t height, Layout layout) {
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
    t->out = blank_image(size.width, size.height, layout);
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
      // Columns whose taps lie alike around their centre share one list (the vertical
      // pass says why their weights are equal to the bit), neighbours or not: shrunk
      // by a ratio like 32768 / 3, every third column lies alike. Only new lists count.
      t->h_first.resize(size.width);
      t->h_taps.resize(size.width);
      std::vector<uint32_t> like(size.width);  // the column whose list x takes: x or one before
      struct Alike {
        double offset;
        uint32_t taps;
        uint32_t x;
      };
      std::vector<Alike> layouts;
      size_t total = 0;
      bool fits = true;
      for (uint32_t x = 0; x < size.width && fits; ++x) {
        uint32_t first = 0;
        uint32_t end = 0;
        t->hpass.taps(x, first, end);
        const double offset = static_cast<double>(t->hpass.centre(x) - 0.5f) - first;
        like[x] = x;
        if (end <= kernel::EXACT_TAPS) {
          for (const Alike& l : layouts) {
            if (l.offset == offset && l.taps == end - first) {
              like[x] = l.x;
              break;
            }
          }
          if (like[x] == x) layouts.push_back({offset, end - first, x});
        }
        t->h_first[x] = first;
        t->h_taps[x] = end - first;
        if (like[x] == x) total += end - first;  // at most width * source width, far below SIZE_MAX
        fits = total <= max_table_floats_;
      }
      if (fits) {
        t->h_tabled = true;
        t->h_offset.resize(size.width);
        t->h_total = total;
        size_t filled = 0;
        // Columns alike share their list already, so remembering each kernel value
        // would save nothing; its table would only touch megabytes of memory.
        t->hpass.memo.reset();
        for (uint32_t x = 0; x < size.width; ++x) {
          if (like[x] != x) {
            t->h_offset[x] = t->h_offset[like[x]];
            continue;
          }
          t->h_offset[x] = filled;
          t->h_own.push_back(x);
          filled += t->h_taps[x];
        }
      } else {
        t->h_first.clear();
        t->h_taps.clear();
      }
    }
    targets_.push_back(std::move(t));
  }
  if (parts_ == 1) {
    RowResampler* self = this;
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
    if (any_window) fused_chunk_ = arena_.floats(size_t{FUSED_PIXELS} * channel_count(layout) * GROUP);
    if (raw_ring_) {
      fused_rows_ =
          arena_.floats(std::min(ring_.size(), simd::MAX_WINDOW_ROWS) * FUSED_PIXELS * channel_count(layout));
    }
  }
}

// The horizontal weight lists, made by the thread that runs the resampler, on its first
// rows, not by the one that sets it up (the decoder's): a band's take megabytes and
// millions of kernel values, which would otherwise hold back the first row of every
// resampler. Straight into memory of the arena's, which a vector would zero first.
void RowResampler::make_h_tables() {
  h_made_ = true;
  for (auto& tp : targets_) {
    Target& t = *tp;
    if (!t.h_tabled) continue;
    t.h_table = arena_.floats(std::max<size_t>(t.h_total, 1));
    for (const uint32_t x : t.h_own) vector_weights(t.hpass, x, t.h_table + t.h_offset[x]);
    t.h_own = {};
  }
}

// pass.weights(k, ...) into w, with the kernel a vector at a time: a band shrunk to a
// size that does not divide its width has tens of thousands of taps in each of its
// columns, none alike.
void RowResampler::vector_weights(const kernel::Pass& pass, uint32_t k, float* w) const {
  uint32_t first = 0;
  uint32_t end = 0;
  pass.taps(k, first, end);
  const float c = pass.centre(k) - 0.5f;
  const size_t n = end - first;
  for (uint32_t i = first; i < end; ++i) w[i - first] = static_cast<float>(i) - c;
  k_.kernel_values(w, pass.scale, n, w, [](float d, float scale) { return kernel::lanczos3(d / scale); });
  float sum = 0.0f;
  for (size_t j = 0; j < n; ++j) sum = sum + w[j];
  k_.divide(w, n, sum);
}

// n samples of the source's own layout as f32.
void RowResampler::widen(const uint8_t* src, float* dst, size_t n) const {
  switch (bytes_per_channel(layout_)) {
    case 1: k_.widen_u8(src, dst, n); break;
    case 2: k_.widen_u16(src, dst, n); break;
    default: std::memcpy(dst, src, n * sizeof(float)); break;
  }
}

void RowResampler::row(std::span<const uint8_t> pixels) { rows(pixels, 1); }

void RowResampler::rows(std::span<const uint8_t> pixels, size_t count) {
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
  if (!h_made_) make_h_tables();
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

void RowResampler::run_batch() {
  const uint32_t batch_end = batch_start_ + static_cast<uint32_t>(batch_count_);
  clear_jobs();
  chains_.clear();
  size_t own_lists = 0;
  for (auto& tp : targets_) {
    Target& t = *tp;
    if (t.mode != Target::Mode::Filter || t.windowed) continue;
    start_rows(t, batch_end);
    if (samples_ <= NARROW_SAMPLES) {
      narrow_taps(t, batch_end, own_lists);
      continue;
    }
    for (auto& a : t.active) {
      const uint32_t lo = std::max(a.first, batch_start_);
      const uint32_t hi = std::min(a.end, batch_end);
      assert(lo < hi);  // started rows reach past the previous batch, or they were retired
      Job job{rows_[a.buf], tap_w_.size(), hi - lo, !a.started};
      if (a.w) {
        tap_w_.insert(tap_w_.end(), a.w->data() + (lo - a.first), a.w->data() + (hi - a.first));
      } else {
        tap_w_.resize(tap_w_.size() + (hi - lo));
        t.vpass.raw_weights(a.y, lo, hi, tap_w_.data() + job.tap);
        k_.divide(tap_w_.data() + job.tap, hi - lo, a.sum);
      }
      for (uint32_t i = lo; i < hi; ++i) {
        const size_t slot = i % ring_.size();
        tap_rows_.push_back(ring_[slot]);
        tap_slot_.push_back(slot);
      }
      a.started = true;
      jobs_.push_back(job);
    }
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
      release_weights(t.active[retired].w);
      ++retired;
      if (t.done.size() == GROUP || t.group_y + t.done.size() == t.size.height) horizontal_group(t);
    }
    t.active.erase(t.active.begin(), t.active.begin() + static_cast<ptrdiff_t>(retired));
  }
}

// A weight is the kernel at float(i) - c, rounded: a function of the exact difference.
// Below 2^24 every float(i) is exact, so rows whose taps lie the same way around their
// centre (every row inside a line shrunk by a power of two) have the same weights to
// the bit. Above it float(i) steps by s = 2, 4, ... 256 within a binade, ties going
// to the even multiple of s, so its rounding repeats every 2s: shifted by a multiple
// of 2s inside one binade, those steps shift along unchanged, and rows whose taps
// stay in one binade round alike at the same first tap modulo 2s. A row whose taps
// cross a binade boundary is told apart by its first tap.
uint64_t detail::tap_rounding(uint32_t first, uint32_t end) {
  const uint32_t last = end - 1;
  if (last < kernel::EXACT_TAPS) return 0;
  const uint32_t binade = first >= kernel::EXACT_TAPS ? std::bit_width(first) : 0u;
  if (binade != std::bit_width(last)) return (uint64_t{1} << 40) | first;
  const uint32_t period = uint32_t{1} << (binade - 23);  // 2s: float(i) steps by 2^(binade - 24)
  return ((uint64_t(binade) << 10) | (first & (period - 1))) + 1;
}

// Every output row's weight sum, for a long pass: there each sum is a chain of
// hundreds of thousands of dependent adds, in source order. Rows keyed alike are
// summed once, and up to chain_lanes rows go side by side, a vector lane each (the
// taps' weights times one: the same adds, in the same order).
void RowResampler::sum_rows(Target& t) {
  const uint32_t m = t.size.height;
  struct Row {
    Target::TapKey key;
    uint32_t y;
    uint32_t first;
  };
  std::vector<Row> rows(m);
  for (uint32_t y = 0; y < m; ++y) {
    uint32_t first = 0;
    uint32_t end = 0;
    t.vpass.taps(y, first, end);
    rows[y] = {t.key(y, first, end), y, first};
  }
  // The longest first, so that lanes finish from the last one on.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(b.key.taps, a.key.offset, a.key.rounding, a.y) < std::tie(a.key.taps, b.key.offset, b.key.rounding, b.y);
  });
  std::vector<size_t> lead;  // the first row of each key
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r == 0 || !(rows[r].key == rows[r - 1].key)) lead.push_back(r);
  }
  constexpr size_t PART = 1024;
  const size_t lanes = k_.chain_lanes;
  std::vector<float> parts(lanes * PART);
  const float one = 1.0f;
  int32_t forward[64];
  float unit[64];
  std::fill(std::begin(forward), std::end(forward), 1);
  std::fill(std::begin(unit), std::end(unit), 1.0f);
  t.sums.assign(m, 0.0f);
  for (size_t g = 0; g < lead.size(); g += lanes) {
    size_t count = std::min(lanes, lead.size() - g);
    float sums[64] = {};
    const float* w[64];
    assert(lanes <= 64);
    for (uint32_t done = 0; count > 0;) {
      const Row& shortest = rows[lead[g + count - 1]];
      const uint32_t n = std::min<uint32_t>(PART, shortest.key.taps - done);
      for (size_t c = 0; c < count; ++c) {
        const Row& row = rows[lead[g + c]];
        t.vpass.raw_weights(row.y, row.first + done, row.first + done + n, parts.data() + c * PART);
        w[c] = parts.data() + c * PART;
      }
      k_.chain_sums(&one, 0, n, w, forward, unit, count, sums);
      done += n;
      while (count > 0 && rows[lead[g + count - 1]].key.taps == done) {
        --count;
        // Every row keyed like the finished one takes its sum.
        const size_t from = lead[g + count];
        const size_t to = g + count + 1 < lead.size() ? lead[g + count + 1] : rows.size();
        for (size_t r = from; r < to; ++r) t.sums[rows[r].y] = sums[count];
      }
    }
  }
}

// Starts every output row of t whose first tap is in the batch, with its weight list
// when the budget keeps one, else with the sum of its raw weights.
void RowResampler::start_rows(Target& t, uint32_t batch_end) {
  if (t.vpass.memo && t.sums.empty()) sum_rows(t);
  // Tap ranges move forward with the output row, so rows start in order.
  while (t.next_y < t.size.height) {
    uint32_t first = 0;
    uint32_t end = 0;
    t.vpass.taps(t.next_y, first, end);
    if (first >= batch_end) break;
    Target::Active a{t.next_y, first, end, 0.0f, take_row(), false, {}};
    const Target::TapKey key = t.key(t.next_y, first, end);
    Target::Seen* seen = nullptr;
    for (size_t i = 0; i < t.seen_count; ++i) {
      if (t.seen[i].key == key) seen = &t.seen[i];
    }
    std::shared_ptr<const WeightList> shared = seen != nullptr ? seen->w.lock() : nullptr;
    // A narrow source's rows each add their taps in one sweep per batch, so a list
    // kept for one row alone saves little and costs fresh memory (a million weights
    // for a tall line): there a list is kept only for a layout met before, which rows
    // after it are likely to share too.
    // Nor where the row reads the remembered kernel values straight from their tables.
    const bool worth_a_list =
        samples_ > NARROW_SAMPLES || (seen != nullptr && !(t.vpass.memo && end <= kernel::EXACT_TAPS));
    const bool known = !t.sums.empty() || seen != nullptr;
    const auto known_sum = [&] { return t.sums.empty() ? seen->sum : t.sums[t.next_y]; };
    if (shared) {
      a.w = std::move(shared);
    } else if (worth_a_list && stored_weights_ + WeightList::room_for(end - first) <= max_stored_weights_) {
      auto w = take_list(end - first);
      float sum = 0.0f;
      if (known) {
        sum = known_sum();
        w->resize(end - first);
        t.vpass.raw_weights(t.next_y, first, end, w->data());
        k_.divide(w->data(), end - first, sum);
      } else {
        t.vpass.weights(t.next_y, *w, &sum);
      }
      stored_weights_ += w->capacity();
      a.w = w;
      if (seen == nullptr) seen = t.remember(key);
      seen->sum = sum;
      seen->w = std::move(w);
    } else {
      a.sum = known ? known_sum() : t.vpass.weight_sum(t.next_y);
      if (seen == nullptr) {
        seen = t.remember(key);
        seen->sum = a.sum;
        seen->w.reset();
      }
    }
    t.active.push_back(std::move(a));
    ++t.next_y;
  }
}

// An f32 row of the source width for an output row of any target; a row given back
// by one target serves the next, so targets that finish their rows in turn (all
// of them, for a source of a few rows) do not each keep their own.
size_t RowResampler::take_row() {
  if (free_rows_.empty()) {
    rows_.push_back(arena_.floats(samples_));
    return rows_.size() - 1;
  }
  const size_t b = free_rows_.back();
  free_rows_.pop_back();
  return b;
}

// Tables of remembered kernel values, for the long passes that have them: the smallest
// first, since each spares about the same work (six taps per source sample and size),
// within the share the working-memory bound counts for them plus the room that the cap
// and its headroom leave beside this picture (a line one pixel wide leaves most of it).
// Resamplers that share a conversion draw on one budget: a size whose rows each need
// their own weights may need nearly all of it, the others a few megabytes.
void RowResampler::grant_memos(std::span<RowResampler* const> parts) {
  std::vector<std::pair<kernel::WeightMemo*, RowResampler*>> memos;
  for (RowResampler* part : parts) {
    for (const auto& t : part->targets_) {
      if (t->mode != Target::Mode::Filter) continue;
      if (t->vpass.memo) memos.emplace_back(t->vpass.memo.get(), part);
      if (t->hpass.memo) memos.emplace_back(t->hpass.memo.get(), part);
    }
  }
  if (memos.empty()) return;
  const RowResampler& any = *parts[0];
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

// Drops one holder of a weight list. A list nobody else holds is kept for the next
// one, as long as the lists in use and those kept stay within the budget together:
// a tall line needs a new list of up to a million weights for nearly every output
// row of a size that does not divide it evenly, and a fresh allocation would have
// the system zero and map every page of it again.
void RowResampler::release_weights(std::shared_ptr<const WeightList>& w) {
  if (w && w.use_count() == 1) {
    stored_weights_ -= w->capacity();
    if (stored_weights_ + spare_floats_ + w->capacity() <= max_stored_weights_) {
      spare_floats_ += w->capacity();
      // Moved out of its holder, so a row that remembers the list can no longer reach it.
      spare_lists_.push_back(std::move(const_cast<WeightList&>(*w)));
    }
  }
  w.reset();
}

// A list for n weights: the largest one kept, if it holds them within the budget,
// else a new one (after giving back kept lists that the budget then has no room for).
std::shared_ptr<RowResampler::WeightList> RowResampler::take_list(size_t n) {
  auto best = std::max_element(spare_lists_.begin(), spare_lists_.end(),
                               [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
  if (best != spare_lists_.end() && best->capacity() >= n && stored_weights_ + best->capacity() <= max_stored_weights_) {
    auto w = std::make_shared<WeightList>(std::move(*best));
    spare_lists_.erase(best);
    spare_floats_ -= w->capacity();
    return w;
  }
  while (!spare_lists_.empty() && stored_weights_ + spare_floats_ + WeightList::room_for(n) > max_stored_weights_) {
    spare_floats_ -= spare_lists_.back().capacity();
    spare_lists_.pop_back();
  }
  return std::make_shared<WeightList>();
}

// The batch's taps of every output row in progress of a source only a few samples
// wide, added straight from the ring: a job per row and batch, with its lists of rows
// and weights, costs more than these few multiplies and adds. Here each output row in
// progress becomes a chain (two, split at its centre, when it reads its raw weights
// straight from the remembered kernel values), its weights else the kept list or
// `own_lists`' next scratch list of raw weights; a chain of raw weights divides each
// by the row's sum as it reads it. run_chains() adds them up.
void RowResampler::narrow_taps(Target& t, uint32_t batch_end, size_t& own_lists) {
  for (Target::Active& a : t.active) {
    const uint32_t lo = std::max(a.first, batch_start_);
    const uint32_t hi = std::min(a.end, batch_end);
    assert(lo < hi);  // started rows reach past the previous batch, or they were retired
    float* acc = rows_[a.buf];
    if (!a.started) std::fill(acc, acc + samples_, 0.0f);
    a.started = true;
    if (a.w) {
      chains_.push_back(Chain{acc, a.w->data() + (lo - a.first), lo, hi, 1, 1.0f});
      continue;
    }
    if (t.vpass.memo) {
      // Taps below the centre read their table towards it, those above away from it.
      const float c = t.vpass.centre(a.y) - 0.5f;
      const auto mid = static_cast<uint32_t>(std::clamp<double>(std::ceil(static_cast<double>(c)), lo, hi));
      Chain below{acc, nullptr, lo, mid, 1, a.sum};
      Chain above{acc, nullptr, mid, hi, 1, a.sum};
      if ((lo == mid || t.vpass.memo->run(c, lo, mid, below.w, below.step)) &&
          (mid == hi || t.vpass.memo->run(c, mid, hi, above.w, above.step))) {
        if (lo < mid) chains_.push_back(below);
        if (mid < hi) chains_.push_back(above);
        continue;
      }
    }
    if (narrow_w_.size() <= own_lists) narrow_w_.resize(own_lists + 1);
    std::vector<float>& own = narrow_w_[own_lists++];
    if (own.size() < hi - lo) own.resize(hi - lo);
    t.vpass.raw_weights(a.y, lo, hi, own.data());
    chains_.push_back(Chain{acc, own.data(), lo, hi, 1, a.sum});
  }
}

// Each output sample's sum is one long chain of dependent adds in source order, and a
// line has one sample per row: so the rows of every size go through side by side, a
// vector lane each (chain_sums), each lane still adding its taps in source order.
// Rows that start or end inside the batch split it into stretches; each stretch runs
// the rows that cover all of it. Zero samples are not skipped here; their products
// leave the sums as they are anyway.
void RowResampler::run_chains() {
  const size_t lanes = k_.chain_lanes;
  const size_t ring = ring_.size();
  const float* base = ring_.empty() ? nullptr : ring_[0];  // one block: a narrow ring
  float sums[64];
  const float* w[64];
  int32_t step[64];
  float by[64];
  assert(lanes <= 64);
  std::vector<uint32_t>& cuts = chain_cuts_;
  for (size_t g = 0; g < chains_.size(); g += lanes) {
    const size_t count = std::min(lanes, chains_.size() - g);
    const Chain* group = chains_.data() + g;
    cuts.clear();
    for (size_t c = 0; c < count; ++c) {
      cuts.push_back(group[c].lo);
      cuts.push_back(group[c].hi);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      const uint32_t lo = cuts[k];
      const uint32_t hi = cuts[k + 1];
      size_t members[64];
      size_t m = 0;
      for (size_t c = 0; c < count; ++c) {
        if (group[c].lo <= lo && group[c].hi >= hi) members[m++] = c;
      }
      if (m == 0) continue;
      for (size_t j = 0; j < m; ++j) {
        step[j] = group[members[j]].step;
        by[j] = group[members[j]].by;
      }
      for (size_t s = 0; s < samples_; ++s) {
        for (size_t j = 0; j < m; ++j) sums[j] = group[members[j]].acc[s];
        // The stretch's rows sit in the ring in order, but may wrap around its end.
        for (uint32_t i = lo; i < hi;) {
          const size_t slot = i % ring;
          const uint32_t n = static_cast<uint32_t>(std::min<size_t>(hi - i, ring - slot));
          for (size_t j = 0; j < m; ++j) {
            const Chain& chain = group[members[j]];
            w[j] = chain.w + static_cast<ptrdiff_t>(i - chain.lo) * chain.step;
          }
          k_.chain_sums(base + slot * samples_ + s, samples_, n, w, step, by, m, sums);
          i += n;
        }
        for (size_t j = 0; j < m; ++j) group[members[j]].acc[s] = sums[j];
      }
    }
  }
}

// Every output row whose last tap has arrived, summed whole from the ring, at most
// one row group at a time, so a target never holds more than one group of rows.
void RowResampler::window_rows(Target& t, uint32_t batch_end) {
  std::vector<float> w;
  while (t.next_y < t.size.height) {
    if (t.done.empty()) {
      const Fused fused = fused_group(t, batch_end);
      if (fused == Fused::Made) continue;
      if (fused == Fused::Later) return;
      assert(!raw_ring_);  // the rows below read the ring as f32
    }
    clear_jobs();
    std::vector<size_t> bufs;
    while (t.next_y < t.size.height && t.done.size() + bufs.size() < GROUP) {
      uint32_t first = 0;
      uint32_t end = 0;
      t.vpass.taps(t.next_y, first, end);
      if (end > batch_end) break;
      // Its taps are all in the ring: it ends past the previous batch, and has at
      // most WINDOW_TAPS of them.
      assert(end - first <= WINDOW_TAPS && end > batch_start_ && first + ring_.size() >= batch_end);
      t.vpass.weights(t.next_y, w);
      Job job{rows_[bufs.emplace_back(take_row())], tap_w_.size(), end - first, true};
      for (uint32_t i = first; i < end; ++i) {
        const size_t slot = i % ring_.size();
        tap_rows_.push_back(ring_[slot]);
        tap_slot_.push_back(slot);
        tap_w_.push_back(w[i - first]);
      }
      jobs_.push_back(job);
      ++t.next_y;
    }
    if (bufs.empty()) return;
    run_jobs();
    for (size_t b : bufs) {
      t.done.push_back(b);
      if (t.done.size() == GROUP || t.group_y + t.done.size() == t.size.height) horizontal_group(t);
    }
  }
}

// The next row group of t made whole at once when the taps of all its rows are in
// the ring, a stretch of source columns at a time: the vertical pass writes the
// stretch straight into the interleaved form, and every output column whose taps meet
// it carries its sums on over those taps, in source order as ever, while the stretch
// is in the caches. No intermediate row is written out, turned around and read back
// (a band a few rows high and half a million pixels wide is nothing but such groups).
// A group whose last taps are still to come waits for them, as long as its first
// ones will still be in the ring then; one that never fits is made row by row.
RowResampler::Fused RowResampler::fused_group(Target& t, uint32_t batch_end) {
  const uint32_t y0 = t.next_y;
  const auto count = static_cast<uint32_t>(std::min<size_t>(GROUP, t.size.height - y0));
  uint32_t lo = 0;
  uint32_t end = 0;
  uint32_t first = 0;
  uint32_t hi = 0;
  t.vpass.taps(y0, lo, end);
  t.vpass.taps(y0 + count - 1, first, hi);
  if (hi - lo > simd::MAX_WINDOW_ROWS) return Fused::Never;
  if (hi > batch_end) {
    // Batches end at whole multiples of the batch or at the last row.
    const uint64_t then = std::min<uint64_t>(src_h_, (uint64_t{hi} + batch_rows_ - 1) / batch_rows_ * batch_rows_);
    return lo + ring_.size() >= then ? Fused::Later : Fused::Never;
  }
  if (lo + ring_.size() < batch_end) return Fused::Never;
  const size_t nrows = hi - lo;
  window_w_.assign(nrows * GROUP, 0.0f);
  uint32_t lane_lo[GROUP] = {};
  uint32_t lane_hi[GROUP] = {};
  for (uint32_t r = 0; r < count; ++r) {
    const uint32_t from = t.vpass.weights(y0 + r, window_scratch_) - lo;
    lane_lo[r] = from;
    lane_hi[r] = from + static_cast<uint32_t>(window_scratch_.size());
    for (size_t j = 0; j < window_scratch_.size(); ++j) window_w_[(from + j) * GROUP + r] = window_scratch_[j];
  }
  const float* src[simd::MAX_WINDOW_ROWS];
  for (size_t s = 0; s < nrows; ++s) src[s] = ring_[(lo + s) % ring_.size()];

  constexpr size_t PIXELS = simd::Kernels::HORIZONTAL_PIXELS;
  const size_t channels = channel_count(layout_);
  const size_t sample_bytes = bytes_per_channel(layout_);
  const size_t column_floats = channels * GROUP;
  fused_sums_.resize(size_t{t.size.width} * column_floats);
  uint32_t done = 0;     // columns finished and stored
  uint32_t started = 0;  // columns whose sums have begun
  for (uint32_t p0 = 0; p0 < src_w_;) {
    const uint32_t p1 = src_w_ - p0 > FUSED_PIXELS ? p0 + FUSED_PIXELS : src_w_;
    const size_t n = size_t{p1 - p0} * channels;
    if (raw_ring_) {
      // The stretch of each row in f32 first, into a scratch that stays in the caches.
      const float* widened[simd::MAX_WINDOW_ROWS];
      for (size_t s = 0; s < nrows; ++s) {
        float* dst = fused_rows_ + s * size_t{FUSED_PIXELS} * channels;
        widen(reinterpret_cast<const uint8_t*>(src[s]) + size_t{p0} * channels * sample_bytes, dst, n);
        widened[s] = dst;
      }
      k_.window_group(widened, nrows, window_w_.data(), lane_lo, lane_hi, 0, n, fused_chunk_);
    } else {
      k_.window_group(src, nrows, window_w_.data(), lane_lo, lane_hi, size_t{p0} * channels, n, fused_chunk_);
    }
    for (; started < t.size.width; ++started) {
      t.hpass.taps(started, first, end);
      if (first >= p1) break;
      std::fill_n(fused_sums_.data() + size_t{started} * column_floats, column_floats, 0.0f);
    }
    // Columns [done, started) meet this stretch; tabled ones go to the kernel a few at a time.
    const size_t step = t.h_tabled ? PIXELS : 1;
    uint32_t x_first[PIXELS];
    const float* w[PIXELS];
    size_t taps[PIXELS];
    uint32_t finished = done;
    for (uint32_t x = done; x < started;) {
      const size_t n = std::min<size_t>(step, started - x);
      for (size_t j = 0; j < n; ++j) {
        size_t all = 0;
        const float* list = t.h_weights(x + static_cast<uint32_t>(j), first, all);
        const uint32_t from = std::max(first, p0);
        const uint32_t to = std::min(static_cast<uint32_t>(first + all), p1);
        x_first[j] = from - p0;
        w[j] = list + (from - first);
        taps[j] = to > from ? to - from : 0;
        if (first + all <= p1 && finished == x + j) ++finished;
      }
      k_.horizontal(fused_chunk_, channels, n, x_first, w, taps, fused_sums_.data() + size_t{x} * column_floats);
      x += static_cast<uint32_t>(n);
    }
    if (finished > done) {
      put_columns(t, done, finished - done, count, fused_sums_.data() + size_t{done} * column_floats);
      done = finished;
    }
    p0 = p1;
  }
  assert(done == t.size.width);
  t.next_y += count;
  t.group_y += count;
  return Fused::Made;
}

void RowResampler::clear_jobs() {
  jobs_.clear();
  tap_rows_.clear();
  tap_w_.clear();
  tap_slot_.clear();
}

void RowResampler::run_jobs() {
  size_t most_taps = 0;
  for (const Job& job : jobs_) most_taps = std::max(most_taps, job.taps);
  if (kept_rows_.size() < most_taps) {
    kept_rows_.resize(most_taps);
    kept_w_.resize(most_taps);
  }
  const float** rows = kept_rows_.data();
  float* w = kept_w_.data();
  for (size_t b = 0; b < blocks_; ++b) {
    const size_t b0 = b * COLUMN_BLOCK;
    const size_t n = std::min(COLUMN_BLOCK, samples_ - b0);
    for (const Job& job : jobs_) {
      // A zero sample's product is +0 or -0, and adding either leaves a sum unchanged
      // (a sum that starts at +0 never becomes -0), so zero stretches are left out.
      size_t taps = 0;
      for (size_t j = job.tap; j < job.tap + job.taps; ++j) {
        if (zero_[tap_slot_[j] * blocks_ + b]) continue;
        rows[taps] = tap_rows_[j];
        w[taps] = tap_w_[j];
        ++taps;
      }
      if (taps > 0) {
        k_.accumulate(job.acc + b0, rows, b0, w, taps, n, job.init);
      } else if (job.init) {
        std::fill(job.acc + b0, job.acc + b0 + n, 0.0f);
      }
    }
  }
}

void RowResampler::horizontal_group(Target& t) {
  const size_t count = t.done.size();
  const float* rows[GROUP] = {};
  for (size_t r = 0; r < count; ++r) rows[r] = rows_[t.done[r]];
  // Only when some group is not fused: a band a few rows high never needs it.
  if (group_ == nullptr) group_ = arena_.floats(samples_ * GROUP);
  k_.transpose(rows, count, samples_, group_);
  horizontal_columns(t, 0, t.size.width, count);
  for (size_t b : t.done) free_rows_.push_back(b);
  t.done.clear();
  t.group_y += static_cast<uint32_t>(count);
}

// Output columns [x0, x1) of the `count` rows from t.group_y on, from the interleaved
// group; columns go to the kernel several at a time when their weights are tabled
// (an untabled column's weights live in the one scratch list).
void RowResampler::horizontal_columns(Target& t, uint32_t x0, uint32_t x1, size_t count) {
  constexpr size_t PIXELS = simd::Kernels::HORIZONTAL_PIXELS;
  const size_t channels = channel_count(layout_);
  const size_t step = t.h_tabled ? PIXELS : 1;
  float lanes[4 * GROUP * PIXELS];
  uint32_t first[PIXELS];
  const float* w[PIXELS];
  size_t taps[PIXELS];
  for (uint32_t x = x0; x < x1;) {
    const size_t n = std::min<size_t>(step, x1 - x);
    for (size_t j = 0; j < n; ++j) w[j] = t.h_weights(x + static_cast<uint32_t>(j), first[j], taps[j]);
    std::fill(lanes, lanes + n * channels * GROUP, 0.0f);
    k_.horizontal(group_, channels, n, first, w, taps, lanes);
    put_columns(t, x, n, count, lanes);
    x += static_cast<uint32_t>(n);
  }
}

// The finished sums of n output columns from x on, laid out as the horizontal
// kernel leaves them, clamped and rounded into the `count` rows from t.group_y on.
void RowResampler::put_columns(Target& t, uint32_t x, size_t n, size_t count, const float* lanes) {
  switch (layout_) {
    case Layout::L8:
    case Layout::LA8:
    case Layout::RGB8:
    case Layout::RGBA8: put_columns_typed<uint8_t>(t, x, n, count, lanes); break;
    case Layout::L16:
    case Layout::LA16:
    case Layout::RGB16:
    case Layout::RGBA16: put_columns_typed<uint16_t>(t, x, n, count, lanes); break;
    case Layout::RGB32F:
    case Layout::RGBA32F: put_columns_typed<float>(t, x, n, count, lanes); break;
  }
}

template <class T>
void RowResampler::put_columns_typed(Target& t, uint32_t x, size_t n, size_t count, const float* lanes) {
  const size_t channels = channel_count(layout_);
  const size_t out_row_samples = size_t{t.size.width} * channels;
  for (size_t r = 0; r < count; ++r) {
    uint8_t* out_row = t.out.pixels.data() + (t.group_y + r) * out_row_samples * sizeof(T);
    for (size_t j = 0; j < n; ++j) {
      for (size_t ch = 0; ch < channels; ++ch) {
        store<T>(out_row, (x + j) * channels + ch, kernel::finish<T>(lanes[(j * channels + ch) * GROUP + r]));
      }
    }
  }
}

size_t RowResampler::working_bytes() const {
  size_t bytes = arena_.handed_out() + zero_.capacity() + jobs_.capacity() * sizeof(Job) +
                 (stored_weights_ + spare_floats_) * sizeof(float) +
                 (tap_rows_.capacity() + kept_rows_.capacity()) * sizeof(float*) +
                 (tap_w_.capacity() + kept_w_.capacity()) * sizeof(float) + tap_slot_.capacity() * sizeof(size_t) +
                 chains_.capacity() * sizeof(Chain) +
                 (window_w_.capacity() + window_scratch_.capacity() + fused_sums_.capacity()) * sizeof(float);
  for (const auto& w : narrow_w_) bytes += w.capacity() * sizeof(float);
  for (const auto& t : targets_) {
    bytes += t->h_first.capacity() * sizeof(uint32_t) +
             t->h_offset.capacity() * sizeof(size_t) + t->h_taps.capacity() * sizeof(uint32_t) +
             t->h_scratch.capacity() * sizeof(float);
  }
  return bytes;
}

std::vector<Image> RowResampler::finish() {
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
