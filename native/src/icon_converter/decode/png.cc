// PNG and APNG (its default image) through libspng, in the file's own layout.
#include <spng.h>

#include <memory>

#include "decode/decoders.h"

namespace icon_converter::decode {
namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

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

}  // namespace

Result<Image> png(Bytes data, const Limits& limits) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return format_error(Format::Png, "out of memory");
  spng_set_chunk_limits(ctx.get(), MAX_CHUNK_BYTES, MAX_CHUNK_CACHE_BYTES);
  // Damaged colour profiles and other extras must not stop a picture that is otherwise whole.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  if (int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size())) return spng_failure(rc);

  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return spng_failure(rc);
  spng_trns trns{};
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;
  const Target target = choose_target(ihdr, has_trns);

  auto image = allocate_image(ihdr.width, ihdr.height, target.layout, limits);
  if (!image) return image.error();

  size_t expected = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), target.spng_format, &expected)) return spng_failure(rc);
  if (expected != image->pixels.size()) return format_error(Format::Png, "unexpected decoded size");

  if (int rc = spng_decode_image(ctx.get(), image->pixels.data(), image->pixels.size(), target.spng_format,
                                 target.flags)) {
    return spng_failure(rc);
  }
  // The chunks after the image data must be whole too: a file cut inside IEND is damaged.
  if (int rc = spng_decode_chunks(ctx.get())) return spng_failure(rc);
  return image;
}

}  // namespace icon_converter::decode
