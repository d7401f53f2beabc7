#include "stream_load.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/row_decoders.h"
#include "icon_converter/convert.h"
#include "icon_converter/decode.h"
#include "icon_converter/png_encode.h"
#include "resample/resample_test_util.h"
#include "icon_converter/rgba8.h"
#include "platform/files.h"
#include "test_util.h"

namespace icon_converter {
namespace {

namespace fs = std::filesystem;

// The engine takes and answers paths as UTF-8 text.
std::string u8(const fs::path& p) { return platform::utf8_path(p); }

Result<Image> streamed(const fs::path& path) {
  decode::ImageSink sink;
  if (auto s = stream_image(u8(path), Limits{}, sink); !s) return s.error();
  return sink.take();
}

// Both loaders must end the same way: the same pixels, or the same whole text.
void expect_same_outcome(const fs::path& path) {
  SCOPED_TRACE(path.string());
  auto whole = load_image(u8(path), Limits{});
  auto rows = streamed(path);
  ASSERT_EQ(whole.has_value(), rows.has_value()) << (whole ? rows.error().message : whole.error().message);
  if (whole) {
    EXPECT_EQ(rows->width, whole->width);
    EXPECT_EQ(rows->height, whole->height);
    EXPECT_EQ(rows->layout, whole->layout);
    EXPECT_TRUE(rows->pixels == whole->pixels);
  } else {
    EXPECT_EQ(rows.error().message, whole.error().message);
    EXPECT_EQ(rows.error().kind, whole.error().kind);
  }
}

// Every PNG and JPEG of the corpus, whole and cut short at several points: reading
// row by row from the file gives what decoding the file from memory gives.
TEST(StreamImage, MatchesWholeDecodeOnCorpusAndTruncations) {
  test_util::TempDir dir;
  size_t files = 0;
  for (const char* folder : {"png", "jpeg"}) {
    for (const auto& entry : fs::directory_iterator(test_util::data_path(std::string("corpus/") + folder))) {
      if (!entry.is_regular_file()) continue;
      ++files;
      expect_same_outcome(entry.path());
      const auto bytes = test_util::read_file(entry.path());
      if (bytes.empty()) continue;
      for (size_t keep : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 1, size_t{0}}) {
        const fs::path cut = dir / ("cut_" + std::to_string(keep) + "_" + entry.path().filename().string());
        test_util::write_file(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(keep)));
        expect_same_outcome(cut);
      }
    }
  }
  EXPECT_GT(files, 20u);
}

// Adam7 rows arrive pass by pass, so an interlaced file is decoded whole first; the
// rows handed on are still the picture's, top to bottom.
TEST(StreamImage, InterlacedPngMatchesWholeDecode) {
  test_util::TempDir dir;
  const uint32_t w = 37, h = 23;
  const auto pixels = test_util::noise(size_t{w} * h * 4, 5);
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + size_t{y} * w * 4);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);

  const fs::path path = dir / "adam7.png";
  test_util::write_file(path, file);
  auto got = streamed(path);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->pixels, pixels);
  expect_same_outcome(path);
}

// A name that cannot be read as a file fails with the system's text, as before.
TEST(StreamImage, UnreadableInputGivesSystemText) {
  test_util::TempDir dir;
  fs::create_directory(dir / "folder.png");
  fs::create_directory(dir / "folder.jpg");
  for (const char* name : {"folder.png", "folder.jpg", "missing.png", "missing.jpg", "noext", "x.avif"}) {
    expect_same_outcome(dir / name);
  }
  auto r = streamed(dir / "folder.png");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos) << r.error().message;
}

// A picture with no width but billions of rows is handed over without a call per row,
// and converts to blank sizes at once instead of counting through its empty rows.
TEST(StreamImage, PictureWithoutPixelsHandsOverNoRows) {
  struct CountingSink : RowSink {
    uint64_t rows = 0;
    uint32_t height = 0;
    void begin(uint32_t, uint32_t h, Layout) override { height = h; }
    void row(std::span<const uint8_t>) override { ++rows; }
  } sink;
  test_util::TempDir dir;
  // Farbfeld: magic, width 0, height 2,751,469,056, then stray bytes.
  const std::vector<uint8_t> file = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd', 0, 0, 0, 0, 0xa4, 0, 0x1a, 0, 0xfe, 0x44};
  test_util::write_file(dir / "empty.ff", file);
  auto s = stream_image(u8(dir / "empty.ff"), Limits{}, sink);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(sink.height, 0xa4001a00u);
  EXPECT_EQ(sink.rows, 0u);

  const TargetSize sizes[] = {{16, 16}, {256, 256}};
  auto images = load_resized(u8(dir / "empty.ff"), Limits{}, sizes);
  ASSERT_TRUE(images) << images.error().message;
  ASSERT_EQ(images->size(), 2u);
  for (const Image& img : *images) {
    EXPECT_EQ(img.pixels.size(), size_t{img.width} * img.height * bytes_per_pixel(img.layout));
    EXPECT_TRUE(std::all_of(img.pixels.begin(), img.pixels.end(), [](uint8_t b) { return b == 0; }));
  }
}

// The icon written from a streamed decode holds exactly the streams of the plain
// path: whole decode, reference resampler, RGBA8, encoder.
TEST(StreamImage, ConversionMatchesReferencePipeline) {
  test_util::TempDir dir;
  const uint32_t w = 301, h = 211;
  const auto rgb = test_util::noise(size_t{w} * h * 3, 9);
  test_util::write_file(dir / "a.png", test_util::encode_png(w, h, 3, 8, rgb));
  test_util::write_file(dir / "b.jpg", test_util::encode_jpeg(w, h, rgb));
  std::vector<uint8_t> deep(size_t{w} * h * 8);
  const auto n16 = test_util::noise(deep.size(), 3);
  deep.assign(n16.begin(), n16.end());
  test_util::write_file(dir / "c.png", test_util::encode_png(w, h, 4, 16, deep));
  for (const char* name : {"a.png", "b.jpg", "c.png"}) {
    SCOPED_TRACE(name);
    auto icon = convert_to_ico(u8(dir / name));
    ASSERT_TRUE(icon) << icon.error().message;
    const auto written = test_util::read_file(platform::path_from_utf8(*icon));

    auto src = load_image(u8(dir / name), Limits{});
    ASSERT_TRUE(src);
    std::vector<uint8_t> streams;
    for (uint32_t size : ICON_SIZES) {
      auto png = encode_png_rgba8(to_rgba8(resample_reference(*src, size, size)), size, size);
      ASSERT_TRUE(png);
      streams.insert(streams.end(), png->begin(), png->end());
    }
    ASSERT_EQ(written.size(), 102 + streams.size());
    EXPECT_TRUE(std::equal(streams.begin(), streams.end(), written.begin() + 102));
  }
}

}  // namespace
}  // namespace icon_converter
