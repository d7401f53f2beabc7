#include "decode/png_batched.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "png_paeth.h"

namespace icon_converter::decode {

bool MemoryPngSource::seek(uint64_t offset) {
  if (offset > data_.size()) return false;
  pos_ = static_cast<size_t>(offset);
  return true;
}

size_t MemoryPngSource::read(uint8_t* dst, size_t n) {
  n = std::min(n, data_.size() - pos_);
  if (n != 0) std::memcpy(dst, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

const uint8_t* MemoryPngSource::borrow(size_t n) {
  if (n > data_.size() - pos_) return nullptr;
  const uint8_t* p = data_.data() + pos_;
  pos_ += n;
  return p;
}

bool FilePngSource::seek(uint64_t offset) {
  // Past 2 GiB the plain fseek's long is too narrow on Windows.
#ifdef _WIN32
  if (_fseeki64(file_, static_cast<__int64>(start_ + offset), SEEK_SET) != 0) return false;
#else
  if (fseeko(file_, static_cast<off_t>(start_ + offset), SEEK_SET) != 0) return false;
#endif
  pos_ = offset;
  return true;
}

size_t FilePngSource::read(uint8_t* dst, size_t n) {
  const size_t got = std::fread(dst, 1, n, file_);
  pos_ += got;
  return got;
}

namespace {

// Compressed bytes read from a file at once: a chunk up to this long is read in one
// go with its CRC; a longer one is read twice, to check it and then to inflate it.
constexpr size_t INPUT_BYTES = size_t{64} * 1024;
// Filtered rows inflated at once: large enough that the per-call costs vanish among
// thousands of short rows, small enough to stay in the cache.
constexpr size_t BATCH_BYTES = size_t{128} * 1024;
// libspng reads a file's image data in pieces of this size and inflates each before
// it reads the next, so from a file cut inside a chunk it inflates what comes before
// the last piece (and reports any fault found there) before it reports the cut.
// From memory it takes a chunk's data whole, so a cut chunk fails at once.
constexpr size_t LIBSPNG_FILE_PIECE_BYTES = 8192;
// A chunk length above this is not a PNG chunk at all.
constexpr uint32_t MAX_CHUNK_LENGTH = 0x7fffffff;

constexpr uint8_t IDAT[4] = {'I', 'D', 'A', 'T'};

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint32_t crc_of(uint32_t crc, const uint8_t* p, size_t n) {
  // Chunks are at most 2^31 - 1 bytes, so every piece fits zlib's length type.
  return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

// The IDAT chunks' data, one piece at a time. Each chunk is checked (that it is all
// there, and its CRC) before any of its data is handed out, so the caller knows
// which data to trust, but a fault is answered only once the data that libspng
// would still inflate has been used up: it inflates a chunk before it reads its
// CRC, so a damaged stream or filter type in it is what it reports first.
class IdatReader {
 public:
  explicit IdatReader(PngSource& source) : source_(source), buffer_(new uint8_t[INPUT_BYTES + 4]) {}

  // Moves to the data of the first IDAT chunk; `first_idat` is its header's offset.
  int start(uint64_t& first_idat) {
    if (!source_.seek(8)) return SPNG_IO_EOF;
    for (;;) {
      first_idat = source_.position();
      uint8_t header[8];
      if (int rc = read_header(header)) return rc;
      if (std::memcmp(header + 4, IDAT, 4) == 0) return examine(header);
      // libspng has read and checked these already; only their lengths matter now.
      if (!source_.seek(source_.position() + uint64_t{be32(header)} + 4)) return SPNG_IO_EOF;
    }
  }

  // The next piece of image data, empty only when a chunk is. `sound` is false for
  // data of a chunk that failed its check: it may still be inflated, to find what
  // libspng would find in it first, but no row made from it is handed on.
  int next(const uint8_t*& data, size_t& size, bool& sound) {
    if (left_ == 0) {
      if (failure_ != 0) return failure_;
      if (source_.position() != chunk_end_ && !source_.seek(chunk_end_)) return SPNG_IO_EOF;
      uint8_t header[8];
      if (int rc = read_header(header)) return rc;
      // The image needs more data and none follows.
      if (std::memcmp(header + 4, IDAT, 4) != 0) return SPNG_EIDAT_TOO_SHORT;
      if (int rc = examine(header)) return rc;
    }
    sound = failure_ == 0;
    if (lent_ != nullptr) {
      data = lent_;
      size = left_;
      left_ = 0;
      return 0;
    }
    const size_t n = std::min<size_t>(left_, INPUT_BYTES);
    if (!buffered_ && source_.read(buffer_.get(), n) != n) return SPNG_IO_EOF;  // the file changed under us
    buffered_ = false;
    data = buffer_.get();
    size = n;
    left_ -= static_cast<uint32_t>(n);
    return 0;
  }

  // Moves past the chunk in which the image data ended, as libspng does before it
  // reads the chunks after the image data, failing as it would if that chunk is
  // damaged or cut.
  int finish(uint64_t& after_data) {
    if (failure_ != 0) return failure_;
    after_data = chunk_end_;
    return 0;
  }

 private:
  int read_header(uint8_t* header) {
    if (source_.read(header, 8) != 8) return SPNG_IO_EOF;
    if (be32(header) > MAX_CHUNK_LENGTH) return SPNG_ECHUNK_STDLEN;
    return 0;
  }

  // What libspng inflates of a chunk that the end of a file cuts short: the pieces
  // it read whole before the one that came up short.
  static uint32_t whole_pieces(size_t present) {
    return static_cast<uint32_t>(present / LIBSPNG_FILE_PIECE_BYTES * LIBSPNG_FILE_PIECE_BYTES);
  }

  // Checks the chunk whose header was just read, leaving the position at its data.
  int examine(const uint8_t* header) {
    const uint32_t length = be32(header);
    const uint64_t data_start = source_.position();
    chunk_end_ = data_start + length + 4;
    uint32_t crc = crc_of(0, header + 4, 4);
    lent_ = nullptr;
    buffered_ = false;
    failure_ = 0;
    left_ = length;
    if (source_.lends()) {
      // In memory: what there is of the chunk, checked where it lies.
      const size_t have = source_.lendable();
      lent_ = source_.borrow(length);
      if (lent_ == nullptr) return SPNG_IO_EOF;
      if (have < size_t{length} + 4) {
        failure_ = SPNG_IO_EOF;
      } else if (crc_of(crc, lent_, length) != be32(lent_ + length)) {
        failure_ = SPNG_ECHUNK_CRC;
      }
      return 0;
    }
    if (length <= INPUT_BYTES) {
      // The usual chunk: read once with its CRC, and kept for next().
      const size_t got = source_.read(buffer_.get(), size_t{length} + 4);
      buffered_ = true;
      if (got < length) {
        failure_ = SPNG_IO_EOF;
        left_ = whole_pieces(got);
      } else if (got < size_t{length} + 4) {
        failure_ = SPNG_IO_EOF;
      } else if (crc_of(crc, buffer_.get(), length) != be32(buffer_.get() + length)) {
        failure_ = SPNG_ECHUNK_CRC;
      }
      return 0;
    }
    // A long chunk is checked in a first pass and then read again; only regular files come here.
    uint32_t seen = 0;
    while (seen < length) {
      const size_t n = std::min<size_t>(length - seen, INPUT_BYTES);
      const size_t got = source_.read(buffer_.get(), n);
      crc = crc_of(crc, buffer_.get(), got);
      seen += static_cast<uint32_t>(got);
      if (got < n) break;
    }
    uint8_t stored[4];
    if (seen < length) {
      failure_ = SPNG_IO_EOF;
      left_ = whole_pieces(seen);
    } else if (source_.read(stored, 4) != 4) {
      failure_ = SPNG_IO_EOF;
    } else if (crc != be32(stored)) {
      failure_ = SPNG_ECHUNK_CRC;
    }
    if (!source_.seek(data_start)) return SPNG_IO_EOF;
    return 0;
  }

  PngSource& source_;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* lent_ = nullptr;  // the chunk's data in the source's memory
  bool buffered_ = false;          // the chunk's data is in buffer_ already
  uint32_t left_ = 0;              // data of the current chunk not yet handed out
  uint64_t chunk_end_ = 0;         // offset just past the current chunk's CRC
  int failure_ = 0;                // what is wrong with the current chunk
};

void unfilter(uint8_t filter, uint8_t* row, const uint8_t* above, size_t n, size_t bpp) {
  switch (filter) {
    case 1:
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + above[i]);
      break;
    case 3: {
      const size_t first = std::min(bpp, n);
      for (size_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + (above[i] >> 1));
      for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + above[i]) >> 1));
      break;
    }
    case 4: {
      const size_t first = std::min(bpp, n);
      // With nothing to the left, the predictor is always the byte above.
      for (size_t i = 0; i < first; ++i) row[i] = static_cast<uint8_t>(row[i] + above[i]);
      for (size_t i = bpp; i < n; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + paeth_predictor(row[i - bpp], above[i], above[i - bpp]));
      }
      break;
    }
    default: break;  // 0: stored as is
  }
}

// Rows of one byte each (grey or palette pixels a line wide), the commonest long
// narrow picture: their own loop, as the general one spends most of its time on
// setting up each row. Returns how many rows come before the first bad filter type.
size_t unfilter_single_bytes(uint8_t* rows, size_t count, uint8_t above) {
  for (size_t r = 0; r < count; ++r) {
    uint8_t* row = rows + 2 * r;
    // Sub and None have nothing to add for a lone byte; Paeth's predictor is the byte above.
    switch (row[0]) {
      case 0:
      case 1: break;
      case 2:
      case 4: row[1] = static_cast<uint8_t>(row[1] + above); break;
      case 3: row[1] = static_cast<uint8_t>(row[1] + (above >> 1)); break;
      default: return r;
    }
    above = row[1];
  }
  return count;
}

void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Turns unfiltered rows as stored into the delivered layout, as libspng's output
// format for the file does: sub-byte grey scaled to 8 bits, palettes looked up,
// tRNS turned into an alpha channel, 16-bit samples in host order.
class RowConverter {
 public:
  explicit RowConverter(const PngImageInfo& info)
      : info_(info),
        width_(info.ihdr.width),
        depth_(info.ihdr.bit_depth),
        out_bytes_(size_t{info.ihdr.width} * bytes_per_pixel(info.layout)) {
    const auto& ihdr = info.ihdr;
    const bool deep = depth_ == 16;
    switch (ihdr.color_type) {
      case SPNG_COLOR_TYPE_GRAYSCALE:
        kind_ = info.has_trns ? (deep ? Kind::Grey16Trns : Kind::GreyTrns)
                : deep        ? Kind::Swap16
                : depth_ == 8 ? Kind::Copy
                              : Kind::Grey;
        break;
      case SPNG_COLOR_TYPE_TRUECOLOR:
        kind_ = info.has_trns ? (deep ? Kind::Rgb16Trns : Kind::Rgb8Trns) : deep ? Kind::Swap16 : Kind::Copy;
        break;
      case SPNG_COLOR_TYPE_INDEXED: {
        kind_ = Kind::Palette;
        // Entries the palette lacks come out as opaque black.
        for (auto& entry : palette_) entry = {0, 0, 0, 255};
        for (uint32_t i = 0; i < info.plte.n_entries && i < 256; ++i) {
          const auto& e = info.plte.entries[i];
          const uint8_t alpha = info.has_trns && i < info.trns.n_type3_entries ? info.trns.type3_alpha[i] : 255;
          palette_[i] = {e.red, e.green, e.blue, alpha};
        }
        break;
      }
      default:  // grey + alpha, RGBA: the file's own layout
        kind_ = deep ? Kind::Swap16 : Kind::Copy;
        break;
    }
    if (kind_ == Kind::Swap16 && std::endian::native == std::endian::big) kind_ = Kind::Copy;
  }

  // Whether the file's bytes are already the delivered layout.
  bool copies() const { return kind_ == Kind::Copy; }
  // Bytes of a delivered row.
  size_t out_bytes() const { return out_bytes_; }

  void convert(const uint8_t* raw, uint8_t* out) const {
    const size_t w = width_;
    switch (kind_) {
      case Kind::Copy: std::memcpy(out, raw, out_bytes_); break;
      case Kind::Swap16:
        for (size_t i = 0; i < out_bytes_; i += 2) store16(out + i, load_be16(raw + i));
        break;
      case Kind::Grey:
        for (size_t x = 0; x < w; ++x) out[x] = scale(sample(raw, x));
        break;
      case Kind::GreyTrns:
        for (size_t x = 0; x < w; ++x) {
          const unsigned v = sample(raw, x);
          out[2 * x] = scale(v);
          out[2 * x + 1] = v == info_.trns.gray ? 0 : 255;
        }
        break;
      case Kind::Grey16Trns:
        for (size_t x = 0; x < w; ++x) {
          const uint16_t v = load_be16(raw + 2 * x);
          store16(out + 4 * x, v);
          store16(out + 4 * x + 2, v == info_.trns.gray ? 0 : 0xffff);
        }
        break;
      case Kind::Rgb8Trns:
        for (size_t x = 0; x < w; ++x) {
          const uint8_t* p = raw + 3 * x;
          const bool clear = p[0] == info_.trns.red && p[1] == info_.trns.green && p[2] == info_.trns.blue;
          std::memcpy(out + 4 * x, p, 3);
          out[4 * x + 3] = clear ? 0 : 255;
        }
        break;
      case Kind::Rgb16Trns:
        for (size_t x = 0; x < w; ++x) {
          const uint8_t* p = raw + 6 * x;
          const uint16_t r = load_be16(p), g = load_be16(p + 2), b = load_be16(p + 4);
          const bool clear = r == info_.trns.red && g == info_.trns.green && b == info_.trns.blue;
          store16(out + 8 * x, r);
          store16(out + 8 * x + 2, g);
          store16(out + 8 * x + 4, b);
          store16(out + 8 * x + 6, clear ? 0 : 0xffff);
        }
        break;
      case Kind::Palette: {
        const size_t channels = info_.has_trns ? 4 : 3;
        for (size_t x = 0; x < w; ++x) std::memcpy(out + channels * x, palette_[sample(raw, x)].data(), channels);
        break;
      }
    }
  }

 private:
  enum class Kind { Copy, Swap16, Grey, GreyTrns, Grey16Trns, Rgb8Trns, Rgb16Trns, Palette };

  // Sample x of a row of one-sample pixels at depths 1 to 8, packed from the high bits.
  unsigned sample(const uint8_t* raw, size_t x) const {
    if (depth_ == 8) return raw[x];
    const size_t bit = x * depth_;
    const unsigned shift = 8 - depth_ - static_cast<unsigned>(bit % 8);
    return (raw[bit / 8] >> shift) & ((1u << depth_) - 1);
  }

  uint8_t scale(unsigned v) const { return static_cast<uint8_t>(v * 255 / ((1u << depth_) - 1)); }

  const PngImageInfo& info_;
  size_t width_;
  unsigned depth_;
  Kind kind_ = Kind::Copy;
  std::array<std::array<uint8_t, 4>, 256> palette_{};
  size_t out_bytes_;
};

// Hands `count` unfiltered rows of a batch on, as runs of rows in the delivered
// layout. Where the stored bytes are that layout, the filter bytes between rows are
// closed up in place, so the batch no longer holds its rows where they were.
void deliver(uint8_t* batch, size_t count, size_t stride, const RowConverter& converter, std::vector<uint8_t>& out,
             RowSink& sink) {
  const size_t row_bytes = stride - 1;
  if (converter.copies()) {
    if (row_bytes == 1) {
      for (size_t r = 0; r < count; ++r) batch[r] = batch[2 * r + 1];
    } else {
      for (size_t r = 0; r < count; ++r) std::memmove(batch + r * row_bytes, batch + r * stride + 1, row_bytes);
    }
    sink.rows({batch, count * row_bytes}, count);
    return;
  }
  const size_t out_row = converter.out_bytes();
  const size_t per_run = out.size() / out_row;
  for (size_t r = 0; r < count;) {
    const size_t n = std::min(per_run, count - r);
    for (size_t i = 0; i < n; ++i) converter.convert(batch + (r + i) * stride + 1, out.data() + i * out_row);
    sink.rows({out.data(), n * out_row}, n);
    r += n;
  }
}

// Whether zlib's last error is one it finds only when it has room to write.
bool needs_output(const z_stream& zs) {
  return zs.msg != nullptr && std::strcmp(zs.msg, "invalid distance too far back") == 0;
}

struct InflateEnd {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};

}  // namespace

int png_batched_rows(PngSource& source, const PngImageInfo& info, RowSink& sink, PngDataSpan& span) {
  const spng_ihdr& ihdr = info.ihdr;
  const size_t bits_per_pixel = png_stored_pixel_bits(ihdr);
  const size_t bpp = std::max<size_t>(1, bits_per_pixel / 8);  // the filters' byte distance
  // The caller has checked the picture against the cap, so none of this wraps.
  const size_t row_bytes = (size_t{ihdr.width} * bits_per_pixel + 7) / 8;
  const size_t stride = row_bytes + 1;  // with its filter byte
  const size_t batch_rows = std::clamp<size_t>(BATCH_BYTES / stride, 1, ihdr.height);

  IdatReader reader(source);
  if (int rc = reader.start(span.first_idat)) return rc;

  std::unique_ptr<z_stream, InflateEnd> zs(new z_stream{});
  if (inflateInit(zs.get()) != Z_OK) {
    // Nothing to end: hand back the bare struct.
    delete zs.release();
    return SPNG_EZLIB_INIT;
  }
  std::vector<uint8_t> batch(batch_rows * stride);
  std::vector<uint8_t> above(row_bytes, 0);  // the row above the batch, unfiltered; zeros above the first
  RowConverter converter(info);
  // Converted rows, a run at a time.
  std::vector<uint8_t> out(converter.copies() ? 0
                                              : std::max(converter.out_bytes(),
                                                         std::min(BATCH_BYTES, batch_rows * converter.out_bytes())));
  bool begun = false;
  bool trusted = true;  // nothing from a chunk that failed its check has been inflated

  for (uint32_t rows_left = ihdr.height; rows_left != 0;) {
    const size_t rows = std::min<size_t>(batch_rows, rows_left);
    const size_t want = rows * stride;
    zs->next_out = batch.data();
    zs->avail_out = static_cast<uInt>(want);
    int failure = 0;
    while (zs->avail_out != 0) {
      if (zs->avail_in == 0) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        bool sound = true;
        if (int rc = reader.next(data, size, sound)) {
          failure = rc;
          break;
        }
        trusted = trusted && sound;
        zs->next_in = const_cast<Bytef*>(data);  // zlib never writes through it
        zs->avail_in = static_cast<uInt>(size);
        if (size == 0) continue;
      }
      const int z = inflate(zs.get(), Z_NO_FLUSH);
      if (z == Z_OK) continue;
      if (z == Z_STREAM_END) {
        if (zs->avail_out != 0) failure = SPNG_EIDAT_TOO_SHORT;
      } else {
        failure = z == Z_MEM_ERROR ? SPNG_EMEM : SPNG_EIDAT_STREAM;
      }
      break;
    }

    // Rows inflated whole before a failure are still handed on: their bytes are the file's.
    const size_t inflated = want - zs->avail_out;
    const size_t done = inflated / stride;
    size_t unfiltered = 0;  // rows before the first bad filter type
    if (row_bytes == 1) {
      unfiltered = unfilter_single_bytes(batch.data(), done, above[0]);
    } else {
      for (const uint8_t* prev = above.data(); unfiltered < done; ++unfiltered) {
        uint8_t* row = batch.data() + unfiltered * stride;
        if (row[0] > 4) break;
        unfilter(row[0], row + 1, prev, row_bytes, bpp);
        prev = row + 1;
      }
    }
    if (unfiltered != 0) std::memcpy(above.data(), batch.data() + (unfiltered - 1) * stride + 1, row_bytes);
    if (trusted && unfiltered != 0) {
      if (!begun) sink.begin(ihdr.width, ihdr.height, info.layout);
      begun = true;
      deliver(batch.data(), unfiltered, stride, converter, out, sink);
    }
    if (unfiltered != done) return SPNG_EFILTER;
    // libspng inflates each row with the next row's filter type and checks that type
    // once the call has returned, so a bad one inflated before a failure is what it
    // reports, unless the failure is a damaged stream that zlib finds in the same
    // call: with the output full it still decodes on up to the next byte it would
    // have to write, and a match reaching too far back is only found when writing.
    if (failure != 0 && inflated > done * stride && batch[done * stride] > 4 &&
        !(failure == SPNG_EIDAT_STREAM && inflated == done * stride + 1 && !needs_output(*zs))) {
      return SPNG_EFILTER;
    }
    if (failure != 0) return failure;
    rows_left -= static_cast<uint32_t>(rows);
  }

  // What follows the last row is left alone, as libspng leaves it: zlib has gone on
  // as far as the input at hand let it without producing more (so a wrong checksum
  // right after the last row has failed above), and anything past that is ignored.
  return reader.finish(span.after_data);
}

}  // namespace icon_converter::decode
