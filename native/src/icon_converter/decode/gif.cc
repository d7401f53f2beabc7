// GIF through giflib, record by record: the first frame drawn on its logical screen,
// RGBA8, transparent where the frame leaves it (or marks its transparent index).
// Later frames are never read, so a long animation costs nothing.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/decoders.h"

namespace icon_converter::decode {
namespace {

struct MemoryInput {
  Bytes data;
  size_t pos = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int wanted) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(std::max(wanted, 0)), in->data.size() - in->pos);
  std::memcpy(out, in->data.data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

Error gif_failure(int code) {
  const char* text = GifErrorString(code);
  return format_error(Format::Gif, text ? text : "unknown error");
}

// Row order of an interlaced frame: four passes over the rows.
std::vector<int> frame_row_order(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  constexpr int START[] = {0, 4, 2, 1};
  constexpr int STEP[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = START[pass]; y < height; y += STEP[pass]) order.push_back(y);
  }
  return order;
}

}  // namespace

Result<Image> gif(Bytes data, const Limits& limits) {
  MemoryInput input{data};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> file(DGifOpen(&input, read_memory, &error));
  if (!file) return gif_failure(error);
  GifFileType* g = file.get();

  if (g->SWidth <= 0 || g->SHeight <= 0) return format_error(Format::Gif, "the logical screen has no pixels");
  auto screen_bytes = checked_pixel_bytes(static_cast<uint64_t>(g->SWidth), static_cast<uint64_t>(g->SHeight),
                                          Layout::RGBA8, limits);
  if (!screen_bytes) return screen_bytes.error();

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(g, &record) == GIF_ERROR) return gif_failure(g->Error);

    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(g, &code, &block) == GIF_ERROR) return gif_failure(g->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(g, &block) == GIF_ERROR) return gif_failure(g->Error);
      }
      continue;
    }
    if (record == TERMINATE_RECORD_TYPE) return format_error(Format::Gif, "the file holds no image");
    if (record != IMAGE_DESC_RECORD_TYPE) return format_error(Format::Gif, "unknown block type");

    if (DGifGetImageDesc(g) == GIF_ERROR) return gif_failure(g->Error);
    const GifImageDesc& desc = g->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : g->SColorMap;
    if (map == nullptr) return format_error(Format::Gif, "the image has no colour table");
    if (desc.Width < 0 || desc.Height < 0) return format_error(Format::Gif, "bad frame size");

    // The part of the frame that lies on the screen is kept as indices, growing as
    // lines are decoded, and the screen is made only once the frame is whole: a file
    // that claims a big screen and then ends costs what its data filled, no more.
    const long left = std::max(0L, long{desc.Left}), right = std::min(long{g->SWidth}, long{desc.Left} + desc.Width);
    const size_t visible = right > left ? static_cast<size_t>(right - left) : 0;
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width) + 1);
    const long top = std::max(0L, long{desc.Top}), bottom = std::min(long{g->SHeight}, long{desc.Top} + desc.Height);
    std::vector<GifPixelType> kept;
    std::vector<long> kept_rows;
    // Reserving touches no memory; it only spares the copies of a growing vector.
    if (bottom > top) kept.reserve(visible * static_cast<size_t>(bottom - top));
    for (int y : frame_row_order(desc.Height, desc.Interlace)) {
      if (desc.Width > 0 && DGifGetLine(g, line.data(), desc.Width) == GIF_ERROR) return gif_failure(g->Error);
      const long cy = long{desc.Top} + y;
      if (cy < 0 || cy >= g->SHeight || visible == 0) continue;  // frames may hang off the screen
      const auto from = line.begin() + (left - desc.Left);
      kept.insert(kept.end(), from, from + static_cast<std::ptrdiff_t>(visible));
      kept_rows.push_back(cy);
    }

    auto canvas = allocate_image(static_cast<uint64_t>(g->SWidth), static_cast<uint64_t>(g->SHeight), Layout::RGBA8,
                                 limits);
    if (!canvas) return canvas.error();
    const size_t row_bytes = canvas->row_bytes();
    for (size_t k = 0; k < kept_rows.size(); ++k) {
      uint8_t* px = canvas->pixels.data() + static_cast<size_t>(kept_rows[k]) * row_bytes + static_cast<size_t>(left) * 4;
      const GifPixelType* in = kept.data() + k * visible;
      for (size_t x = 0; x < visible; ++x, px += 4) {
        const int index = in[x];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        px[0] = c.Red;
        px[1] = c.Green;
        px[2] = c.Blue;
        px[3] = 255;
      }
    }
    return canvas;
  }
}

}  // namespace icon_converter::decode
