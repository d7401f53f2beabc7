// OpenEXR through the OpenEXR library: the first part, its data window, as 32-bit
// float RGB (or RGBA when it has alpha). A luminance-only image is delivered as grey
// RGB. We read the data window and channel names from the header ourselves first,
// so the cap is checked before the library allocates offset tables or line buffers.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfPartType.h>
#include <ImfTileDescription.h>
#include <Iex.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "decode/decoders.h"
#include "decode/reader.h"

namespace icon_converter::decode {
namespace {

Error bad(std::string_view detail) { return format_error(Format::OpenExr, detail); }

// The file in memory as the library's input stream; a read past the end throws,
// which the library turns into its own error.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(Bytes data) : Imf::IStream("image"), data_(data) {}
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > data_.size() || static_cast<uint64_t>(n) > data_.size() - pos_) {
      throw IEX_NAMESPACE::InputExc("Unexpected end of file.");
    }
    std::memcpy(c, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<uint64_t>(n);
    return pos_ < data_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }
  void clear() override {}

 private:
  Bytes data_;
  uint64_t pos_ = 0;
};

struct Summary {
  int32_t min_x = 0, min_y = 0, max_x = -1, max_y = -1;
  bool found_window = false, alpha = false;
};

int32_t le_i32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

std::optional<std::string_view> c_string(ByteReader& in, size_t max) {
  const Bytes rest = in.rest();
  const size_t n = std::min(rest.size(), max + 1);
  const void* nul = std::memchr(rest.data(), 0, n);
  if (nul == nullptr) return std::nullopt;
  const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - rest.data());
  in.skip(len + 1);
  return std::string_view(reinterpret_cast<const char*>(rest.data()), len);
}

// Walks every header of the file. The library allocates what an attribute's size
// field (and a preview's width and height, a string list's lengths, a part's chunk
// count) declares before it can find out the file is shorter, so each of those must
// fit in the file first. The first header gives the data window and channel names.
// Sizes of the attribute types the library reads as fixed records: it reads the
// record whatever size the file declares, so any other size would put its reading
// and ours out of step.
struct FixedType {
  const char* type;
  size_t size;
};
constexpr FixedType FIXED_TYPES[] = {
    {"box2i", 16},      {"box2f", 16},    {"v2i", 8},       {"v2f", 8},        {"v2d", 16},      {"v3i", 12},
    {"v3f", 12},        {"v3d", 24},      {"int", 4},       {"float", 4},      {"double", 8},    {"compression", 1},
    {"lineOrder", 1},   {"envmap", 1},    {"deepImageState", 1}, {"m33f", 36}, {"m44f", 64},     {"m33d", 72},
    {"m44d", 128},      {"chromaticities", 32}, {"rational", 8}, {"timecode", 8}, {"keycode", 28}, {"tiledesc", 9},
};

bool channel_list_fits(Bytes value) {
  ByteReader list(value);
  for (;;) {
    auto channel = c_string(list, 255);
    if (!channel) return false;
    if (channel->empty()) return list.remaining() == 0;
    if (!list.skip(16)) return false;
  }
}

bool attribute_fits(std::string_view type, std::string_view name, Bytes value, uint64_t file_size) {
  for (const auto& fixed : FIXED_TYPES) {
    if (type == fixed.type && value.size() != fixed.size) return false;
  }
  if (type == "chlist" && !channel_list_fits(value)) return false;
  if (type == "preview") {
    if (value.size() < 8) return false;
    const uint64_t w = static_cast<uint32_t>(le_i32(value.data())), h = static_cast<uint32_t>(le_i32(value.data() + 4));
    auto pixels = mul_size(w, h);
    auto bytes = pixels ? mul_size(*pixels, 4) : std::nullopt;
    return bytes && *bytes == value.size() - 8;
  }
  if (type == "stringvector") {
    ByteReader strings(value);
    while (strings.remaining() > 0) {
      auto length = strings.take(4);
      if (!length) return false;
      const int32_t n = le_i32(length->data());
      if (n < 0 || !strings.skip(static_cast<size_t>(n))) return false;
    }
  }
  if (name == "chunkCount") {
    if (value.size() != 4) return false;
    const int32_t chunks = le_i32(value.data());
    return chunks >= 0 && uint64_t(chunks) * 8 <= file_size;
  }
  return true;
}

std::optional<Summary> summarise(Bytes data) {
  ByteReader in(data);
  auto magic = in.u32le();
  auto version = in.u32le();
  if (!magic || *magic != 20000630 || !version) return std::nullopt;
  const size_t max_name = (*version & 0x400) ? 255 : 31;
  const bool multi_part = *version & 0x1000;
  Summary s;
  for (unsigned header = 0;; ++header) {
    unsigned attributes = 0;
    for (;; ++attributes) {
      auto name = c_string(in, max_name);
      if (!name) return std::nullopt;
      if (name->empty()) break;
      auto type = c_string(in, max_name);
      auto size = in.u32le();
      if (!type || !size) return std::nullopt;
      auto value = in.take(*size);
      if (!value || !attribute_fits(*type, *name, *value, data.size())) return std::nullopt;
      if (header != 0) continue;
      if (*name == "dataWindow" && *type == "box2i" && value->size() == 16) {
        const uint8_t* v = value->data();
        s.min_x = le_i32(v), s.min_y = le_i32(v + 4), s.max_x = le_i32(v + 8), s.max_y = le_i32(v + 12);
        s.found_window = true;
      } else if (*name == "channels" && *type == "chlist") {
        ByteReader list(*value);
        while (auto channel = c_string(list, 255)) {
          if (channel->empty()) break;
          if (*channel == "A") s.alpha = true;
          list.skip(16);
        }
      }
    }
    // A single-part file has one header; a multi-part list ends with an empty one.
    if (!multi_part || (attributes == 0 && header > 0)) break;
    if (attributes == 0) return std::nullopt;
  }
  if (!s.found_window) return std::nullopt;
  return s;
}

}  // namespace

Result<Image> exr(Bytes data, const Limits& limits) {
  auto summary = summarise(data);
  if (!summary) return bad("not an OpenEXR file");
  const int64_t width = int64_t{summary->max_x} - summary->min_x + 1;
  const int64_t height = int64_t{summary->max_y} - summary->min_y + 1;
  if (width <= 0 || height <= 0) return bad("empty data window");
  const Layout layout = summary->alpha ? Layout::RGBA32F : Layout::RGB32F;
  auto bytes = checked_pixel_bytes(static_cast<uint64_t>(width), static_cast<uint64_t>(height), layout, limits);
  if (!bytes) return bytes.error();

  // Every image that fits the cap is at most this wide or high (three floats per
  // pixel), so the library may refuse anything larger while it reads the header.
  const auto max_side = static_cast<int>(std::min<size_t>(limits.max_decoded_bytes / 12, INT32_MAX));
  Imf::Header::setMaxImageSize(max_side, max_side);
  Imf::Header::setMaxTileSize(4096, 4096);

  try {
    MemoryStream stream(data);
    Imf::MultiPartInputFile file(stream, 0);
    const Imf::Header& header = file.header(0);
    if (header.hasType() && Imf::isDeepData(header.type())) return bad("deep images are not supported");
    const Imath::Box2i window = header.dataWindow();
    if (window.min.x != summary->min_x || window.min.y != summary->min_y || window.max.x != summary->max_x ||
        window.max.y != summary->max_y) {
      return bad("inconsistent header");
    }
    const Imf::ChannelList& channels = header.channels();
    const bool has_rgb = channels.findChannel("R") || channels.findChannel("G") || channels.findChannel("B");
    const bool has_y = channels.findChannel("Y") != nullptr;
    if (!has_rgb && !has_y) return bad("no colour channels");
    if ((channels.findChannel("A") != nullptr) != summary->alpha) return bad("inconsistent header");
    if (header.hasTileDescription()) {
      // The library caches a whole row of tiles in the file's own channels.
      const uint64_t tile_row_bytes = uint64_t(width) * header.tileDescription().ySize * 16;
      if (tile_row_bytes > limits.max_decoded_bytes) return too_large_error(uint64_t(width), uint64_t(height));
    }

    // Rows are added as the library delivers them, so a file whose pixel data is
    // missing costs only the rows it reached. The buffer is reserved whole, so its
    // address, which the frame buffer holds, never moves.
    auto image = reserve_image(static_cast<uint64_t>(width), static_cast<uint64_t>(height), layout, limits);
    if (!image) return image.error();
    const size_t pixel = bytes_per_pixel(layout);
    char* base = reinterpret_cast<char*>(grow_rows(*image, 0));
    Imf::FrameBuffer frame;
    auto slice = [&](size_t channel, double fill) {
      return Imf::Slice::Make(Imf::FLOAT, base + channel * 4, window, pixel, image->row_bytes(), 1, 1, fill);
    };
    if (has_rgb) {
      frame.insert("R", slice(0, 0.0));
      frame.insert("G", slice(1, 0.0));
      frame.insert("B", slice(2, 0.0));
    } else {
      frame.insert("Y", slice(0, 0.0));
    }
    if (summary->alpha) frame.insert("A", slice(3, 1.0));

    Imf::InputPart part(file, 0);
    part.setFrameBuffer(frame);
    // Whole rows of tiles at a time, so that no tile is decoded twice.
    int64_t rows_per_read = 64;
    if (header.hasTileDescription()) {
      const int64_t tile = std::max<int64_t>(1, header.tileDescription().ySize);
      rows_per_read = tile * std::max<int64_t>(1, rows_per_read / tile);
    }
    for (int64_t y = 0; y < height; y += rows_per_read) {
      const int64_t rows = std::min(rows_per_read, height - y);
      grow_rows(*image, static_cast<size_t>(y + rows));
      part.readPixels(static_cast<int>(window.min.y + y), static_cast<int>(window.min.y + y + rows - 1));
    }

    if (!has_rgb) {
      for (size_t i = 0; i < image->pixels.size(); i += pixel) {
        std::memcpy(&image->pixels[i + 4], &image->pixels[i], 4);
        std::memcpy(&image->pixels[i + 8], &image->pixels[i], 4);
      }
    }
    return image;
  } catch (const std::exception& e) {
    return bad(e.what());
  } catch (...) {
    return bad("unreadable file");
  }
}

}  // namespace icon_converter::decode
