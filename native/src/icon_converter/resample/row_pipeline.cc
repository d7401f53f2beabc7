#include "resample/row_pipeline.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <system_error>
#include <utility>

namespace icon_converter {

RowPipeline::RowPipeline(RowSink& sink, size_t chunk_bytes) : RowPipeline(std::vector<RowSink*>{&sink}, chunk_bytes) {}

RowPipeline::RowPipeline(std::vector<RowSink*> sinks, size_t chunk_bytes)
    : sinks_(std::move(sinks)), chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {}

RowPipeline::~RowPipeline() { stop(); }

void RowPipeline::begin(uint32_t width, uint32_t height, Layout layout) {
  for (RowSink* sink : sinks_) sink->begin(width, height, layout);
  // The decoder checked the picture against the cap, so width times the pixel size fits.
  row_bytes_ = size_t{width} * bytes_per_pixel(layout);
  direct_ = row_bytes_ == 0 || height <= 2 * chunk_bytes_ / row_bytes_;
  if (direct_) return;
  chunk_rows_ = std::max<size_t>(1, chunk_bytes_ / row_bytes_);
  most_chunks_ = std::max<size_t>(2, CHUNKS * chunk_bytes_ / (chunk_rows_ * row_bytes_));
  next_seq_.assign(sinks_.size(), 0);
  try {
    for (size_t i = 0; i < sinks_.size(); ++i) workers_.emplace_back(&RowPipeline::work, this, i);
  } catch (const std::system_error&) {
    // No thread to be had: the same work, one row after another, once the threads
    // that did start have ended without a chunk.
    stop();
    abandon_ = false;
    direct_ = true;
  }
}

void RowPipeline::row(std::span<const uint8_t> pixels) { rows(pixels, 1); }

void RowPipeline::rows(std::span<const uint8_t> pixels, size_t count) {
  if (direct_) {
    for (RowSink* sink : sinks_) sink->rows(pixels, count);
    return;
  }
  assert(pixels.size() == row_bytes_ * count);
  const uint8_t* src = pixels.data();
  while (count > 0) {
    if (filling_.bytes.empty()) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return failure_ || !spare_.empty() || chunks_ < most_chunks_; });
      if (failure_) std::rethrow_exception(failure_);
      if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
      } else {
        ++chunks_;
        lock.unlock();
        filling_.bytes.resize(chunk_rows_ * row_bytes_);
      }
    }
    const size_t n = std::min(count, chunk_rows_ - filling_.rows);
    std::memcpy(filling_.bytes.data() + filling_.rows * row_bytes_, src, n * row_bytes_);
    src += n * row_bytes_;
    count -= n;
    filling_.rows += n;
    if (filling_.rows == chunk_rows_) {
      std::unique_lock lock(mutex_);
      send(lock);
    }
  }
}

// Queues the chunk being filled; the caller holds the lock.
void RowPipeline::send([[maybe_unused]] std::unique_lock<std::mutex>& lock) {
  assert(lock.owns_lock());
  if (failure_) std::rethrow_exception(failure_);
  filling_.pending = sinks_.size();
  full_.push_back(std::move(filling_));
  filling_ = Chunk{};
  changed_.notify_all();
}

void RowPipeline::finish() {
  if (direct_) return;
  {
    std::unique_lock lock(mutex_);
    if (filling_.rows > 0) send(lock);
    closing_ = true;
    changed_.notify_all();
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  if (failure_) std::rethrow_exception(failure_);
}

void RowPipeline::stop() {
  if (workers_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    abandon_ = true;
    changed_.notify_all();
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void RowPipeline::work(size_t sink) {
  for (;;) {
    Chunk* chunk = nullptr;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [&] { return next_seq_[sink] - first_seq_ < full_.size(); };
      // Another sink's failure ends the conversion: this one's rows are not wanted.
      changed_.wait(lock, [&] { return abandon_ || failure_ || closing_ || ready(); });
      if (abandon_ || failure_ || !ready()) return;
      // A deque keeps its elements in place as chunks are added at the back, and this
      // one leaves the front only once every sink, this one too, is done with it.
      chunk = &full_[next_seq_[sink] - first_seq_];
    }
    try {
      sinks_[sink]->rows({chunk->bytes.data(), chunk->rows * row_bytes_}, chunk->rows);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    std::lock_guard lock(mutex_);
    ++next_seq_[sink];
    if (--chunk->pending == 0) {
      assert(chunk == &full_.front());
      chunk->rows = 0;
      spare_.push_back(std::move(*chunk));
      full_.pop_front();
      ++first_seq_;
      changed_.notify_all();
    }
  }
}

}  // namespace icon_converter
