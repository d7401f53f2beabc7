// PNG and APNG (its default image) through libspng, in the file's own layout. Rows
// are decoded one at a time and handed on; only interlaced files, whose rows arrive
// pass by pass, are decoded whole first. Pictures of many short rows have their image
// data read by the batched reader instead (png_batched.h).
#include <spng.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/decoders.h"
#include "decode/png.h"
#include "decode/png_batched.h"
#include "decode/row_decoders.h"
#include "icon_converter/os_error.h"

namespace icon_converter::decode {
namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Ancillary chunks are never used, so their size only needs to stay sane.
constexpr size_t MAX_CHUNK_BYTES = size_t{64} * 1024 * 1024;
constexpr size_t MAX_CHUNK_CACHE_BYTES = size_t{128} * 1024 * 1024;

// libspng inflates, checksums and unfilters each row in calls of its own, a fixed cost
// a row on top of the pixels' own (docs/performance.md has the figures). Rows up to this
// many bytes as stored (filter byte included) go through the batched reader, where the
// per-row calls are most of the cost; wider ones, every ordinary picture among them,
// keep libspng.
constexpr size_t BATCHED_MAX_ROW_BYTES = 256;
// With fewer rows the per-row calls cost microseconds either way. Kept low all the
// same, so that the small pictures most tests and fuzzing use run through this reader.
constexpr uint32_t BATCHED_MIN_ROWS = 32;

struct Target {
  Layout layout;
  int spng_format;
  int flags;
};

// The layout this PNG delivers and how libspng is asked for it. SPNG_FMT_PNG keeps
// the file's own channels (host-endian at 16 bits); the others expand sub-byte grey,
// palettes and tRNS.
Target choose_target(const spng_ihdr& ihdr, bool has_trns) {
  const bool deep = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns) return deep ? Target{Layout::LA16, SPNG_FMT_GA16, SPNG_DECODE_TRNS}
                                : Target{Layout::LA8, SPNG_FMT_GA8, SPNG_DECODE_TRNS};
      return deep ? Target{Layout::L16, SPNG_FMT_PNG, 0} : Target{Layout::L8, SPNG_FMT_G8, 0};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns) return deep ? Target{Layout::RGBA16, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS}
                                : Target{Layout::RGBA8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS};
      return deep ? Target{Layout::RGB16, SPNG_FMT_PNG, 0} : Target{Layout::RGB8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_INDEXED:
      return has_trns ? Target{Layout::RGBA8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS} : Target{Layout::RGB8, SPNG_FMT_RGB8, 0};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return deep ? Target{Layout::LA16, SPNG_FMT_PNG, 0} : Target{Layout::LA8, SPNG_FMT_PNG, 0};
    default:  // SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; libspng has rejected every other type already
      return deep ? Target{Layout::RGBA16, SPNG_FMT_PNG, 0} : Target{Layout::RGBA8, SPNG_FMT_PNG, 0};
  }
}

Error spng_failure(int code) { return format_error(Format::Png, spng_strerror(code)); }

Result<Ctx> new_ctx() {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return format_error(Format::Png, "out of memory");
  spng_set_chunk_limits(ctx.get(), MAX_CHUNK_BYTES, MAX_CHUNK_CACHE_BYTES);
  // Damaged colour profiles and other extras must not stop a picture that is otherwise whole.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  return ctx;
}

void png_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> png_chunk(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(12 + data.size());
  png_u32(out.data(), static_cast<uint32_t>(data.size()));
  std::memcpy(out.data() + 4, type, 4);
  if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
  png_u32(out.data() + 8 + data.size(),
          static_cast<uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()))));
  return out;
}

// The file as libspng reads it to check what follows the image data: its own bytes
// before and after the image data, around a stand-in picture of one pixel.
class ChunksAfterStream {
 public:
  struct Part {
    const std::vector<uint8_t>* bytes;  // or, when null, the file's bytes from `offset`
    uint64_t offset;
    uint64_t size;
  };
  ChunksAfterStream(PngSource& source, std::vector<Part> parts) : source_(source), parts_(std::move(parts)) {}

  static int read(spng_ctx*, void* user, void* dst, size_t length) {
    return static_cast<ChunksAfterStream*>(user)->read(static_cast<uint8_t*>(dst), length);
  }

 private:
  int read(uint8_t* dst, size_t length) {
    while (length != 0) {
      if (part_ == parts_.size()) return SPNG_IO_EOF;
      const Part& p = parts_[part_];
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length, p.size - done_));
      if (p.bytes != nullptr) {
        std::memcpy(dst, p.bytes->data() + done_, n);
      } else {
        if (done_ == 0 && !source_.seek(p.offset)) return SPNG_IO_EOF;
        if (source_.read(dst, n) != n) return SPNG_IO_EOF;
      }
      dst += n;
      length -= n;
      done_ += n;
      if (done_ == p.size) {
        ++part_;
        done_ = 0;
      }
    }
    return 0;
  }

  PngSource& source_;
  std::vector<Part> parts_;
  size_t part_ = 0;
  uint64_t done_ = 0;
};

// The chunks after the image data, checked by libspng exactly as after its own
// decoding: it reads the file's chunks before and after the image data again, with
// the image data replaced by a one-pixel picture of the same kind.
int check_chunks_after(PngSource& source, const spng_ihdr& ihdr, const Target& target, const PngDataSpan& span) {
  std::vector<uint8_t> head{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> fields(13, 0);
  png_u32(fields.data(), 1);
  png_u32(fields.data() + 4, 1);
  fields[8] = ihdr.bit_depth;
  fields[9] = ihdr.color_type;
  fields[10] = ihdr.compression_method;
  fields[11] = ihdr.filter_method;
  const auto ihdr_chunk = png_chunk("IHDR", fields);
  head.insert(head.end(), ihdr_chunk.begin(), ihdr_chunk.end());

  const std::vector<uint8_t> row(1 + (png_stored_pixel_bits(ihdr) + 7) / 8, 0);
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(row.size())));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  if (compress(packed.data(), &packed_size, row.data(), static_cast<uLong>(row.size())) != Z_OK) return SPNG_EZLIB;
  packed.resize(packed_size);
  const auto idat = png_chunk("IDAT", packed);

  // The signature and IHDR take the first 33 bytes of every PNG.
  constexpr uint64_t AFTER_IHDR = 33;
  ChunksAfterStream stream(source, {{&head, 0, head.size()},
                                    {nullptr, AFTER_IHDR, span.first_idat - AFTER_IHDR},
                                    {&idat, 0, idat.size()},
                                    {nullptr, span.after_data, UINT64_MAX}});
  auto made = new_ctx();
  if (!made) return SPNG_EMEM;
  spng_ctx* ctx = made->get();
  if (int rc = spng_set_png_stream(ctx, ChunksAfterStream::read, &stream)) return rc;
  spng_ihdr stand_in{};
  if (int rc = spng_get_ihdr(ctx, &stand_in)) return rc;
  size_t pixel_bytes = 0;
  if (int rc = spng_decoded_image_size(ctx, target.spng_format, &pixel_bytes)) return rc;
  std::array<uint8_t, 8> pixel{};
  if (pixel_bytes > pixel.size()) return SPNG_EINTERNAL;
  if (int rc = spng_decode_image(ctx, pixel.data(), pixel_bytes, target.spng_format, target.flags)) return rc;
  return spng_decode_chunks(ctx);
}

Status decode_batched(spng_ctx* ctx, PngSource& source, const PngImageInfo& info, const Target& target,
                      RowSink& sink) {
  PngImageInfo full = info;
  if (info.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    if (int rc = spng_get_plte(ctx, &full.plte)) return spng_failure(rc);
  }
  PngDataSpan span;
  if (int rc = png_batched_rows(source, full, sink, span)) return spng_failure(rc);
  if (int rc = check_chunks_after(source, info.ihdr, target, span)) return spng_failure(rc);
  return ok();
}

Status decode(spng_ctx* ctx, PngSource& source, const Limits& limits, RowSink& sink, PngRowPath path) {
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx, &ihdr)) return spng_failure(rc);
  spng_trns trns{};
  const bool has_trns = spng_get_trns(ctx, &trns) == 0;
  const Target target = choose_target(ihdr, has_trns);

  // The cap holds for the picture as decoded, whether or not it is ever held whole.
  auto bytes = checked_pixel_bytes(ihdr.width, ihdr.height, target.layout, limits);
  if (!bytes) return bytes.error();
  size_t expected = 0;
  if (int rc = spng_decoded_image_size(ctx, target.spng_format, &expected)) return spng_failure(rc);
  if (expected != *bytes) return format_error(Format::Png, "unexpected decoded size");
  const size_t row_bytes = size_t{ihdr.width} * bytes_per_pixel(target.layout);

  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    // Adam7 delivers every row in pieces over seven passes: decode whole, then hand on.
    // Left uninitialised, the buffer costs memory only where passes have written, so
    // a file that ends early does not pay for the whole picture.
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[*bytes]);
    if (int rc = spng_decode_image(ctx, pixels.get(), *bytes, target.spng_format, target.flags)) {
      return spng_failure(rc);
    }
    if (int rc = spng_decode_chunks(ctx)) return spng_failure(rc);
    sink.begin(ihdr.width, ihdr.height, target.layout);
    for (uint32_t y = 0; y < ihdr.height; ++y) sink.row({pixels.get() + y * row_bytes, row_bytes});
    return ok();
  }

  const size_t stored_row_bytes = 1 + (size_t{ihdr.width} * png_stored_pixel_bits(ihdr) + 7) / 8;
  const bool batched = path == PngRowPath::Batched ||
                       (path == PngRowPath::Chosen && stored_row_bytes <= BATCHED_MAX_ROW_BYTES &&
                        ihdr.height >= BATCHED_MIN_ROWS);
  if (batched) return decode_batched(ctx, source, PngImageInfo{ihdr, has_trns, trns, {}, target.layout}, target, sink);

  if (int rc = spng_decode_image(ctx, nullptr, 0, target.spng_format, target.flags | SPNG_DECODE_PROGRESSIVE)) {
    return spng_failure(rc);
  }
  sink.begin(ihdr.width, ihdr.height, target.layout);
  std::vector<uint8_t> row(row_bytes);
  int rc = 0;
  do {
    rc = spng_decode_row(ctx, row.data(), row.size());
    // The last row comes with SPNG_EOI.
    if (rc == 0 || rc == SPNG_EOI) sink.row(row);
  } while (rc == 0);
  if (rc != SPNG_EOI) return spng_failure(rc);
  // The chunks after the image data must be whole too: a file cut inside IEND is damaged.
  if (int rc2 = spng_decode_chunks(ctx)) return spng_failure(rc2);
  return ok();
}

}  // namespace

Status png_rows(Bytes data, const Limits& limits, RowSink& sink) {
  return png_rows(data, limits, sink, PngRowPath::Chosen);
}

Status png_rows(std::FILE* file, const Limits& limits, RowSink& sink) {
  return png_rows(file, limits, sink, PngRowPath::Chosen);
}

Status png_rows(Bytes data, const Limits& limits, RowSink& sink, PngRowPath path) {
  auto ctx = new_ctx();
  if (!ctx) return ctx.error();
  if (int rc = spng_set_png_buffer(ctx->get(), data.data(), data.size())) return spng_failure(rc);
  MemoryPngSource source(data);
  return decode(ctx->get(), source, limits, sink, path);
}

Status png_rows(std::FILE* file, const Limits& limits, RowSink& sink, PngRowPath path) {
  // Only regular files come here, so the batched reader can go back to the start.
#ifdef _WIN32
  const int64_t start = _ftelli64(file);
#else
  const int64_t start = ftello(file);
#endif
  if (start < 0) return os_error(errno != 0 ? errno : EIO);
  auto ctx = new_ctx();
  if (!ctx) return ctx.error();
  if (int rc = spng_set_png_file(ctx->get(), file)) return spng_failure(rc);
  errno = 0;
  FilePngSource source(file, static_cast<uint64_t>(start));
  auto status = decode(ctx->get(), source, limits, sink, path);
  // libspng sees a failed read as a short file; the system's reason is the real one.
  if (!status && std::ferror(file)) return os_error(errno != 0 ? errno : EIO);
  return status;
}

Result<Image> png(Bytes data, const Limits& limits) {
  ImageSink sink;
  if (auto s = png_rows(data, limits, sink); !s) return s.error();
  return sink.take();
}

}  // namespace icon_converter::decode
