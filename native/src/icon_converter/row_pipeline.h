#pragma once

// Decoding and resampling side by side. A decoder spends about as long on a row as
// the resampler does, and each waits for the other when both run on one thread; here
// the rows go in chunks to a second thread that feeds them to the sink in the same
// order, so the conversion takes about as long as the slower of the two.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "icon_converter/image.h"
#include "row_sink.h"

namespace icon_converter {

class RowPipeline final : public RowSink {
 public:
  // Rows go over in chunks of about chunk_bytes (one row at least), and at most
  // CHUNKS chunks exist at once (two when a row alone fills a chunk, so that the
  // widest rows cost two rows of memory): the decoder waits when the sink falls behind.
  explicit RowPipeline(RowSink& sink, size_t chunk_bytes = DEFAULT_CHUNK_BYTES);
  ~RowPipeline() override;
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // The sink's begin() runs here, on the caller's thread. A picture that fits in a
  // few chunks goes to the sink directly: a thread would cost more than it saves.
  void begin(uint32_t width, uint32_t height, Layout layout) override;
  // Throws whatever the sink threw on its thread (std::bad_alloc when memory runs
  // out), so the decoder stops at the next row instead of decoding into nothing.
  void row(std::span<const uint8_t> pixels) override;
  // Hands over the rows still held and returns once the sink has taken every row;
  // rethrows what the sink threw. Without it (a decoder that failed) the destructor
  // drops the rows not yet taken.
  void finish();

  static constexpr size_t DEFAULT_CHUNK_BYTES = size_t{256} << 10;
  static constexpr size_t CHUNKS = 4;

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t rows = 0;
  };
  void work();
  void send(std::unique_lock<std::mutex>& lock);
  void stop();

  RowSink& sink_;
  size_t chunk_bytes_;
  size_t row_bytes_ = 0;
  size_t chunk_rows_ = 0;
  size_t most_chunks_ = CHUNKS;
  bool direct_ = true;

  Chunk filling_;  // the decoder's, outside the lock
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> full_;           // waiting for the sink, in row order
  std::vector<Chunk> spare_;         // emptied by the sink
  size_t chunks_ = 0;                // chunks made so far, at most CHUNKS
  bool closing_ = false;             // no more rows will come
  bool abandon_ = false;             // drop what is left
  std::exception_ptr failure_;       // what the sink threw
  std::thread worker_;
};

}  // namespace icon_converter
