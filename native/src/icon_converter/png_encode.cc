// PNG encoder for the icon images: 8-bit RGBA, IHDR + IDAT + IEND, adaptive row
// filters, the fast zlib coder with the stored form as the fallback.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include "fast_zlib.h"
#include "icon_converter/limits.h"
#include "icon_converter/png_encode.h"
#include "png_paeth.h"

namespace icon_converter {
namespace {

constexpr size_t BYTES_PER_PIXEL = 4;
constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG chunk lengths are 31-bit: a longer zlib stream would be split over chunks.
constexpr size_t MAX_CHUNK_DATA = 0x7fffffff;

enum Filter : uint8_t { NONE = 0, SUB = 1, UP = 2, AVERAGE = 3, PAETH = 4 };

Error encode_error(std::string detail) { return Error{ErrorKind::Encode, std::move(detail)}; }

// Applies `filter` to one row; `prev` is the unfiltered row above (zeros for the first).
void apply_filter(Filter filter, const uint8_t* cur, const uint8_t* prev, size_t len, uint8_t* out) {
  constexpr size_t bpp = BYTES_PER_PIXEL;
  switch (filter) {
    case NONE: std::memcpy(out, cur, len); break;
    case SUB:
      for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(cur[i] - (i >= bpp ? cur[i - bpp] : 0));
      break;
    case UP:
      for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
    case AVERAGE:
      for (size_t i = 0; i < len; ++i) {
        const unsigned left = i >= bpp ? cur[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(cur[i] - ((left + prev[i]) >> 1));
      }
      break;
    case PAETH:
      for (size_t i = 0; i < len; ++i) {
        const uint8_t a = i >= bpp ? cur[i - bpp] : 0;
        const uint8_t c = i >= bpp ? prev[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(cur[i] - paeth_predictor(a, prev[i], c));
      }
      break;
  }
}

// Sum of |byte as int8|. A row holds at most 4 * (2^31 - 1) bytes, so the sum stays
// below 2^40 and the saturation the rule asks for can never be reached in 64 bits.
uint64_t filter_score(const uint8_t* p, size_t len) {
  uint64_t sum = 0;
  for (size_t i = 0; i < len; ++i) {
    const int v = static_cast<int8_t>(p[i]);
    sum += static_cast<uint64_t>(v < 0 ? -v : v);
  }
  return sum;
}

// Filters every row into `out` (height * (1 + row_len) bytes): each of Sub, Up,
// Average and Paeth is tried and the lowest score wins, a tie going to the later one.
void filter_rows(std::span<const uint8_t> rgba, size_t row_len, size_t height, uint8_t* out) {
  static constexpr Filter ORDER[] = {SUB, UP, AVERAGE, PAETH};
  const std::vector<uint8_t> zero_row(row_len, 0);
  std::vector<uint8_t> trial(row_len);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* cur = rgba.data() + y * row_len;
    const uint8_t* prev = y == 0 ? zero_row.data() : cur - row_len;
    uint8_t* dst = out + y * (row_len + 1);
    uint64_t best = UINT64_MAX;
    for (const Filter f : ORDER) {
      apply_filter(f, cur, prev, row_len, trial.data());
      const uint64_t score = filter_score(trial.data(), row_len);
      if (score <= best) {
        best = score;
        dst[0] = f;
        std::memcpy(dst + 1, trial.data(), row_len);
      }
    }
  }
}

// The rows as the stored form carries them: filter type 0, then the raw bytes.
void unfiltered_rows(std::span<const uint8_t> rgba, size_t row_len, size_t height, uint8_t* out) {
  for (size_t y = 0; y < height; ++y) {
    out[y * (row_len + 1)] = NONE;
    std::memcpy(out + y * (row_len + 1) + 1, rgba.data() + y * row_len, row_len);
  }
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t len) {
  put_u32(out, static_cast<uint32_t>(len));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + len);
  const auto crc = static_cast<uint32_t>(crc32_z(0, out.data() + start, 4 + len));
  put_u32(out, crc);
}

}  // namespace

Result<std::vector<uint8_t>> encode_png_rgba8(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return encode_error("Image width and height must not be zero");
  if (width > MAX_CHUNK_DATA || height > MAX_CHUNK_DATA) return encode_error("Image dimensions are too large for PNG");
  const auto row_len = mul_size(width, BYTES_PER_PIXEL);
  const auto pixel_bytes = row_len ? mul_size(*row_len, height) : std::nullopt;
  if (!pixel_bytes || *pixel_bytes != rgba.size()) {
    return encode_error("Image buffer length does not match its dimensions");
  }
  // Filtered data: one filter-type byte before each row.
  const auto filtered_len = mul_size(*row_len + 1, height);
  if (!filtered_len || *filtered_len > SIZE_MAX) return encode_error("Image is too large to encode");
  const auto n = static_cast<size_t>(*filtered_len);
  const size_t row = static_cast<size_t>(*row_len);
  const auto stored_len = fast_zlib::stored_size(n);
  if (!stored_len) return encode_error("Image is too large to encode");

  std::vector<uint8_t> data(n);
  filter_rows(rgba, row, height, data.data());
  // The fast stream is kept unless it comes out longer than the stored form.
  auto zlib = fast_zlib::compress_fast(data, *stored_len);
  if (!zlib) {
    unfiltered_rows(rgba, row, height, data.data());
    zlib = fast_zlib::compress_stored(data);
    if (!zlib) return encode_error("Image is too large to encode");
  }
  data = {};

  const size_t idat_chunks = (zlib->size() + MAX_CHUNK_DATA - 1) / MAX_CHUNK_DATA;  // never empty
  // Signature, IHDR (25), one 12-byte frame per IDAT, IEND (12). No overflow:
  // the stream itself fits in memory and chunk frames add far less than it.
  std::vector<uint8_t> png;
  png.reserve(sizeof(SIGNATURE) + 25 + zlib->size() + 12 * idat_chunks + 12);
  png.insert(png.end(), SIGNATURE, SIGNATURE + sizeof(SIGNATURE));

  uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // colour type: truecolour with alpha
  ihdr[10] = 0;  // compression method: deflate
  ihdr[11] = 0;  // filter method: adaptive, five types
  ihdr[12] = 0;  // no interlace
  put_chunk(png, "IHDR", ihdr, sizeof(ihdr));
  for (size_t off = 0; off < zlib->size(); off += MAX_CHUNK_DATA) {
    put_chunk(png, "IDAT", zlib->data() + off, std::min(MAX_CHUNK_DATA, zlib->size() - off));
  }
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace icon_converter
