#pragma once

// Decoding and resampling side by side. A decoder spends about as long on a row as
// the resampler does, and each waits for the other when both run on one thread; here
// the rows go in chunks to a second thread that feeds them to the sink in the same
// order, so the conversion takes about as long as the slower of the two. Several
// sinks each get every row, each on a thread of its own.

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
  // CHUNKS chunks' worth of bytes exist at once, in two chunks at least (so that the
  // widest rows cost two rows of memory): the decoder waits when the sink falls behind.
  // Four megabytes let it decode on through a sink's burst of work (a long line's
  // weight tables and sums, or a band's weight lists, some tens of milliseconds at its
  // first rows) instead of leaving a core idle.
  explicit RowPipeline(RowSink& sink, size_t chunk_bytes = DEFAULT_CHUNK_BYTES);
  explicit RowPipeline(std::vector<RowSink*> sinks, size_t chunk_bytes = DEFAULT_CHUNK_BYTES);
  ~RowPipeline() override;
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // The sinks' begin() runs here, on the caller's thread. A picture that fits in a
  // few chunks goes to the sinks directly: a thread would cost more than it saves.
  void begin(uint32_t width, uint32_t height, Layout layout) override;
  // Throws whatever a sink threw on its thread (std::bad_alloc when memory runs
  // out), so the decoder stops at the next row instead of decoding into nothing.
  void row(std::span<const uint8_t> pixels) override;
  void rows(std::span<const uint8_t> pixels, size_t count) override;
  // Hands over the rows still held and returns once every sink has taken every row;
  // rethrows what a sink threw. Without it (a decoder that failed) the destructor
  // drops the rows not yet taken.
  void finish();

  static constexpr size_t DEFAULT_CHUNK_BYTES = size_t{256} << 10;
  static constexpr size_t CHUNKS = 16;

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t rows = 0;
    size_t pending = 0;  // sinks that have yet to take it
  };
  void work(size_t sink);
  void send(std::unique_lock<std::mutex>& lock);
  void stop();

  std::vector<RowSink*> sinks_;
  size_t chunk_bytes_;
  size_t row_bytes_ = 0;
  size_t chunk_rows_ = 0;
  size_t most_chunks_ = CHUNKS;
  bool direct_ = true;

  Chunk filling_;  // the decoder's, outside the lock
  std::mutex mutex_;
  std::condition_variable changed_;
  // Chunks some sink has yet to take, in row order; each sink goes through them in
  // turn, so the first is always the first to be done with.
  std::deque<Chunk> full_;
  uint64_t first_seq_ = 0;           // the number of full_.front() in the order of chunks
  std::vector<uint64_t> next_seq_;   // per sink, the chunk it takes next
  std::vector<Chunk> spare_;         // emptied by every sink
  size_t chunks_ = 0;                // chunks made so far, at most CHUNKS
  bool closing_ = false;             // no more rows will come
  bool abandon_ = false;             // drop what is left
  std::exception_ptr failure_;       // what a sink threw
  std::vector<std::thread> workers_;
};

}  // namespace icon_converter
