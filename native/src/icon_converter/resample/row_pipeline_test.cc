#include "resample/row_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "icon_converter/decode.h"
#include "platform/files.h"
#include "resample/resample_test_util.h"
#include "stream_load.h"
#include "test_util.h"

namespace icon_converter {
namespace {

// Keeps everything it is handed; throws std::bad_alloc at row `fail_at` if asked to.
struct RecordingSink : RowSink {
  uint32_t width = 0;
  uint32_t height = 0;
  Layout layout = Layout::RGBA8;
  std::vector<uint8_t> bytes;
  std::atomic<size_t> rows{0};
  size_t fail_at = SIZE_MAX;
  void begin(uint32_t w, uint32_t h, Layout l) override {
    width = w;
    height = h;
    layout = l;
  }
  void row(std::span<const uint8_t> pixels) override {
    if (rows == fail_at) throw std::bad_alloc();
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    ++rows;
  }
};

// Feeds `pixels` as a decoder would: row by row, or in runs of `run` rows.
void feed(RowPipeline& pipe, uint32_t width, uint32_t height, Layout layout, const std::vector<uint8_t>& pixels,
          uint32_t run = 1) {
  pipe.begin(width, height, layout);
  const size_t row_bytes = size_t{width} * bytes_per_pixel(layout);
  for (uint32_t y = 0; y < height; y += run) {
    const uint32_t n = std::min(run, height - y);
    if (n == 1) {
      pipe.row({pixels.data() + y * row_bytes, row_bytes});
    } else {
      pipe.rows({pixels.data() + y * row_bytes, n * row_bytes}, n);
    }
  }
}

// Whether rows go straight through or over to other threads, in chunks of one row
// or several with a short last one, handed over one by one or in runs that end inside
// chunks, every sink sees the same rows in the same order.
TEST(RowPipeline, HandsOverEveryRowInOrder) {
  struct Case {
    uint32_t width, height;
    Layout layout;
    size_t chunk_bytes;
    uint32_t run;
  };
  const Case cases[] = {
      {7, 3, Layout::RGBA8, RowPipeline::DEFAULT_CHUNK_BYTES, 1},  // a few chunks' worth: no thread
      {5, 0, Layout::L8, 1, 1},                                    // no rows
      {0, 9, Layout::L8, 1, 1},                                    // rows without pixels
      {13, 101, Layout::RGB8, 1, 1},                               // a row per chunk
      {3, 1000, Layout::LA16, 64, 1},                              // 8 rows per chunk, 1000 = 125 x 8
      {1, 4099, Layout::L8, 100, 1},                               // 100 rows per chunk, a short last one
      {9, 333, Layout::RGBA32F, 1000, 1},                          // 6 rows per chunk, a short last one
      {1, 4099, Layout::L8, 100, 37},                              // runs ending inside chunks
      {2, 5000, Layout::L8, 64, 500},                              // runs of several chunks
      {1, 300, Layout::L8, RowPipeline::DEFAULT_CHUNK_BYTES, 64},  // runs, no thread
  };
  for (const Case& c : cases) {
    for (const size_t sinks : {size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " chunk " +
                   std::to_string(c.chunk_bytes) + " run " + std::to_string(c.run) + " sinks " + std::to_string(sinks));
      const auto pixels = test_util::noise(size_t{c.width} * c.height * bytes_per_pixel(c.layout), c.height);
      std::vector<RecordingSink> each(sinks);
      std::vector<RowSink*> targets;
      for (RecordingSink& sink : each) targets.push_back(&sink);
      RowPipeline pipe(targets, c.chunk_bytes);
      feed(pipe, c.width, c.height, c.layout, pixels, c.run);
      pipe.finish();
      for (const RecordingSink& sink : each) {
        EXPECT_EQ(sink.width, c.width);
        EXPECT_EQ(sink.height, c.height);
        EXPECT_EQ(sink.layout, c.layout);
        EXPECT_EQ(sink.rows.load(), c.height);
        EXPECT_TRUE(sink.bytes == pixels);
      }
    }
  }
}

// Memory running out on a sink's thread stops the decoder: the failure comes out of
// row() or finish() on the decoder's side, nothing hangs, no row after the failing
// one reaches that sink, and a sink beside it stops too, without rows out of order.
TEST(RowPipeline, SinkFailureReachesTheDecoder) {
  for (const size_t sinks : {size_t{1}, size_t{2}}) {
    for (size_t fail_at : {size_t{0}, size_t{5}, size_t{299}}) {
      SCOPED_TRACE("sinks " + std::to_string(sinks) + " fail at " + std::to_string(fail_at));
      const uint32_t w = 4, h = 300;
      const auto pixels = test_util::noise(size_t{w} * h, 1);
      std::vector<RecordingSink> each(sinks);
      each.back().fail_at = fail_at;
      std::vector<RowSink*> targets;
      for (RecordingSink& sink : each) targets.push_back(&sink);
      RowPipeline pipe(targets, 8);  // two rows per chunk
      EXPECT_THROW(
          {
            feed(pipe, w, h, Layout::L8, pixels);
            pipe.finish();
          },
          std::bad_alloc);
      EXPECT_EQ(each.back().rows.load(), fail_at);
      for (const RecordingSink& sink : each) {
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), pixels.begin()));
      }
    }
  }
}

// A decoder that fails part way never calls finish(): the pipeline then drops what
// the sink has not taken yet, and ends its thread.
TEST(RowPipeline, AbandonedPipelineStopsCleanly) {
  const uint32_t w = 2, h = 10000;
  const auto pixels = test_util::noise(size_t{w} * h, 2);
  RecordingSink sink;
  {
    RowPipeline pipe(sink, 64);
    pipe.begin(w, h, Layout::L8);
    for (uint32_t y = 0; y < h / 2; ++y) pipe.row({pixels.data() + y * w, w});
  }
  EXPECT_LE(sink.rows.load(), h / 2);
  EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), pixels.begin()));
}

// A picture big enough to go over to the other thread converts to exactly what the
// resampler makes of the whole decoded picture.
TEST(RowPipeline, ResizedFromFileMatchesWholeDecode) {
  test_util::TempDir dir;
  const uint32_t w = 641, h = 519;  // 1.3 MB of RGBA: several chunks
  test_util::write_file(dir / "a.png", test_util::encode_png(w, h, 4, 8, test_util::noise(size_t{w} * h * 4, 4)));
  const TargetSize sizes[] = {{256, 256}, {48, 48}, {16, 16}};
  auto images = load_resized(platform::utf8_path(dir / "a.png"), Limits{}, sizes);
  ASSERT_TRUE(images) << images.error().message;
  auto whole = load_image(platform::utf8_path(dir / "a.png"), Limits{});
  ASSERT_TRUE(whole);
  ASSERT_EQ(images->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE((*images)[i].pixels == resample_reference(*whole, sizes[i].width, sizes[i].height).pixels) << i;
  }
}

}  // namespace
}  // namespace icon_converter
