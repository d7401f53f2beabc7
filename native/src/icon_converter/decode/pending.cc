// Formats whose decoders are not built yet. They fail honestly instead of pretending.
#include "decode/decoders.h"

namespace icon_converter::decode {
namespace {
// Reports ErrorKind::Format, not the ErrorKind::Decode used for damaged data, so a caller can tell
// an unsupported format from a broken file.
Error not_yet(Format f) {
  return Error{ErrorKind::Format, "The image format " + std::string(format_name(f)) + " is not supported"};
}
}  // namespace

// The parameters are unnamed because neither the data nor the limits are looked at: empty, damaged
// or oversized input gets the same error. The returned Error converts to a failed Result.
Result<Image> webp(Bytes, const Limits&) { return not_yet(Format::WebP); }
Result<Image> pnm(Bytes, const Limits&) { return not_yet(Format::Pnm); }
Result<Image> tiff(Bytes, const Limits&) { return not_yet(Format::Tiff); }
Result<Image> tga(Bytes, const Limits&) { return not_yet(Format::Tga); }
Result<Image> dds(Bytes, const Limits&) { return not_yet(Format::Dds); }
Result<Image> ico(Bytes, const Limits&) { return not_yet(Format::Ico); }
Result<Image> hdr(Bytes, const Limits&) { return not_yet(Format::Hdr); }
Result<Image> exr(Bytes, const Limits&) { return not_yet(Format::OpenExr); }
Result<Image> farbfeld(Bytes, const Limits&) { return not_yet(Format::Farbfeld); }
Result<Image> qoi(Bytes, const Limits&) { return not_yet(Format::Qoi); }

}  // namespace icon_converter::decode
