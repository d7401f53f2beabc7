/*
 * Draws test pictures pixel by pixel from integer formulas, encodes them in memory and stores a
 * fixed set of them on disk. The logo is drawn on its own, while the layout variants are derived
 * from a photo that is rendered first. Both encoders return an empty vector for a layout they do
 * not take, and the file writer turns an empty result into an encode error. The noise generators
 * are local to each call and seeded from constants or the picture's size, so no picture depends on
 * what was made before it.
 */
#include "bench_inputs.h"

// jpeglib.h expects size_t and FILE to be declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace bench {
namespace {

using icon_converter::Image;
using icon_converter::Layout;

// xorshift32: a fixed, portable sequence.
class Noise {
 public:
  // A zero state would stay zero under every shift and xor, so a zero seed is replaced by 1.
  explicit Noise(uint32_t seed) : s_(seed ? seed : 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  // An amplitude of 6 gives next() % 13 - 6, that is -6 to 6. Zero or a negative amplitude returns
  // 0 without advancing the sequence.
  int symmetric(int amplitude) {
    if (amplitude <= 0) return 0;
    return static_cast<int>(next() % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
  }

 private:
  uint32_t s_;
};

uint8_t clamp8(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Width and layout must be set before row_bytes() is asked for the buffer size. The zero fill
// matters: make_logo skips the pixels outside its disc and relies on them being transparent
// already.
Image blank(uint32_t width, uint32_t height, Layout layout) {
  Image img;
  img.width = width;
  img.height = height;
  img.layout = layout;
  img.pixels.assign(img.row_bytes() * height, 0);
  return img;
}

// Centre and radius are in thousandths, the centre of the width and height, the radius of the
// shorter side, so blobs stay round in any aspect ratio. The colours are signed offsets added in
// full at the centre.
struct Blob {
  int64_t cx_permille, cy_permille, r_permille;
  int r, g, b;
};

constexpr Blob BLOBS[] = {
    {250, 300, 180, 90, -40, -60},  {700, 650, 250, -70, 60, 30},  {450, 800, 120, 40, 80, -90},
    {820, 220, 140, -50, -50, 110}, {150, 750, 200, 70, 30, 60},
};

}  // namespace

Image make_logo(uint32_t side) {
  Image img = blank(side, side, Layout::RGBA8);
  const int64_t s = side;
  // Geometry in 1/8 pixel units; 4 x 4 samples per pixel give the edge coverage.
  const int64_t c = 4 * s;              // centre
  // The radii are 42%, 30% and 34% of the side. For side 1024 they come to 3440, 2457 and 2785
  // eighths of a pixel, with the centre at 4096.
  const int64_t disc = (8 * s * 42) / 100;
  const int64_t ring_in = (8 * s * 30) / 100;
  const int64_t ring_out = (8 * s * 34) / 100;
  for (uint32_t y = 0; y < side; ++y) {
    uint8_t* row = img.pixels.data() + size_t{y} * img.row_bytes();
    for (uint32_t x = 0; x < side; ++x) {
      int in_disc = 0;
      int in_ring = 0;
      int in_bar = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          // Samples sit at 1, 3, 5 and 7 eighths within the pixel, so the grid is symmetric about
          // the centre: across a row sx runs from 1 - 4s to 4s - 1.
          const int64_t sx = 8 * int64_t{x} + 2 * j + 1 - c;
          const int64_t sy = 8 * int64_t{y} + 2 * i + 1 - c;
          const int64_t d2 = sx * sx + sy * sy;
          if (d2 < disc * disc) {
            ++in_disc;
            if (d2 >= ring_in * ring_in && d2 < ring_out * ring_out) ++in_ring;
            // Maps sy from -ring_in..ring_in to 0..4; the +1 in the divisor keeps the far end at
            // 4. With ring_in 2457, sy = 0 gives 12285 / 4915 = 2, the gap between the two bars.
            // Values of sy beyond the ring's inside are rejected by the d2 test.
            const int64_t band = (sy + ring_in) * 5 / (2 * ring_in + 1);  // five bands across the ring
            if (d2 < ring_in * ring_in && (band == 1 || band == 3) && std::abs(sx) < ring_in * 6 / 10) ++in_bar;
          }
        }
      }
      if (in_disc == 0) continue;  // transparent black
      int r = static_cast<int>(40 + 180 * int64_t{x} / s);
      int g = static_cast<int>(90 + 120 * int64_t{y} / s);
      int b = static_cast<int>(200 - 100 * (int64_t{x} + y) / (2 * s));
      // White ring and bars mixed in by their coverage within the disc.
      const int white = in_ring + in_bar;
      // Ring and bar samples are disjoint, so white never exceeds in_disc. Dividing by in_disc
      // rather than 16 keeps the colour unmultiplied by alpha, so edge pixels do not darken. With
      // in_disc 8, white 2 and r 100 the result is (600 + 510) / 8 = 138.
      r = (r * (in_disc - white) + 255 * white) / in_disc;
      g = (g * (in_disc - white) + 255 * white) / in_disc;
      b = (b * (in_disc - white) + 255 * white) / in_disc;
      uint8_t* p = row + size_t{x} * 4;
      p[0] = clamp8(r);
      p[1] = clamp8(g);
      p[2] = clamp8(b);
      // Coverage out of 16 samples, rounded: 8 samples give 2048 / 16 = 128 and all 16 give 255.
      p[3] = clamp8((255 * in_disc + 8) / 16);
    }
  }
  return img;
}

Image make_photo(uint32_t width, uint32_t height, int noise) {
  Image img = blank(width, height, Layout::RGB8);
  // The seed depends on the size alone, so two pictures of one size draw the same sequence at any
  // positive amplitude.
  Noise rng(0x9e3779b9u ^ width ^ (height << 16));
  const int64_t w = width;
  const int64_t h = height;
  const int64_t scale = std::max<int64_t>(1, std::min(w, h));
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = img.pixels.data() + size_t{y} * img.row_bytes();
    for (uint32_t x = 0; x < width; ++x) {
      int64_t r = 30 + 180 * int64_t{x} / w;
      int64_t g = 40 + 150 * int64_t{y} / h;
      int64_t b = 90 + 100 * (w - x + int64_t{y}) / (w + h);
      for (const Blob& blob : BLOBS) {
        const int64_t dx = int64_t{x} - blob.cx_permille * w / 1000;
        const int64_t dy = int64_t{y} - blob.cy_permille * h / 1000;
        const int64_t rr = blob.r_permille * scale / 1000;
        const int64_t d2 = dx * dx + dy * dy;
        // The strict comparison also guards the divisions below: in a picture one pixel wide rr
        // rounds down to 0, no d2 is below 0, and the blob is skipped.
        if (d2 < rr * rr) {
          const int64_t f = rr * rr - d2;  // soft falloff towards the rim
          r += blob.r * f / (rr * rr);
          g += blob.g * f / (rr * rr);
          b += blob.b * f / (rr * rr);
        }
      }
      // The patch covers 60% to 90% of the width and 10% to 40% of the height. Its slanted stripes
      // repeat every 24 columns and every 40 rows. The products are 32-bit, which holds for sides
      // up to 429,496,729.
      if (x * 10 >= width * 6 && x * 10 < width * 9 && y * 10 >= height && y * 10 < height * 4) {
        const int64_t t = ((x / 3 + y / 5) % 8) < 4 ? 25 : -25;
        r += t;
        g += t;
        b += t;
      }
      uint8_t* p = row + size_t{x} * 3;
      // One draw per channel in red, green, blue order; reordering these lines would change every
      // generated picture.
      p[0] = clamp8(r + rng.symmetric(noise));
      p[1] = clamp8(g + rng.symmetric(noise));
      p[2] = clamp8(b + rng.symmetric(noise));
    }
  }
  return img;
}

// The whole RGB8 photo and the result are in memory together: an L8 picture of 2^27 pixels needs
// 384 MiB plus 128 MiB.
Image make_in_layout(uint32_t width, uint32_t height, Layout layout) {
  const Image photo = make_photo(width, height, 6);
  Image out = blank(width, height, layout);
  const unsigned channels = icon_converter::channel_count(layout);
  const unsigned bytes = icon_converter::bytes_per_channel(layout);
  Noise rng(0x1234567u);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Pixels are addressed by index rather than through row_bytes(), here and for the output
      // below, so both buffers must have no padding between rows.
      const uint8_t* p = photo.pixels.data() + (size_t{y} * width + x) * 3;
      // Alpha: opaque in the middle, fading to zero at the border.
      const int64_t ex = std::min<int64_t>(x, width - 1 - x) * 255 * 4 / std::max<uint32_t>(width, 1);
      // Alpha reaches full strength a quarter of the way in: with height 1000, row 0 gives 0 and
      // row 250 gives 250 * 1020 / 1000 = 255. A side of 1 or 2 pixels makes the whole picture
      // transparent.
      const int64_t ey = std::min<int64_t>(y, height - 1 - y) * 255 * 4 / std::max<uint32_t>(height, 1);
      const uint8_t alpha = clamp8(std::min(ex, ey));
      uint8_t v[4] = {p[0], p[1], p[2], alpha};
      if (channels <= 2) {
        // The weights add up to 256, so the shift by 8 keeps white at 255. Alpha then moves to the
        // second slot, where two-channel layouts read it; L8 stops after the first.
        v[0] = static_cast<uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
        v[1] = alpha;
      }
      for (unsigned ch = 0; ch < channels; ++ch) {
        uint8_t* dst = out.pixels.data() + ((size_t{y} * width + x) * channels + ch) * bytes;
        if (bytes == 1) {
          dst[0] = v[ch];
        } else if (bytes == 2) {
          const auto s = static_cast<uint16_t>(v[ch] * 257 + (rng.next() % 257) - 128 * (v[ch] > 0 && v[ch] < 255));
          // Samples are stored in the machine's own byte order.
          std::memcpy(dst, &s, 2);
        } else {
          const float f = static_cast<float>(v[ch]) / 255.0f;
          std::memcpy(dst, &f, 4);
        }
      }
    }
  }
  return out;
}

namespace {

// libpng calls this repeatedly with pieces of the file; the io pointer is the vector handed to
// png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

}  // namespace

std::vector<uint8_t> encode_png(const Image& image) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a fatal error by jumping back here, which ends the call with an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  int colour = PNG_COLOR_TYPE_RGBA;
  switch (image.layout) {
    case Layout::L8: colour = PNG_COLOR_TYPE_GRAY; break;
    case Layout::LA8: colour = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case Layout::RGB8: colour = PNG_COLOR_TYPE_RGB; break;
    case Layout::RGBA8: colour = PNG_COLOR_TYPE_RGBA; break;
    default: png_destroy_write_struct(&png, &info); return {};
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  // libpng refuses lines longer than a million pixels unless told otherwise.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, image.width, image.height, 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + size_t{y} * image.row_bytes());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> encode_jpeg(const Image& image, int quality) {
  if (image.layout != Layout::RGB8 && image.layout != Layout::L8) return {};
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The standard handler ends the process on a fatal error, so no failure from libjpeg comes back
  // to the caller. It must be installed before jpeg_create_compress, which may already report
  // errors.
  cinfo.err = jpeg_std_error(&err);  // our own generated input: a failure here is a bug
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  // Starting from a null buffer makes libjpeg allocate and grow one itself. The pointer and size
  // are final only after jpeg_finish_compress, and the caller must free the buffer, hence the copy
  // and the std::free below.
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = image.layout == Layout::RGB8 ? 3 : 1;
  cinfo.in_color_space = image.layout == Layout::RGB8 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults are derived from in_color_space, so that comes first; the quality comes after, or
  // the defaults would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image.pixels.data()) + size_t{cinfo.next_scanline} * image.row_bytes();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(mem, mem + mem_size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

icon_converter::Status write_side_by_side_inputs(const std::filesystem::path& dir) {
  using icon_converter::Error;
  using icon_converter::ErrorKind;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{ErrorKind::Io, "cannot create " + dir.string() + ": " + ec.message()};

  auto write = [&](const char* name, auto make) -> icon_converter::Status {
    const auto path = dir / name;
    // Only the name is checked, not the content: after a change to a generator the old file stays
    // until it is deleted.
    if (std::filesystem::exists(path, ec)) return icon_converter::ok();
    // Pictures are generated only for missing files, so a repeated run skips the costly drawing
    // and encoding.
    const std::vector<uint8_t> bytes = make();
    if (bytes.empty()) return Error{ErrorKind::Encode, std::string("cannot encode ") + name};
    // Written under a temporary name first, so an interrupted run leaves no half file.
    const auto tmp = dir / (std::string(name) + ".part");
    {
      // The inner block closes the stream, flushing it, before the file is renamed.
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!f) return Error{ErrorKind::Io, "cannot write " + tmp.string()};
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) return Error{ErrorKind::Io, "cannot rename " + tmp.string() + ": " + ec.message()};
    return icon_converter::ok();
  };

  if (auto s = write("logo1024.png", [] { return encode_png(make_logo(1024)); }); !s) return s;
  if (auto s = write("photo4000.jpg", [] { return encode_jpeg(make_photo(4000, 3000, 10), 90); }); !s) return s;
  if (auto s = write("big8000.png", [] { return encode_png(make_photo(8000, 8000, 6)); }); !s) return s;
  // The same number of pixels as a tall line, wide lines and a square: no line may
  // cost more per pixel than the square does.
  using icon_converter::Layout;
  // 4194304 is 2048 * 2048 and also 524288 * 8. At one pixel wide the blobs and stripes drop out,
  // leaving gradient and noise.
  if (auto s = write("line1x4194304.png", [] { return encode_png(make_in_layout(1, 4194304, Layout::L8)); }); !s) {
    return s;
  }
  if (auto s = write("line4194304x1.png", [] { return encode_png(make_in_layout(4194304, 1, Layout::L8)); }); !s) {
    return s;
  }
  // The widest flat picture of that count whose resizing fits the working-memory bound
  // (a line of 4 Mi pixels lying down does not: it is refused before decoding).
  if (auto s = write("wide524288x8.png", [] { return encode_png(make_in_layout(524288, 8, Layout::L8)); }); !s) {
    return s;
  }
  if (auto s = write("square2048.png", [] { return encode_png(make_in_layout(2048, 2048, Layout::L8)); }); !s) {
    return s;
  }
  // One grey level throughout: a file of a few kilobytes whose decoding costs next to
  // nothing, so what the line costs beyond the square is all resizing.
  auto flat = [](uint32_t width, uint32_t height) {
    Image image = blank(width, height, Layout::L8);
    std::fill(image.pixels.begin(), image.pixels.end(), uint8_t{128});
    return encode_png(image);
  };
  if (auto s = write("flatline1x4194304.png", [&] { return flat(1, 4194304); }); !s) return s;
  if (auto s = write("flatsquare2048.png", [&] { return flat(2048, 2048); }); !s) return s;
  // A line 32 times as long: no pixel may cost more for being far down a long line.
  if (auto s = write("line1x134217728.png", [] { return encode_png(make_in_layout(1, 1u << 27, Layout::L8)); }); !s) {
    return s;
  }
  // And the squarest picture of about its pixel count (2^27 is no square: 6,082 more).
  if (auto s = write("square11585.png", [] { return encode_png(make_in_layout(11585, 11586, Layout::L8)); }); !s) {
    return s;
  }
  // Reached only when every input is in place, whether made now or found from an earlier run.
  return icon_converter::ok();
}

}  // namespace bench
