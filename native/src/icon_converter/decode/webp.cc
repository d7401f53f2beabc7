// WebP through libwebp (stills) and its demux library (animations: the first frame
// composed on the canvas). The header's canvas size is checked against the cap
// before libwebp allocates anything.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "decode/decoders.h"

namespace icon_converter::decode {
namespace {

Error bad(std::string_view detail) { return format_error(Format::WebP, detail); }

struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

Result<Image> first_frame(Bytes data, const WebPBitstreamFeatures& features, Layout layout, const Limits& limits) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return bad("library version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData webp_data{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&webp_data, &options));
  if (!decoder) return bad("unreadable animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return bad("unreadable animation");
  if (info.canvas_width != static_cast<uint32_t>(features.width) ||
      info.canvas_height != static_cast<uint32_t>(features.height)) {
    return bad("canvas size disagrees with the header");
  }
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
    return bad("unreadable first frame");
  }
  auto image = allocate_image(info.canvas_width, info.canvas_height, layout, limits);
  if (!image) return image.error();
  const size_t pixels = size_t{info.canvas_width} * info.canvas_height;
  if (layout == Layout::RGBA8) {
    std::memcpy(image->pixels.data(), canvas, pixels * 4);
  } else {
    for (size_t i = 0; i < pixels; ++i) std::memcpy(&image->pixels[i * 3], canvas + i * 4, 3);
  }
  return image;
}

// Decodes the whole stream to a single pixel. libwebp touches its own working memory
// only as far as the data reaches, so damaged or cut data fails here at a cost that
// follows the data, before the picture's buffer (cleared in full when allocated) exists.
bool decodes_whole(Bytes data) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.options.use_scaling = 1;
  config.options.scaled_width = 1;
  config.options.scaled_height = 1;
  config.output.colorspace = MODE_RGBA;
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  return status == VP8_STATUS_OK;
}

// Below this the trial decode costs more time than the memory it could save.
constexpr size_t TRIAL_ABOVE_BYTES = size_t{16} << 20;

}  // namespace

Result<Image> webp(Bytes data, const Limits& limits) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return bad("not a WebP image");
  if (features.width <= 0 || features.height <= 0) return bad("zero width or height");
  const Layout layout = features.has_alpha ? Layout::RGBA8 : Layout::RGB8;
  const auto width = static_cast<uint32_t>(features.width), height = static_cast<uint32_t>(features.height);
  auto bytes = checked_pixel_bytes(width, height, layout, limits);
  if (!bytes) return bytes.error();
  // Lossless images and animations are worked on as 4-byte pixels inside libwebp,
  // so that buffer must fit the cap as well.
  if (features.has_animation || features.format != 1) {
    auto working = checked_pixel_bytes(width, height, Layout::RGBA8, limits);
    if (!working) return working.error();
  }
  if (features.has_animation) return first_frame(data, features, layout, limits);
  if (*bytes > TRIAL_ABOVE_BYTES && !decodes_whole(data)) return bad("damaged or truncated image data");

  auto image = allocate_image(width, height, layout, limits);
  if (!image) return image.error();
  const int stride = static_cast<int>(image->row_bytes());
  const uint8_t* ok = layout == Layout::RGBA8
                          ? WebPDecodeRGBAInto(data.data(), data.size(), image->pixels.data(), image->pixels.size(), stride)
                          : WebPDecodeRGBInto(data.data(), data.size(), image->pixels.data(), image->pixels.size(), stride);
  if (ok == nullptr) return bad("damaged or truncated image data");
  return image;
}

}  // namespace icon_converter::decode
