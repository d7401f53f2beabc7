// The PNG encoder and the whole size-image pipeline, checked with independent
// decoders: zlib for the stream and the filter bytes, libpng for the pixels.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "icon_converter/png_encode.h"
#include "icon_converter/rgba8.h"
#include "resample/resample_test_util.h"

namespace icon_converter {
namespace {

using Bytes = std::vector<uint8_t>;

// A separate copy from the encoder's, so a wrong byte there fails here instead of matching itself.
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// One icon size as a conversion makes it: resampled, turned into 8-bit RGBA, encoded.
Result<std::vector<uint8_t>> make_size_png(const Image& src, uint32_t size) {
  // Resampling comes before the reduction to 8 bits, so 16-bit and float samples are filtered at
  // their own precision. SixteenBitSourceIsFilteredBeforeReduction depends on this order.
  return encode_png_rgba8(to_rgba8(resample_streamed(src, size, size)), size, size);
}

// PNG stores integers with the most significant byte first: 0, 0, 1, 44 is 300. The top bytes are
// widened to unsigned before the shift, since shifting a promoted int by 24 could run into its
// sign bit.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One chunk without its length and CRC, which parse_chunks() has already checked when it builds
// this.
struct Chunk {
  std::string type;
  Bytes data;
};

// Splits a PNG into chunks, checking the signature, the framing and every CRC.
std::optional<std::vector<Chunk>> parse_chunks(const Bytes& png) {
  if (png.size() < 8 || std::memcmp(png.data(), PNG_SIGNATURE, 8) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return std::nullopt;
  }
  std::vector<Chunk> chunks;
  size_t pos = 8;
  while (pos < png.size()) {
    // Twelve bytes is the frame of an empty chunk: length, type and CRC, four bytes each.
    if (png.size() - pos < 12) {
      ADD_FAILURE() << "truncated chunk at " << pos;
      return std::nullopt;
    }
    const uint32_t len = be32(&png[pos]);
    // The check above makes this subtraction non-negative. Comparing the remainder with `len`,
    // rather than adding to `len`, keeps a huge declared length from wrapping round and looking
    // small.
    if (png.size() - pos - 12 < len) {
      ADD_FAILURE() << "chunk length past the end at " << pos;
      return std::nullopt;
    }
    const uint8_t* type = &png[pos + 4];
    // The CRC covers the type and the data but not the length field, so it starts at the type and
    // runs over len + 4 bytes.
    const uLong crc = crc32(crc32(0, nullptr, 0), type, len + 4);
    if (crc != be32(type + 4 + len)) {
      ADD_FAILURE() << "bad CRC at " << pos;
      return std::nullopt;
    }
    chunks.push_back({std::string(type, type + 4), Bytes(type + 4, type + 4 + len)});
    pos += 12 + len;
  }
  return chunks;
}

std::optional<Bytes> inflate_zlib(const Bytes& stream, size_t expected_len) {
  Bytes out(expected_len + 1);  // one spare byte shows data beyond what is expected
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // One call has to end the stream, use up the input and produce exactly the expected length.
  // inflate also compares the Adler-32 at the end, so a wrong checksum shows up in `rc`.
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  const bool all_input_used = z.avail_in == 0;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || !all_input_used || produced != expected_len) {
    ADD_FAILURE() << "inflate rc " << rc << ", produced " << produced << " of " << expected_len;
    return std::nullopt;
  }
  out.resize(produced);
  return out;
}

struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes rgba;
};

std::optional<Decoded> decode_with_libpng(const Bytes& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    ADD_FAILURE() << "libpng: " << img.message;
    return std::nullopt;
  }
  // The format has to be set between the two libpng calls, because PNG_IMAGE_SIZE is worked out
  // from it. RGBA gives four 8-bit samples per pixel, and the row stride of 0 below packs the rows
  // without gaps, so the result compares directly with the encoder's input.
  img.format = PNG_FORMAT_RGBA;
  Decoded d;
  d.width = img.width;
  d.height = img.height;
  d.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << img.message;
    png_image_free(&img);
    return std::nullopt;
  }
  return d;
}

// Everything a conforming stream of ours must show; answers the inflated IDAT data.
std::optional<Bytes> check_stream(const Bytes& png, uint32_t w, uint32_t h) {
  const auto chunks = parse_chunks(png);
  if (!chunks) return std::nullopt;
  // EXPECT records a failure and carries on, so the return after it is what protects the indexing
  // below. The IHDR and IDAT length checks follow the same pattern.
  EXPECT_EQ(chunks->size(), 3u);
  if (chunks->size() != 3) return std::nullopt;
  const Chunk& ihdr = (*chunks)[0];
  const Chunk& idat = (*chunks)[1];
  EXPECT_EQ(ihdr.type, "IHDR");
  EXPECT_EQ(idat.type, "IDAT");
  EXPECT_EQ((*chunks)[2].type, "IEND");
  EXPECT_TRUE((*chunks)[2].data.empty());
  EXPECT_EQ(ihdr.data.size(), 13u);
  if (ihdr.data.size() != 13) return std::nullopt;
  EXPECT_EQ(be32(&ihdr.data[0]), w);
  EXPECT_EQ(be32(&ihdr.data[4]), h);
  EXPECT_EQ(ihdr.data[8], 8) << "bit depth";
  EXPECT_EQ(ihdr.data[9], 6) << "colour type RGBA";
  EXPECT_EQ(ihdr.data[10], 0) << "compression";
  EXPECT_EQ(ihdr.data[11], 0) << "filter method";
  EXPECT_EQ(ihdr.data[12], 0) << "interlace";
  EXPECT_GE(idat.data.size(), 2u);
  if (idat.data.size() < 2) return std::nullopt;
  // The fast and the stored form share these two header bytes, so the check holds whichever one
  // the encoder took.
  EXPECT_EQ(idat.data[0], 0x78);
  EXPECT_EQ(idat.data[1], 0x01);
  // A row is one filter byte and four bytes per pixel: 16 x 16 has to inflate to 16 * 65 = 1040
  // bytes.
  return inflate_zlib(idat.data, size_t{h} * (1 + size_t{w} * 4));
}

// The middle chunk of exactly three; a PNG of another shape gives an empty vector.
Bytes idat_of(const Bytes& png) {
  const auto chunks = parse_chunks(png);
  return chunks && chunks->size() == 3 ? (*chunks)[1].data : Bytes{};
}

// Picks the first byte of each row, which for w = 4 lies at 0, 17, 34 and so on. `data` must have
// the length that check_stream() enforces, or the index would pass its end.
std::vector<uint8_t> filter_bytes(const Bytes& data, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  for (size_t y = 0; y < h; ++y) out.push_back(data[y * (1 + size_t{w} * 4)]);
  return out;
}

// Kinds of test picture: smooth and flat content compresses, noise does not.
enum class Kind { Noise, Gradient, Blank, Disc };

// The same arguments give the same bytes, so a test can rebuild a picture instead of keeping it.
// Blank writes nothing and relies on the vector starting out as zeros.
Bytes make_rgba(uint32_t w, uint32_t h, Kind kind, uint32_t seed = 1) {
  Bytes px(size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(y * w + x) * 4];
      switch (kind) {
        case Kind::Noise:
          for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(rng());
          break;
        case Kind::Gradient:
          // Runs from 0 at the left edge to 255 at the right. A width of one pixel would divide by
          // zero, so the divisor becomes 1 there and the value is 0.
          p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
          p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
          p[2] = static_cast<uint8_t>((x + y) / 2);
          p[3] = 255;
          break;
        case Kind::Blank: break;
        case Kind::Disc: {
          const double dx = (double(x) + 0.5) / w - 0.5;
          const double dy = (double(y) + 0.5) / h - 0.5;
          // 0.16 is 0.4 squared: the shape reaches 40% of the width and of the height from the
          // centre, leaving a transparent border. Green changes with the row, so the inside is not
          // one flat colour.
          const bool inside = dx * dx + dy * dy < 0.16;
          p[0] = inside ? 30 : 0;
          p[1] = inside ? static_cast<uint8_t>(100 + y % 50) : 0;
          p[2] = inside ? 220 : 0;
          p[3] = inside ? 255 : 0;
          break;
        }
      }
    }
  }
  return px;
}

// Expected length of the stored form, computed apart from the coder: 6 bytes of header and
// checksum plus 5 per block. 65535 bytes give 65535 + 6 + 5 = 65546; one byte more opens a second
// block and gives 65536 + 6 + 10 = 65552.
size_t stored_len(size_t n) { return n + 6 + 5 * (n == 0 ? 1 : (n + 65534) / 65535); }

TEST(PngEncode, IndependentDecodersReadBackEveryPixel) {
  // One-row and one-column pictures leave the filters without a neighbour above or to the left,
  // and 1 x 1 has neither.
  const struct {
    uint32_t w, h;
    Kind kind;
  } cases[] = {
      {1, 1, Kind::Gradient}, {16, 16, Kind::Gradient}, {256, 256, Kind::Disc}, {256, 256, Kind::Noise},
      {3, 5, Kind::Noise},    {300, 1, Kind::Gradient}, {1, 300, Kind::Gradient}, {48, 48, Kind::Blank},
      {5461, 3, Kind::Blank}, {5461, 3, Kind::Noise},   {128, 128, Kind::Disc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " kind " + std::to_string(int(c.kind)));
    const Bytes rgba = make_rgba(c.w, c.h, c.kind);
    const auto png = encode_png_rgba8(rgba, c.w, c.h);
    ASSERT_TRUE(png) << png.error().message;
    const auto data = check_stream(*png, c.w, c.h);
    ASSERT_TRUE(data);
    // Type 0 has to be allowed as well, since the stored form carries its rows unfiltered.
    for (const uint8_t f : filter_bytes(*data, c.w, c.h)) ASSERT_LE(f, 4);
    const auto decoded = decode_with_libpng(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.w);
    EXPECT_EQ(decoded->height, c.h);
    EXPECT_EQ(decoded->rgba, rgba);
  }
}

// Each case is a 4-pixel-wide picture whose pixels have equal R, G, B and A; row 1
// is chosen so that the scores of row 1 under Sub, Up, Average and Paeth (listed)
// single out one filter or tie two of them. Rows 2 and on repeat row 1 so the fast
// stream beats the stored form and the filters show.
TEST(PngEncode, AdaptiveFilterPicksLowestScoreAndLaterOnTies) {
  // The wanted values are PNG filter types: 1 Sub, 2 Up, 3 Average, 4 Paeth. In the "Sub 400
  // alone" case row 0 still goes to Up: 200 counts as -56, so Up scores 2 * 56 * 4 = 448 against 3
  // * 56 * 4 = 672 for Sub and Paeth. In row 1 Sub leaves only the first pixel, 100 * 4 = 400.
  const struct {
    const char* name;
    uint8_t row0[4], row1[4];
    uint8_t want0, want1;
  } cases[] = {
      // Row 0 sees a zero row above: Sub and Paeth coincide there, so Paeth wins the tie.
      {"flat: Sub 40 = Paeth 40 on row 0; Up 0 = Paeth 0 on row 1", {10, 10, 10, 10}, {10, 10, 10, 10}, 4, 4},
      {"Sub 400 alone", {0, 200, 0, 200}, {100, 100, 100, 100}, 2, 1},
      {"Up 1448 alone", {0, 50, 200, 200}, {100, 200, 100, 0}, 4, 2},
      {"Average 0 alone", {100, 100, 100, 100}, {50, 75, 87, 93}, 4, 3},
      {"Paeth 648 alone", {100, 50, 50, 200}, {100, 0, 200, 0}, 3, 4},
      {"Sub 624 = Up 624", {200, 50, 200, 100}, {0, 50, 200, 200}, 3, 2},
      {"Up 824 = Average 824", {200, 0, 100, 50}, {100, 200, 50, 50}, 2, 3},
      {"Sub 800 = Average 800", {200, 100, 200, 200}, {50, 100, 50, 100}, 4, 3},
  };
  constexpr uint32_t w = 4;
  constexpr uint32_t h = 64;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rgba;
    for (uint32_t y = 0; y < h; ++y) {
      // Each listed value fills the four channels of its pixel, so it counts four times in a
      // score.
      for (uint32_t x = 0; x < w; ++x) rgba.insert(rgba.end(), 4, y == 0 ? c.row0[x] : c.row1[x]);
    }
    const auto png = encode_png_rgba8(rgba, w, h);
    ASSERT_TRUE(png);
    const auto data = check_stream(*png, w, h);
    ASSERT_TRUE(data);
    const auto filters = filter_bytes(*data, w, h);
    EXPECT_EQ(filters[0], c.want0);
    EXPECT_EQ(filters[1], c.want1);
    const auto decoded = decode_with_libpng(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rgba, rgba);
  }
}

// Filtered noise does not shrink: the data goes out in stored blocks, unfiltered.
TEST(PngEncode, NoiseFallsBackToStoredRowsWithFilterNone) {
  const struct {
    uint32_t w, h;
  } cases[] = {{256, 256}, {64, 64}, {16, 16}, {5461, 3}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes rgba = make_rgba(c.w, c.h, Kind::Noise, c.w);
    const auto png = encode_png_rgba8(rgba, c.w, c.h);
    ASSERT_TRUE(png);
    const auto data = check_stream(*png, c.w, c.h);
    ASSERT_TRUE(data);
    const size_t n = data->size();
    const Bytes idat = idat_of(*png);
    // `n` includes the filter bytes: 16 x 16 has 1040 bytes of rows and a stored form of 1051.
    EXPECT_EQ(idat.size(), stored_len(n));
    // The final-block flag in bit 0 is masked out because it is clear when more blocks follow: the
    // 262400 bytes of 256 x 256 take five.
    EXPECT_EQ(idat[2] & 6, 0) << "block type stored";
    for (size_t y = 0; y < c.h; ++y) {
      const size_t row = size_t{c.w} * 4;
      // The encoder reuses the buffer that held the filtered rows, so this also shows that both
      // the filter type and the pixels were rewritten before storing.
      ASSERT_EQ((*data)[y * (row + 1)], 0) << "row " << y;
      ASSERT_EQ(0, std::memcmp(&(*data)[y * (row + 1) + 1], &rgba[y * row], row)) << "row " << y;
    }
  }
}

// 5461 x 3 gives exactly 65535 bytes of filtered data, where the length formula
// ((n - 1) div 65535) * 65540 + (n mod 65535) + 11 would claim 11 bytes for the
// stored form and force every such image into it; the true stored length is 65546.
TEST(PngEncode, FilteredDataOfExactlyOneFullStoredBlock) {
  const Bytes blank = make_rgba(5461, 3, Kind::Blank);
  const auto small = encode_png_rgba8(blank, 5461, 3);
  ASSERT_TRUE(small);
  const Bytes idat = idat_of(*small);
  // In a blank row the four filters tie at 0, so it is a filter byte 4 and 21844 zeros, about 85
  // copies of up to 258 bytes. Three such rows and the code description stay well under this
  // bound.
  EXPECT_LT(idat.size(), 400u) << "a blank image keeps the fast stream";
  EXPECT_EQ(idat[2] & 7, 5) << "final block, dynamic Huffman";

  const auto noisy = encode_png_rgba8(make_rgba(5461, 3, Kind::Noise), 5461, 3);
  ASSERT_TRUE(noisy);
  EXPECT_EQ(idat_of(*noisy).size(), 65546u);
}

TEST(PngEncode, CompressibleImageUsesTheFastDynamicBlock) {
  for (const uint32_t size : {256u, 128u, 64u, 48u, 32u, 16u}) {
    SCOPED_TRACE(size);
    const auto png = encode_png_rgba8(make_rgba(size, size, Kind::Disc), size, size);
    ASSERT_TRUE(png);
    const Bytes idat = idat_of(*png);
    ASSERT_GT(idat.size(), 2u);
    EXPECT_EQ(idat[2] & 7, 5) << "final block, dynamic Huffman";
    // Strictly less: the encoder also keeps a fast stream that is exactly as long as the stored
    // form, and this picture has to show a real gain.
    EXPECT_LT(idat.size(), stored_len(size_t{size} * (1 + 4 * size_t{size})));
  }
}

TEST(PngEncode, RejectsBrokenPreconditions) {
  // The too-wide case can pass an empty buffer because the encoder refuses the dimensions before
  // it compares the buffer length; a matching buffer would take 8 GiB.
  const struct {
    const char* name;
    size_t bytes;
    uint32_t w, h;
  } cases[] = {
      {"zero width", 0, 0, 4},
      {"zero height", 0, 4, 0},
      {"buffer one byte short", 4 * 4 * 4 - 1, 4, 4},
      {"buffer one byte long", 4 * 4 * 4 + 1, 4, 4},
      {"width past the PNG limit", 0, 0x80000000u, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes buf(c.bytes, 7);
    const auto r = encode_png_rgba8(buf, c.w, c.h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Encode);
    EXPECT_FALSE(r.error().message.empty());
  }
}

// ---------------------------------------------------------------------------------
// The whole size image: resample, convert, encode, read back with libpng.

Image make_source(uint32_t w, uint32_t h, Layout layout, uint32_t seed) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  // row_bytes() reads width and layout, so both have to be set before this line.
  img.pixels.resize(img.row_bytes() * h);
  std::mt19937 rng(seed);
  const unsigned ch = channel_count(layout);
  // Smooth content with some noise, so the streams take the fast form.
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      for (unsigned c = 0; c < ch; ++c) {
        // The value stays between 0.1 and 0.9375, so the casts below cannot overflow. The factor c
        // + 1 gives each channel its own wave, which makes swapped channels visible.
        const double v = 0.5 + 0.4 * std::sin(double(x) * 0.05 * (c + 1) + double(y) * 0.03) + double(rng() % 16) / 400.0;
        // An index in samples, not bytes; the wider cases scale it by 2 or 4. They copy through
        // memcpy because the pixels live in a byte vector.
        const size_t i = (y * w + x) * ch + c;
        switch (bytes_per_channel(layout)) {
          case 1: img.pixels[i] = static_cast<uint8_t>(v * 255); break;
          case 2: {
            const auto s = static_cast<uint16_t>(v * 65535);
            std::memcpy(&img.pixels[2 * i], &s, 2);
            break;
          }
          default: {
            const auto f = static_cast<float>(v);
            std::memcpy(&img.pixels[4 * i], &f, 4);
          }
        }
      }
    }
  }
  return img;
}

TEST(SizePng, EveryLayoutAndIconSizeDecodesToTheReferencePixels) {
  uint32_t seed = 3;
  for (const Layout layout : ALL_LAYOUTS) {
    // 200 x 100 covers both directions: 256 enlarges both sides, 128 shrinks the width but
    // enlarges the height, and 64 and below shrink both.
    const Image src = make_source(200, 100, layout, seed++);
    for (const uint32_t size : {256u, 128u, 64u, 48u, 32u, 16u}) {
      SCOPED_TRACE("layout " + std::to_string(int(layout)) + " size " + std::to_string(size));
      const auto png = make_size_png(src, size);
      ASSERT_TRUE(png) << png.error().message;
      ASSERT_TRUE(check_stream(*png, size, size));
      const auto decoded = decode_with_libpng(*png);
      ASSERT_TRUE(decoded);
      // Exact equality, with no tolerance: the resampler has to match the reference bit for bit,
      // and PNG is lossless.
      EXPECT_EQ(decoded->rgba, to_rgba8(resample_reference(src, size, size)));
    }
  }
}

TEST(SizePng, SourceOfIconSizeIsCopiedThroughTheConversion) {
  // The source already has the target size, so the pixels must equal a plain conversion with no
  // filtering. Its 16-bit samples still leave the reduction to 8 bits to be done.
  const Image src = make_source(256, 256, Layout::RGBA16, 11);
  const auto png = make_size_png(src, 256);
  ASSERT_TRUE(png);
  const auto decoded = decode_with_libpng(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, to_rgba8(src));
}

TEST(SizePng, GreyGivesEqualRgbAndNoAlphaGivesOpaque) {
  const struct {
    Layout layout;
    bool grey, opaque;
  } cases[] = {
      {Layout::L8, true, true},      {Layout::LA8, true, false},  {Layout::L16, true, true},
      {Layout::LA16, true, false},   {Layout::RGB8, false, true}, {Layout::RGB16, false, true},
      {Layout::RGB32F, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.layout));
    const auto png = make_size_png(make_source(37, 53, c.layout, 5), 32);
    ASSERT_TRUE(png);
    const auto d = decode_with_libpng(*png);
    ASSERT_TRUE(d);
    bool some_alpha_below_255 = false;
    for (size_t p = 0; p < d->rgba.size(); p += 4) {
      if (c.grey) {
        ASSERT_EQ(d->rgba[p], d->rgba[p + 1]) << p / 4;
        ASSERT_EQ(d->rgba[p], d->rgba[p + 2]) << p / 4;
      }
      if (c.opaque) {
        ASSERT_EQ(d->rgba[p + 3], 255) << p / 4;
      }
      some_alpha_below_255 |= d->rgba[p + 3] != 255;
    }
    // Without this, a conversion that forced alpha to 255 would pass the grey-with-alpha cases.
    // make_source() keeps alpha at or below 0.9375 of full scale, so lower values have to appear.
    if (!c.opaque) {
      EXPECT_TRUE(some_alpha_below_255);
    }
  }
}

// 129 and 0 (high bytes both 0) averaged at 16 bits give 64.5, which rounds to 65
// and reduces to 0; reduced first they would be 1 and 0, averaging to 1.
TEST(SizePng, SixteenBitSourceIsFilteredBeforeReduction) {
  Image src;
  src.width = 2;
  src.height = 1;
  src.layout = Layout::L16;
  const uint16_t samples[2] = {129, 0};
  src.pixels.resize(4);
  std::memcpy(src.pixels.data(), samples, 4);
  const auto png = make_size_png(src, 1);
  ASSERT_TRUE(png);
  const auto d = decode_with_libpng(*png);
  ASSERT_TRUE(d);
  // 65 * 255 / 65535 is about 0.25 and rounds to 0. Grey fills R, G and B, and a layout without
  // alpha gives 255.
  EXPECT_EQ(d->rgba, (Bytes{0, 0, 0, 255}));
}

TEST(SizePng, SinglePixelSourceFillsEverySize) {
  Image src;
  src.width = 1;
  src.height = 1;
  src.layout = Layout::RGBA8;
  src.pixels = {12, 200, 99, 180};
  for (const uint32_t size : {256u, 128u, 64u, 48u, 32u, 16u}) {
    SCOPED_TRACE(size);
    const auto png = make_size_png(src, size);
    ASSERT_TRUE(png);
    const auto d = decode_with_libpng(*png);
    ASSERT_TRUE(d);
    // With a single source pixel, its weight has to come out as 1 for each output pixel. Counting
    // the area outside the picture as zeros would darken the result and fail here.
    for (size_t p = 0; p < d->rgba.size(); p += 4) ASSERT_EQ(0, std::memcmp(&d->rgba[p], src.pixels.data(), 4)) << p;
  }
}

}  // namespace
}  // namespace icon_converter
