#pragma once

#include <cstddef>
#include <cstdint>

#include "icon_converter/decode.h"

namespace vellumet_fuzz {

// The cap used while fuzzing and replaying saved inputs.
inline constexpr size_t FUZZ_MAX_DECODED_BYTES = size_t{64} * 1024 * 1024;

// Decodes `data` as `format` and aborts if the outcome breaks an invariant (a
// failure without text, a buffer that disagrees with the size or passes the cap).
void decode_one(icon_converter::Format format, const uint8_t* data, size_t size);

}  // namespace vellumet_fuzz
