// The batched reader against libspng's own row decoding: the same rows for every
// kind of pixel, and the same failure for every kind of damage.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode/png.h"
#include "decode/png_batched.h"
#include "platform/files.h"
#include "test_util.h"

using namespace icon_converter;
using decode::PngRowPath;

namespace {

using Byteses = std::vector<uint8_t>;

void set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Byteses chunk(const char* type, const Byteses& data) {
  Byteses out(12 + data.size());
  set32(out.data(), static_cast<uint32_t>(data.size()));
  std::memcpy(out.data() + 4, type, 4);
  if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
  // The CRC covers the type and the data but not the length, so it starts at byte 4 and runs for
  // four bytes more than the data.
  set32(out.data() + 8 + data.size(), static_cast<uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(data.size() + 4))));
  return out;
}

Byteses deflated(const Byteses& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Byteses out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// The predictor is whichever of left, above and upper left lies nearest to a + b - c, with ties
// going to a, then b. For a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is returned.
uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// What a PNG's picture is made of before it is written.
struct Picture {
  uint32_t width = 0, height = 0;
  uint8_t colour = 0, depth = 8;
  unsigned channels = 1;
  Byteses plte;                // PLTE data, for indexed colour
  Byteses trns;                // tRNS data, if any
  std::vector<Byteses> rows;   // unfiltered, as stored
};

// Rows of random samples in which the tRNS colour turns up often, filtered with all
// five filters in turn.
Picture make_picture(uint32_t width, uint32_t height, uint8_t colour, uint8_t depth, bool trns, uint32_t seed) {
  Picture p;
  p.width = width, p.height = height, p.colour = colour, p.depth = depth;
  p.channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  std::mt19937 twister(seed);
  auto rng = [&] { return static_cast<unsigned>(twister()); };
  const unsigned max_sample = (1u << depth) - 1;
  // Stays zero when there is no tRNS colour and for indexed pictures, where the keyed pixels then
  // simply become zeros or index 0.
  std::vector<unsigned> key(p.channels, 0);  // the transparent colour's samples
  if (colour == 3) {
    // Fewer entries than indices, so that indices past the palette occur too.
    const unsigned entries = std::max(1u, (max_sample + 1) * 3 / 4);
    for (unsigned i = 0; i < entries * 3; ++i) p.plte.push_back(static_cast<uint8_t>(rng()));
    if (trns) {
      for (unsigned i = 0; i < std::max(1u, entries / 2); ++i) p.trns.push_back(static_cast<uint8_t>(rng()));
    }
  } else if (trns) {
    for (unsigned c = 0; c < p.channels; ++c) {
      key[c] = rng() & max_sample;
      // tRNS holds two bytes per sample, high byte first, whatever the depth, so below 16 bits the
      // first byte is zero.
      p.trns.push_back(static_cast<uint8_t>(key[c] >> 8));
      p.trns.push_back(static_cast<uint8_t>(key[c]));
    }
  }
  const size_t bits = size_t{p.channels} * depth;
  const size_t row_bytes = (width * bits + 7) / 8;
  for (uint32_t y = 0; y < height; ++y) {
    Byteses row(row_bytes, 0);
    for (uint32_t x = 0; x < width; ++x) {
      // Drawn once per pixel rather than per sample, because a pixel counts as transparent only
      // when all its channels match the key.
      const bool keyed = rng() % 4 == 0;
      for (unsigned c = 0; c < p.channels; ++c) {
        const unsigned v = keyed ? key[c] : rng() & max_sample;
        const size_t bit = (x * p.channels + c) * depth;
        if (depth == 16) {
          row[bit / 8] = static_cast<uint8_t>(v >> 8), row[bit / 8 + 1] = static_cast<uint8_t>(v);
        } else {
          // Samples below 8 bits are packed from the high end of the byte: at depth 2 the second
          // one has bit 2 and is shifted by 8 - 2 - 2 = 4. OR-ing works because the row starts out
          // zeroed, which also leaves the padding bits zero.
          row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - depth - bit % 8));
        }
      }
    }
    p.rows.push_back(std::move(row));
  }
  return p;
}

// The image data: each row with its filter byte, the filter changing from row to row
// (a negative `bad_filter_row` leaves every row a valid filter).
Byteses filtered(const Picture& p, long bad_filter_row = -1) {
  // Distance in bytes to the pixel on the left as the filters see it; pixels smaller than a byte
  // use 1, since the division alone would give 0.
  const size_t bpp = std::max<size_t>(1, size_t{p.channels} * p.depth / 8);
  Byteses out;
  for (size_t y = 0; y < p.rows.size(); ++y) {
    const Byteses& row = p.rows[y];
    const Byteses zero(row.size(), 0);
    const Byteses& up = y == 0 ? zero : p.rows[y - 1];
    // Each block of five rows uses all five filters, and the order shifts from block to block:
    // rows 0 to 4 get 0, 3, 1, 4, 2 and row 5 gets 1.
    const uint8_t filter = static_cast<uint8_t>((y * 3 + y / 5) % 5);
    // Only the filter byte turns invalid; the row is still filtered by its usual filter, so the
    // data keeps its length.
    out.push_back(static_cast<long>(y) == bad_filter_row ? 5 : filter);
    for (size_t i = 0; i < row.size(); ++i) {
      // Prediction uses the unfiltered neighbours, which are what a reader has rebuilt by then;
      // those outside the picture count as zero. The values are ints, so the average's a + b can't
      // wrap.
      const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      const int pred = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
      // Differences are kept modulo 256: 3 - 5 is stored as 254, and adding 5 back gives 3.
      out.push_back(static_cast<uint8_t>(row[i] - pred));
    }
  }
  return out;
}

// Pieces of `stream` in chunks of the lengths in `lengths`, used in turn (zero gives
// an empty IDAT), so that chunk ends fall inside rows and inside the zlib header.
std::vector<Byteses> split(const Byteses& stream, const std::vector<size_t>& lengths) {
  std::vector<Byteses> pieces;
  size_t at = 0;
  // `lengths` needs at least one entry above zero, or `at` would never advance. The last piece is
  // shortened to what is left, and an empty stream gives no pieces.
  for (size_t i = 0; at < stream.size(); ++i) {
    const size_t n = std::min(lengths[i % lengths.size()], stream.size() - at);
    pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return pieces;
}

// The size of what this returns is also where the first IDAT begins, which the damage test uses to
// compute its offsets.
Byteses header_chunks(const Picture& p) {
  Byteses out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The last three bytes, compression, filter method and interlace, stay zero, so the pictures
  // aren't interlaced.
  Byteses ihdr(13, 0);
  set32(ihdr.data(), p.width);
  set32(ihdr.data() + 4, p.height);
  ihdr[8] = p.depth;
  ihdr[9] = p.colour;
  for (const Byteses& c : {chunk("IHDR", ihdr), chunk("tEXt", {'k', 0, 'v'})}) out.insert(out.end(), c.begin(), c.end());
  if (!p.plte.empty()) {
    const Byteses c = chunk("PLTE", p.plte);
    out.insert(out.end(), c.begin(), c.end());
  }
  if (!p.trns.empty()) {
    const Byteses c = chunk("tRNS", p.trns);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// `after` is appended as it is, so a caller can leave out IEND, damage it or put other chunks
// before it.
Byteses png_file(const Picture& p, const std::vector<Byteses>& idat_data, const Byteses& after) {
  Byteses out = header_chunks(p);
  for (const Byteses& d : idat_data) {
    const Byteses c = chunk("IDAT", d);
    out.insert(out.end(), c.begin(), c.end());
  }
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

Byteses tail() {
  Byteses out = chunk("tEXt", {'a', 0, 'b'});
  const Byteses end = chunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Everything a decoder handed on.
struct Rows final : RowSink {
  bool begun = false;
  uint32_t width = 0, height = 0;
  Layout layout = Layout::L8;
  std::vector<Byteses> rows;
  void begin(uint32_t w, uint32_t h, Layout l) override {
    EXPECT_FALSE(begun);
    begun = true, width = w, height = h, layout = l;
  }
  void row(std::span<const uint8_t> pixels) override {
    EXPECT_TRUE(begun);
    rows.emplace_back(pixels.begin(), pixels.end());
  }
};

// Rows delivered before a failure stay here next to the error, so that partial output can be
// checked too.
struct Outcome {
  std::string error;  // empty when the decode succeeded
  Rows rows;
};

// Decodes from memory or from an open file, by the given reader.
Outcome decode_with(const Byteses& file, PngRowPath path_kind, bool from_file) {
  Outcome out;
  Status status = ok();
  if (from_file) {
    // Something before the PNG, so that the reader must start where the file's position was.
    test_util::TempDir dir;
    Byteses bytes = {'l', 'e', 'a', 'd'};
    bytes.insert(bytes.end(), file.begin(), file.end());
    test_util::write_file(dir / "a.png", bytes);
    const std::u8string path = (dir / "a.png").u8string();
    auto f = platform::InputFile::open(std::string(path.begin(), path.end()));
    EXPECT_TRUE(f);
    if (!f) return out;
    std::fseek(f->stdio(), 4, SEEK_SET);
    status = decode::png_rows(f->stdio(), Limits{}, out.rows, path_kind);
  } else {
    status = decode::png_rows(std::span<const uint8_t>(file), Limits{}, out.rows, path_kind);
  }
  // An empty string thus stands for success, and comparing two outcomes' errors checks both
  // whether and why they failed.
  if (!status) out.error = status.error().message;
  return out;
}

struct Kind {
  uint8_t colour;
  std::vector<uint8_t> depths;
  // False for the colour types with an alpha channel, for which PNG forbids tRNS.
  bool trns_allowed;
};
constexpr const char* COLOUR_NAMES[] = {"grey", "?", "rgb", "palette", "grey+alpha", "?", "rgba"};

TEST(PngBatched, DeliversTheRowsLibspngDoesForEveryKindOfPixel) {
  const Kind kinds[] = {
      {0, {1, 2, 4, 8, 16}, true}, {2, {8, 16}, true}, {3, {1, 2, 4, 8}, true},
      {4, {8, 16}, false},         {6, {8, 16}, false},
  };
  uint32_t seed = 1;
  for (const Kind& kind : kinds) {
    for (uint8_t depth : kind.depths) {
      for (bool trns : {false, true}) {
        if (trns && !kind.trns_allowed) continue;
        for (uint32_t width : {1u, 3u, 13u}) {
          ++seed;
          SCOPED_TRACE(std::string(COLOUR_NAMES[kind.colour]) + " depth " + std::to_string(depth) +
                       (trns ? " with tRNS" : "") + " width " + std::to_string(width));
          // 70 rows take each filter through 14 turns. Widths 1, 3 and 13 leave a partly filled
          // last byte at depths below 8.
          const Picture p = make_picture(width, 70, kind.colour, depth, trns, seed);
          // The first IDAT holds one byte and the next none, so the two-byte zlib header is split
          // across an empty chunk.
          const Byteses file = png_file(p, split(deflated(filtered(p)), {1, 0, 7, 0, 23, 3, 64}), tail());
          for (bool from_file : {false, true}) {
            SCOPED_TRACE(from_file ? "from a file" : "from memory");
            const Outcome want = decode_with(file, PngRowPath::Libspng, from_file);
            const Outcome got = decode_with(file, PngRowPath::Batched, from_file);
            ASSERT_EQ(want.error, "");
            ASSERT_EQ(got.error, "");
            EXPECT_EQ(got.rows.layout, want.rows.layout);
            EXPECT_EQ(got.rows.width, want.rows.width);
            EXPECT_EQ(got.rows.height, want.rows.height);
            ASSERT_EQ(got.rows.rows.size(), 70u);
            for (size_t y = 0; y < 70; ++y) ASSERT_EQ(got.rows.rows[y], want.rows.rows[y]) << "row " << y;
          }
        }
      }
    }
  }
}

TEST(PngBatched, FailsAsLibspngDoesForEveryKindOfDamage) {
  // A first IDAT longer than the reader's input buffer and than libspng's read from a
  // file, then long and short ones.
  constexpr size_t HEIGHT = 12000;
  // Each row is a filter byte and 9 bytes of RGB, so the raw data is 120000 bytes; random samples
  // keep the deflated stream long.
  const Picture p = make_picture(3, HEIGHT, 2, 8, false, 7);
  const Byteses raw = filtered(p);
  const Byteses stream = deflated(raw);
  const std::vector<size_t> pieces = {70000, 9000, 60};
  // The fixed offsets below reach into the third piece, so the stream has to outlast 70000 + 9000
  // + 60 = 79060 bytes.
  ASSERT_GT(stream.size(), 80000u);
  const Byteses good = png_file(p, split(stream, pieces), tail());
  const size_t first_idat = header_chunks(p).size();
  // IEND without data is 12 bytes. The tEXt chunk before it takes 15, so iend - 16 is the last
  // byte of the last IDAT's CRC.
  const size_t iend = good.size() - 12;

  // Works on the finished file, so a chunk's CRC is not recomputed and no longer fits after a
  // change to its data. The input is taken by value, which leaves `good` as it is for the next
  // case.
  auto flipped = [](Byteses b, size_t at) {
    b[at] ^= 0x10;
    return b;
  };
  auto cut = [](Byteses b, size_t size) {
    b.resize(size);
    return b;
  };
  // Builds the chunks anew around a changed stream, so their CRCs fit and the damage lies in the
  // zlib data or the rows alone.
  auto with_stream = [&](const Byteses& s) { return png_file(p, split(s, pieces), tail()); };
  // zlib wants its first two bytes, read as one number, to be a multiple of 31. After 0x78, 0x9d
  // breaks that, while 0xbb keeps it (0x78bb = 31 * 997) and sets the preset dictionary bit, so
  // the two header cases damage different things.
  auto stream_with = [&](size_t at, uint8_t value) {
    Byteses s = stream;
    s[at] = value;
    return with_stream(s);
  };
  auto extended = [](Byteses a, const Byteses& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // 60000 bytes are exactly 6000 rows; compressed on their own they form a complete stream with a
  // valid checksum that just ends too early.
  const Byteses half_rows(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2));
  const Byteses end = chunk("IEND", {});
  const std::vector<Byteses> idats = split(stream, pieces);

  // Offsets count from first_idat: 8 bytes of chunk header, then the data, then 4 of CRC. So 8 +
  // 70000 is the first CRC byte, and 12 + 9000 + 12 further on the third IDAT's data begins.
  const struct {
    const char* name;
    Byteses file;
  } cases[] = {
      {"undamaged", good},
      {"a byte of image data changed", flipped(good, first_idat + 8 + 30)},
      {"a byte changed far into a long IDAT", flipped(good, first_idat + 8 + 50000)},
      {"a byte changed in a short IDAT", flipped(good, first_idat + 8 + 70000 + 12 + 9000 + 12 + 30)},
      {"first IDAT's CRC changed", flipped(good, first_idat + 8 + 70000)},
      {"last IDAT's CRC changed", flipped(good, iend - 16 - 1)},
      {"cut inside the first IDAT's header", cut(good, first_idat + 5)},
      {"cut inside the image data", cut(good, first_idat + 40)},
      {"cut far into a long IDAT", cut(good, first_idat + 8 + 50000)},
      {"cut just after a long IDAT's data", cut(good, first_idat + 8 + 70000)},
      {"cut inside a CRC", cut(good, first_idat + 8 + 70000 + 2)},
      {"cut before IEND", cut(good, iend)},
      {"cut inside IEND", cut(good, iend + 6)},
      {"cut inside IEND's CRC", cut(good, iend + 10)},
      {"bytes after IEND", extended(good, {1, 2, 3})},
      {"zlib header damaged", stream_with(1, 0x9d)},
      {"zlib header asks for a dictionary", stream_with(1, 0xbb)},
      {"deflate data damaged", stream_with(2, 0xff)},
      {"adler32 wrong", stream_with(stream.size() - 1, static_cast<uint8_t>(stream.back() ^ 1))},
      {"stream cut before its checksum", with_stream(Byteses(stream.begin(), stream.end() - 4))},
      {"stream cut inside the rows",
       with_stream(Byteses(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2)))},
      {"half the rows", with_stream(deflated(half_rows))},
      {"more data than rows", with_stream(deflated(extended(raw, Byteses(100, 0))))},
      {"data after the stream", with_stream(extended(stream, {9, 9, 9}))},
      {"bad filter type", with_stream(deflated(filtered(p, 40)))},
      {"bad filter type far down", with_stream(deflated(filtered(p, 11000)))},
      {"bad filter type in an IDAT whose CRC is wrong", flipped(with_stream(deflated(filtered(p, 40))), first_idat + 8 + 70000)},
      {"bad filter type on the first row", with_stream(deflated(filtered(p, 0)))},
      {"only an empty IDAT", png_file(p, {{}}, tail())},
      {"ancillary chunk between IDATs",
       extended(extended(header_chunks(p), chunk("IDAT", Byteses(stream.begin(), stream.begin() + 20))),
                extended(chunk("tEXt", {'a', 0, 'b'}),
                         extended(chunk("IDAT", Byteses(stream.begin() + 20, stream.end())), end)))},
      {"IDAT length past 2^31",
       extended(header_chunks(p), extended(Byteses{0x80, 0, 0, 0, 'I', 'D', 'A', 'T'}, stream))},
      {"extra IDAT after the image data", png_file(p, idats, extended(chunk("IDAT", {1, 2}), tail()))},
      {"extra IDAT with a bad CRC", png_file(p, idats, extended(flipped(chunk("IDAT", {1, 2}), 9), tail()))},
      {"IDAT after an ancillary chunk after the image data",
       png_file(p, idats, extended(chunk("tEXt", {'a', 0, 'b'}), extended(chunk("IDAT", {1}), end)))},
      {"unknown critical chunk after the image data", png_file(p, idats, extended(chunk("ABCD", {}), end))},
      {"PLTE after the image data", png_file(p, idats, extended(chunk("PLTE", {1, 2, 3}), end))},
      {"IEND with data", png_file(p, idats, chunk("IEND", {1}))},
      {"IEND's CRC wrong", png_file(p, idats, flipped(end, 9))},
      {"no IEND", png_file(p, idats, {})},
  };
  // These rows serve as the reference for failed decodes too, because the two readers may stop
  // after different numbers of rows and only the content of the batched reader's rows is checked
  // then.
  Outcome clean = decode_with(good, PngRowPath::Libspng, false);
  ASSERT_EQ(clean.error, "");
  for (const auto& c : cases) {
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (from_file ? ", from a file" : ", from memory"));
      const Outcome want = decode_with(c.file, PngRowPath::Libspng, from_file);
      const Outcome got = decode_with(c.file, PngRowPath::Batched, from_file);
      EXPECT_EQ(got.error, want.error);
      if (got.error.empty()) {
        EXPECT_EQ(got.rows.rows.size(), HEIGHT);
      }
      // Whatever was handed on before a failure is the picture's own rows.
      ASSERT_LE(got.rows.rows.size(), HEIGHT);
      for (size_t y = 0; y < got.rows.rows.size(); ++y) {
        ASSERT_EQ(got.rows.rows[y], clean.rows.rows[y]) << "row " << y;
      }
    }
  }
}

}  // namespace
