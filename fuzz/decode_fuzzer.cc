// One decoder per binary: VELLUMET_FUZZ_FORMAT names the Format it feeds. The same
// check runs from fuzz_main.cc, which replays saved inputs without libFuzzer.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "decode_fuzzer.h"
#include "icon_converter/decode.h"

namespace vellumet_fuzz {

using namespace icon_converter;

size_t fuzz_cap_bytes() {
  // VELLUMET_FUZZ_CAP_MB raises the cap to the real one for runs that hunt for
  // allocations past it; reading it once keeps every run alike.
  static const size_t cap = [] {
    const char* mb = std::getenv("VELLUMET_FUZZ_CAP_MB");
    return mb != nullptr ? static_cast<size_t>(std::strtoull(mb, nullptr, 10)) << 20 : FUZZ_MAX_DECODED_BYTES;
  }();
  return cap;
}

void decode_one(Format format, const uint8_t* data, size_t size) {
  // A small cap keeps each run fast and lets libFuzzer's malloc limit catch any
  // library that allocates far past the cap on our behalf.
  Limits limits;
  limits.max_decoded_bytes = fuzz_cap_bytes();
  auto image = decode_memory(format, std::span<const uint8_t>(data, size), limits);
  if (!image) {
    // A failure must carry its text; an empty one would reach the user as nothing.
    if (image.error().message.empty()) std::abort();
    return;
  }
  // A decoded image must be exactly the buffer its header promised, within the cap.
  const uint64_t expected = uint64_t{image->width} * image->height * bytes_per_pixel(image->layout);
  if (image->pixels.size() != expected || expected > limits.max_decoded_bytes) std::abort();
}

}  // namespace vellumet_fuzz

#ifdef VELLUMET_FUZZ_FORMAT
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vellumet_fuzz::decode_one(icon_converter::Format::VELLUMET_FUZZ_FORMAT, data, size);
  return 0;
}
#endif
