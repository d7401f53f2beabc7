/*
 * Passes rows to a sink, straight through for small pictures and over a second thread for larger
 * ones. There row() copies rows into filling_, send() queues full chunks in full_, and work()
 * feeds them to the sink in queue order and hands the buffers back through spare_. One mutex
 * guards the queues and flags. begin() must come first, then the rows, then finish().
 */
#include "row_pipeline.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <system_error>
#include <utility>

namespace icon_converter {

RowPipeline::RowPipeline(RowSink& sink, size_t chunk_bytes) : sink_(sink), chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {}

RowPipeline::~RowPipeline() { stop(); }

void RowPipeline::begin(uint32_t width, uint32_t height, Layout layout) {
  sink_.begin(width, height, layout);
  // The decoder checked the picture against the cap, so width times the pixel size fits.
  row_bytes_ = size_t{width} * bytes_per_pixel(layout);
  // With 256 KiB chunks and 4096-byte rows, 524288 / 4096 = 128: up to 128 rows go direct, and
  // taller pictures travel in chunks of 64 rows.
  direct_ = row_bytes_ == 0 || height <= 2 * chunk_bytes_ / row_bytes_;
  if (direct_) return;
  chunk_rows_ = std::max<size_t>(1, chunk_bytes_ / row_bytes_);
  most_chunks_ = row_bytes_ >= chunk_bytes_ ? 2 : CHUNKS;
  try {
    worker_ = std::thread(&RowPipeline::work, this);
  } catch (const std::system_error&) {
    direct_ = true;  // no thread to be had: the same work, one row after another
  }
}

void RowPipeline::row(std::span<const uint8_t> pixels) {
  if (direct_) {
    sink_.row(pixels);
    return;
  }
  assert(pixels.size() == row_bytes_);
  if (filling_.bytes.empty()) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || !spare_.empty() || chunks_ < most_chunks_; });
    if (failure_) std::rethrow_exception(failure_);
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      ++chunks_;
      // The chunk is already counted, so allocating and zeroing it need not hold up the worker.
      lock.unlock();
      filling_.bytes.resize(chunk_rows_ * row_bytes_);
    }
  }
  std::memcpy(filling_.bytes.data() + filling_.rows * row_bytes_, pixels.data(), row_bytes_);
  if (++filling_.rows == chunk_rows_) {
    std::unique_lock lock(mutex_);
    send(lock);
  }
}

// Queues the chunk being filled; the caller holds the lock.
void RowPipeline::send([[maybe_unused]] std::unique_lock<std::mutex>& lock) {
  assert(lock.owns_lock());
  if (failure_) std::rethrow_exception(failure_);
  full_.push_back(std::move(filling_));
  // Moving a Chunk only copies its row count, so it is reset here; the empty bytes make row()
  // fetch another chunk.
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
  worker_.join();
  // After join() the worker can no longer write failure_, so no lock is needed.
  if (failure_) std::rethrow_exception(failure_);
}

void RowPipeline::stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    abandon_ = true;
    changed_.notify_all();
  }
  worker_.join();
}

void RowPipeline::work() {
  for (;;) {
    Chunk chunk;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return abandon_ || closing_ || !full_.empty(); });
      // With closing_ set the queue is still drained first; abandon_ leaves it unread.
      if (abandon_ || full_.empty()) return;
      chunk = std::move(full_.front());
      full_.pop_front();
    }
    try {
      for (size_t r = 0; r < chunk.rows; ++r) sink_.row({chunk.bytes.data() + r * row_bytes_, row_bytes_});
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    // bytes keeps its size, so row() can refill the chunk without resizing it.
    chunk.rows = 0;
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(chunk));
    changed_.notify_all();
  }
}

}  // namespace icon_converter
