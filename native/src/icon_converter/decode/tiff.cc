// TIFF through libtiff. Grey, grey+alpha, RGB and RGBA at 8 or 16 bits and 32-bit
// float RGB(A) are read as stored, so deep sources keep their precision; everything
// else (palettes, bilevel, YCbCr, CMYK, LogLuv, old-style JPEG, planar files, ...)
// goes through libtiff's RGBA reader. Only the first image is read.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decode/decoders.h"

namespace icon_converter::decode {
namespace {

// The file in memory as libtiff sees it, and the first error libtiff reported.
struct Source {
  Bytes data;
  uint64_t pos = 0;
  std::string error;
  std::string warning;  // the first one since reading pixels began
  bool reading_pixels = false;
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<Source*>(h);
  if (size <= 0 || s->pos >= s->data.size()) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  else if (whence == SEEK_END) base = s->data.size();
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + off;  // reads past the end return nothing
  return s->pos;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Source*>(h)->data.size(); }
// libtiff reads the mapped bytes only, and its mapped path tolerates byte counts that
// overstate a tile or strip, which some valid writers produce.
int map_proc(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(h);
  *base = const_cast<uint8_t*>(s->data.data());
  *size = s->data.size();
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* s = static_cast<Source*>(user);
  if (s->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->error = text;
  }
  return 1;  // handled: nothing reaches the process-wide handler or stderr
}
// Most warnings are harmless (odd tags, old-style JPEG, a missing end code), but the
// fax decoders only warn when a line has the wrong length or the data ends early,
// and then fill in pixels they could not read: a picture decoded from garbage.
int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<Source*>(user);
  const bool fax = module != nullptr && std::strncmp(module, "Fax", 3) == 0;
  if (fax && s->reading_pixels && s->warning.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->warning = text;
  }
  return 1;
}

struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The RGBA reader's band of 4-byte pixels stays under this size unless a single row is larger.
constexpr uint64_t MAX_BAND_BYTES = uint64_t{64} << 20;

Error bad(const Source& src, std::string_view fallback) {
  if (!src.error.empty()) return format_error(Format::Tiff, src.error);
  if (!src.warning.empty()) return format_error(Format::Tiff, src.warning);
  return format_error(Format::Tiff, fallback);
}

// Pixels were read without error; a warning from the codec still means damaged data.
bool pixels_clean(const Source& src) { return src.error.empty() && src.warning.empty(); }

struct Fields {
  uint32_t width = 0, height = 0;
  uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
  bool premultiplied = false;
};

// The layout read straight from the file, or nothing when the RGBA reader is needed.
// A second grey sample or a fourth RGB sample is taken as alpha whatever kind of
// extra sample the file declares, since that is what writers of such files mean.
std::optional<Layout> direct_layout(const Fields& f) {
  if (f.planar != PLANARCONFIG_CONTIG) return std::nullopt;
  const bool grey = f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
  if (f.format == SAMPLEFORMAT_UINT && (f.bps == 8 || f.bps == 16)) {
    const bool deep = f.bps == 16;
    if (grey && f.spp == 1) return deep ? Layout::L16 : Layout::L8;
    if (grey && f.spp == 2) return deep ? Layout::LA16 : Layout::LA8;
    if (f.photometric == PHOTOMETRIC_RGB && f.spp == 3) return deep ? Layout::RGB16 : Layout::RGB8;
    if (f.photometric == PHOTOMETRIC_RGB && f.spp == 4) return deep ? Layout::RGBA16 : Layout::RGBA8;
  }
  if (f.format == SAMPLEFORMAT_IEEEFP && f.bps == 32 && f.photometric == PHOTOMETRIC_RGB) {
    if (f.spp == 3) return Layout::RGB32F;
    if (f.spp == 4) return Layout::RGBA32F;
  }
  return std::nullopt;
}

template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Inverts MINISWHITE grey and undoes premultiplied alpha, in place.
void finish_direct(Image& image, const Fields& f) {
  const unsigned channels = channel_count(image.layout);
  const unsigned size = bytes_per_channel(image.layout);
  const size_t pixels = size_t{image.width} * image.height;
  uint8_t* p = image.pixels.data();
  for (size_t i = 0; i < pixels; ++i, p += channels * size) {
    if (f.photometric == PHOTOMETRIC_MINISWHITE) {
      if (size == 1) p[0] = static_cast<uint8_t>(255 - p[0]);
      else store<uint16_t>(p, static_cast<uint16_t>(65535 - load<uint16_t>(p)));
    }
    if (!f.premultiplied) continue;
    const unsigned colours = channels - 1;
    uint8_t* a = p + colours * size;
    if (size == 1) {
      const unsigned alpha = *a;
      for (unsigned c = 0; c < colours; ++c) p[c] = alpha ? uint8_t(std::min(255u, (p[c] * 255u + alpha / 2) / alpha)) : 0;
    } else if (size == 2) {
      const uint32_t alpha = load<uint16_t>(a);
      for (unsigned c = 0; c < colours; ++c) {
        const uint32_t v = load<uint16_t>(p + 2 * c);
        store<uint16_t>(p + 2 * c, alpha ? uint16_t(std::min<uint32_t>(65535, (v * 65535 + alpha / 2) / alpha)) : 0);
      }
    } else {
      const float alpha = load<float>(a);
      for (unsigned c = 0; c < colours; ++c) {
        store<float>(p + 4 * c, alpha > 0 ? load<float>(p + 4 * c) / alpha : 0.0f);
      }
    }
  }
}

// Every strip or tile must start inside the file, and uncompressed ones must be there
// in full, before any pixel buffer is allocated: a short file costs nothing.
bool chunks_in_file(TIFF* tif, const Fields& f, uint64_t file_size, uint64_t row_bytes) {
  const bool tiled = TIFFIsTiled(tif);
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (count == 0) return false;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  uint32_t rows_per_strip = f.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (rows_per_strip == 0 || rows_per_strip > f.height) rows_per_strip = f.height;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tif, i);
    if (offset == 0 || offset >= file_size) return false;
    if (compression != COMPRESSION_NONE || row_bytes == 0) continue;
    uint64_t needed = 0;
    if (tiled) {
      needed = static_cast<uint64_t>(TIFFTileSize64(tif));
    } else {
      const uint64_t first_row = uint64_t{i} * rows_per_strip;
      if (first_row >= f.height) break;
      needed = std::min<uint64_t>(rows_per_strip, f.height - first_row) * row_bytes;
    }
    if (needed > file_size - offset) return false;
  }
  return true;
}

// libtiff hands a JBIG strip to the JBIG library as it is, and that library sizes its
// buffers from the strip's own header and aborts the process when an allocation fails:
// a header claiming more than the picture holds must never reach it. The header (BIE)
// gives the lowest and highest resolution layer, the bit planes, and the width and
// height big-endian at bytes 4 and 8. libtiff reverses the bits of every byte of the
// strip before the JBIG library sees it whenever the fill order shares a bit with its
// own (most significant bit first, the default): the header is read as it will be.
bool jbig_headers_fit(TIFF* tif, const Source& src, const Fields& f) {
  constexpr uint64_t HEADER_BYTES = 20;
  uint16_t fill_order = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
  const bool reversed = (fill_order & FILLORDER_MSB2LSB) != 0;
  uint32_t rows_per_strip = f.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (rows_per_strip == 0 || rows_per_strip > f.height) rows_per_strip = f.height;
  const uint32_t count = TIFFNumberOfStrips(tif);
  if (count == 0 || TIFFIsTiled(tif)) return false;
  auto be32 = [](const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; };
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tif, i);
    if (offset > src.data.size() || src.data.size() - offset < HEADER_BYTES) return false;
    uint8_t bie[HEADER_BYTES];
    std::memcpy(bie, src.data.data() + offset, HEADER_BYTES);
    if (reversed) TIFFReverseBits(bie, HEADER_BYTES);
    const uint64_t first_row = uint64_t{i} * rows_per_strip;
    const uint64_t rows = first_row < f.height ? std::min<uint64_t>(rows_per_strip, f.height - first_row) : 0;
    const uint32_t lowest_layer = bie[0], highest_layer = bie[1], planes = bie[2];
    if (lowest_layer != 0 || highest_layer > 31 || planes != 1) return false;
    if (be32(bie + 4) > uint64_t{f.width} * f.bps * f.spp || be32(bie + 8) > rows) return false;
  }
  return true;
}

Result<Image> read_direct(TIFF* tif, Source& src, const Fields& f, Layout layout, const Limits& limits) {
  const uint64_t row_bytes = uint64_t{f.width} * bytes_per_pixel(layout);
  if (!chunks_in_file(tif, f, src.data.size(), row_bytes)) return bad(src, "image data lies outside the file");
  // Compressed data can fill many rows from a few bytes, so rows are added as they
  // are decoded: a file that ends early costs only what it reached.
  auto image = reserve_image(f.width, f.height, layout, limits);
  if (!image) return image.error();
  src.reading_pixels = true;

  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const uint64_t tile_row = uint64_t{tw} * bytes_per_pixel(layout);
    const uint64_t tile_bytes = tile_row * th;
    if (tw == 0 || th == 0 || tile_bytes > limits.max_decoded_bytes || uint64_t(TIFFTileSize64(tif)) < tile_bytes) {
      return bad(src, "bad tile size");
    }
    std::vector<uint8_t> tile(tile_bytes);
    for (uint32_t y0 = 0; y0 < f.height; y0 += th) {
      const uint64_t rows = std::min<uint64_t>(th, f.height - y0);
      uint8_t* base = grow_rows(*image, y0 + rows);
      for (uint32_t x0 = 0; x0 < f.width; x0 += tw) {
        if (TIFFReadTile(tif, tile.data(), x0, y0, 0, 0) < 0 || !pixels_clean(src)) return bad(src, "unreadable tile");
        const uint64_t cols = std::min<uint64_t>(tw, f.width - x0);
        for (uint64_t r = 0; r < rows; ++r) {
          std::memcpy(base + (y0 + r) * row_bytes + x0 * bytes_per_pixel(layout), &tile[r * tile_row],
                      cols * bytes_per_pixel(layout));
        }
      }
    }
  } else {
    // Row by row, even inside one strip: a single strip may hold the whole picture.
    for (uint32_t y = 0; y < f.height; ++y) {
      uint8_t* base = grow_rows(*image, size_t{y} + 1);
      if (TIFFReadScanline(tif, base + y * row_bytes, y, 0) < 0 || !pixels_clean(src)) {
        return bad(src, "strip data is truncated");
      }
    }
  }
  finish_direct(*image, f);
  return image;
}

Result<Image> read_rgba(TIFF* tif, Source& src, const Fields& f, const Limits& limits) {
  char message[1024] = {};
  TIFFRGBAImage reader;
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&reader, tif, 0, message)) {
    return format_error(Format::Tiff, message[0] ? message : "unsupported image");
  }
  struct End {
    TIFFRGBAImage* r;
    ~End() { TIFFRGBAImageEnd(r); }
  } end{&reader};
  if (!chunks_in_file(tif, f, src.data.size(), 0)) return bad(src, "image data lies outside the file");
  const Layout layout = reader.alpha ? Layout::RGBA8 : Layout::RGB8;
  auto bytes = checked_pixel_bytes(f.width, f.height, layout, limits);
  if (!bytes) return bytes.error();

  // Rows in the order stored, like the direct path: the orientation tag is not applied.
  reader.req_orientation = reader.orientation;
  // The reader fills a band of rows at a time, whole strips or tile rows where they
  // fit in a bounded raster, and the image grows band by band: neither a full RGBA
  // raster beside the image nor rows that no data reached.
  uint32_t chunk_rows = f.height;
  if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunk_rows);
  else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunk_rows);
  chunk_rows = std::clamp<uint32_t>(chunk_rows, 1, f.height);
  const uint64_t max_band_rows = std::max<uint64_t>(1, MAX_BAND_BYTES / (uint64_t{f.width} * 4));
  uint64_t band_rows = chunk_rows <= max_band_rows ? max_band_rows / chunk_rows * chunk_rows : max_band_rows;
  band_rows = std::min<uint64_t>(band_rows, f.height);

  auto image = reserve_image(f.width, f.height, layout, limits);
  if (!image) return image.error();
  std::vector<uint32_t> raster(size_t{f.width} * band_rows);
  reader.stoponerr = 1;
  src.reading_pixels = true;
  for (uint32_t y0 = 0; y0 < f.height; y0 += static_cast<uint32_t>(band_rows)) {
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(band_rows, f.height - y0));
    reader.row_offset = static_cast<int>(y0);
    reader.col_offset = 0;
    if (!TIFFRGBAImageGet(&reader, raster.data(), f.width, rows) || !pixels_clean(src)) {
      return bad(src, "unreadable image data");
    }
    uint8_t* out = grow_rows(*image, size_t{y0} + rows) + size_t{y0} * image->row_bytes();
    for (size_t i = 0; i < size_t{f.width} * rows; ++i) {
      const uint32_t px = raster[i];
      const unsigned r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
      if (layout == Layout::RGB8) {
        *out++ = uint8_t(r), *out++ = uint8_t(g), *out++ = uint8_t(b);
        continue;
      }
      // The RGBA reader hands out premultiplied colour; icons want it straight.
      auto straight = [a](unsigned c) { return a ? uint8_t(std::min(255u, (c * 255 + a / 2) / a)) : uint8_t{0}; };
      *out++ = straight(r), *out++ = straight(g), *out++ = straight(b), *out++ = uint8_t(a);
    }
  }
  return image;
}

}  // namespace

Result<Image> tiff(Bytes data, const Limits& limits) {
  Source src;
  src.data = data;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return format_error(Format::Tiff, "out of memory");
  // libtiff refuses any single allocation above the cap on our behalf.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limits.max_decoded_bytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &src);
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("image", "r", &src, read_proc, write_proc, seek_proc,
                                                         close_proc, size_proc, map_proc, unmap_proc, options.get()));
  if (!tif) return bad(src, "not a TIFF file");

  Fields f;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &f.width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &f.height)) {
    return bad(src, "missing image size");
  }
  if (f.width == 0 || f.height == 0) return bad(src, "zero width or height");
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &f.spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &f.bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &f.format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &f.planar);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &f.photometric)) f.photometric = 0xffff;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0 && extra) {
    f.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_JBIG && !jbig_headers_fit(tif.get(), src, f)) {
    return format_error(Format::Tiff, "JBIG data does not match the image's size");
  }
  if (auto layout = direct_layout(f)) {
    auto bytes = checked_pixel_bytes(f.width, f.height, *layout, limits);
    if (!bytes) return bytes.error();
    return read_direct(tif.get(), src, f, *layout, limits);
  }
  return read_rgba(tif.get(), src, f, limits);
}

}  // namespace icon_converter::decode
