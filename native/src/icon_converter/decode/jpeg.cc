// JPEG/JFIF through libjpeg-turbo: grey stays grey, colour becomes RGB8, and
// Adobe CMYK/YCCK is turned into RGB8 here. Scanlines are handed on as they are
// decoded, top to bottom.
// jpeglib.h expects size_t and FILE to be declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// jpeglib.h must come first: jerror.h relies on its types.
#include <jerror.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/decoders.h"
#include "decode/row_decoders.h"
#include "icon_converter/os_error.h"

namespace icon_converter::decode {
namespace {

// libjpeg reports fatal errors through a callback that must not return; it jumps
// back to decode_into(). Everything that owns memory lives in this heap object, so
// the jump skips no destructor and leaves no value indeterminate.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  std::string message;
  bool created = false;
  Error early{ErrorKind::Decode, ""};  // a failure found by our own checks
  bool has_early = false;
  std::vector<uint8_t> row;
  std::vector<uint8_t> cmyk_row;

  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* state = static_cast<JpegState*>(cinfo->client_data);
  char buffer[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, buffer);
  state->message = buffer;
  // The library's working memory has its own bound (below); running into it is the
  // memory limit, not damaged data.
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE || cinfo->err->msg_code == JERR_OUT_OF_MEMORY) {
    state->early = too_large_error();
    state->has_early = true;
  }
  std::longjmp(state->jump, 1);
}

// Warnings about data the library can work around are not fatal, but running out of
// data is: the library would pad the picture with grey and call it decoded.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_error(cinfo);
}

uint8_t cmyk_channel(int inverted_c, int inverted_k) {
  // Adobe writes CMYK inverted, so each sample already is 255 - ink.
  return static_cast<uint8_t>((inverted_c * inverted_k + 127) / 255);
}

// Runs the whole decode; returns false when it failed (state->message or
// state->early says why). `attach` points libjpeg at the input; `unread()` tells how
// many bytes of it libjpeg has not taken into its buffer yet.
template <class Attach, class Unread>
bool decode_into(JpegState* state, Attach attach, Unread unread, const Limits& limits, RowSink& sink) {
  if (setjmp(state->jump)) return false;

  jpeg_decompress_struct* cinfo = &state->cinfo;
  cinfo->err = jpeg_std_error(&state->err);
  state->err.error_exit = on_error;
  state->err.emit_message = on_message;
  cinfo->client_data = state;
  jpeg_create_decompress(cinfo);
  state->created = true;
  // A progressive picture keeps every DCT coefficient until its last scan: 2 bytes per
  // sample, more than its decoded pixels (a 10000 x 10000 4:4:4 one has 286 MiB of
  // pixels and 572 MiB of coefficients). That working memory gets its own bound, a
  // quarter above the pixel cap; the rows then stream on without a whole image.
  cinfo->mem->max_memory_to_use = static_cast<long>(limits.max_decoded_bytes + limits.max_decoded_bytes / 4);

  attach(cinfo);
  jpeg_read_header(cinfo, TRUE);

  Layout layout = Layout::RGB8;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      layout = Layout::L8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      break;
    default:
      cinfo->out_color_space = JCS_RGB;
      break;
  }

  // The picture's size is known from the frame header alone: refuse before any scan is
  // read. Scoped, so that no object with a destructor is alive when libjpeg jumps.
  {
    auto bytes = checked_pixel_bytes(cinfo->image_width, cinfo->image_height, layout, limits);
    if (!bytes) {
      state->early = bytes.error();
      state->has_early = true;
      return false;
    }
  }

  // A progressive picture's coefficients are all kept, and the library clears them as
  // the first scans reach each block. Every block of every component needs a code of
  // at least one bit in its first DC scan, so a file with fewer bytes left than an
  // eighth of its blocks cannot be whole: refuse it before those arrays are touched.
  if (cinfo->progressive_mode) {
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
      blocks += uint64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
    }
    if (cinfo->src->bytes_in_buffer + unread() < blocks / 8) {
      state->early = format_error(Format::Jpeg, "the data ends before the picture does");
      state->has_early = true;
      return false;
    }
  }

  jpeg_start_decompress(cinfo);
  const bool cmyk = cinfo->out_color_space == JCS_CMYK;
  state->row.resize(size_t{cinfo->output_width} * bytes_per_pixel(layout));
  if (cmyk) state->cmyk_row.resize(size_t{cinfo->output_width} * 4);
  sink.begin(cinfo->output_width, cinfo->output_height, layout);

  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* out = state->row.data();
    JSAMPROW row = cmyk ? state->cmyk_row.data() : out;
    jpeg_read_scanlines(cinfo, &row, 1);
    if (cmyk) {
      const uint8_t* in = state->cmyk_row.data();
      for (size_t x = 0; x < cinfo->output_width; ++x) {
        out[3 * x + 0] = cmyk_channel(in[4 * x + 0], in[4 * x + 3]);
        out[3 * x + 1] = cmyk_channel(in[4 * x + 1], in[4 * x + 3]);
        out[3 * x + 2] = cmyk_channel(in[4 * x + 2], in[4 * x + 3]);
      }
    }
    sink.row(state->row);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

template <class Attach, class Unread>
Status run(Attach attach, Unread unread, const Limits& limits, RowSink& sink) {
  auto state = std::make_unique<JpegState>();
  if (!decode_into(state.get(), attach, unread, limits, sink)) {
    if (state->has_early) return state->early;
    return format_error(Format::Jpeg, state->message);
  }
  return ok();
}

}  // namespace

Status jpeg_rows(Bytes data, const Limits& limits, RowSink& sink) {
  if (data.empty()) return format_error(Format::Jpeg, "the file is empty");
  return run([&](j_decompress_ptr cinfo) { jpeg_mem_src(cinfo, data.data(), static_cast<unsigned long>(data.size())); },
             [] { return uint64_t{0}; }, limits, sink);
}

Status jpeg_rows(std::FILE* file, uint64_t file_size, const Limits& limits, RowSink& sink) {
  errno = 0;
  const int first = std::fgetc(file);
  if (first == EOF) {
    if (std::ferror(file)) return os_error(errno != 0 ? errno : EIO);
    return format_error(Format::Jpeg, "the file is empty");
  }
  std::ungetc(first, file);
  // What the file holds past the point the library has read to; unknown (no bound)
  // when the position cannot be told.
  auto unread = [file, file_size]() -> uint64_t {
    const long at = std::ftell(file);
    if (at < 0) return UINT64_MAX / 2;
    return file_size > static_cast<uint64_t>(at) ? file_size - static_cast<uint64_t>(at) : 0;
  };
  auto status = run([&](j_decompress_ptr cinfo) { jpeg_stdio_src(cinfo, file); }, unread, limits, sink);
  // libjpeg sees a failed read as the end of the data; the system's reason is the real one.
  if (!status && std::ferror(file)) return os_error(errno != 0 ? errno : EIO);
  return status;
}

Result<Image> jpeg(Bytes data, const Limits& limits) {
  ImageSink sink;
  if (auto s = jpeg_rows(data, limits, sink); !s) return s.error();
  return sink.take();
}

}  // namespace icon_converter::decode
