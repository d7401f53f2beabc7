// PNG and APNG (its default image) through libspng, in the file's own layout. Rows
// are decoded one at a time and handed on; only interlaced files, whose rows arrive
// pass by pass, are decoded whole first.
#include <spng.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "decode/decoders.h"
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

Status decode(spng_ctx* ctx, const Limits& limits, RowSink& sink) {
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
  auto ctx = new_ctx();
  if (!ctx) return ctx.error();
  if (int rc = spng_set_png_buffer(ctx->get(), data.data(), data.size())) return spng_failure(rc);
  return decode(ctx->get(), limits, sink);
}

Status png_rows(std::FILE* file, const Limits& limits, RowSink& sink) {
  auto ctx = new_ctx();
  if (!ctx) return ctx.error();
  if (int rc = spng_set_png_file(ctx->get(), file)) return spng_failure(rc);
  errno = 0;
  auto status = decode(ctx->get(), limits, sink);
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
