#pragma once

// What the decoders' tests share: a table of files a decoder must refuse, each with
// the kind of error and the start of the message the user would see.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/decoders.h"

namespace icon_converter::decode_test {

using Decoder = Result<Image> (*)(decode::Bytes, const Limits&);

struct Refusal {
  const char* name;
  std::vector<uint8_t> file;
  ErrorKind want;
  size_t cap = MAX_DECODED_BYTES;  // the decoder's memory cap for this file
};

// Every case is tried, even after one fails, so a broken decoder shows all it lets
// through at once. Content the decoder cannot read must be named as its own format
// ("Format error decoding <format>"); a picture past the cap must say so before any
// detail.
inline void expect_refusals(Decoder decoder, const std::string& format, std::span<const Refusal> cases) {
  const std::string format_error = "Format error decoding " + format;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decoder(c.file, Limits{c.cap});
    if (r) {
      ADD_FAILURE() << "decoded a " << r->width << " x " << r->height << " picture";
      continue;
    }
    EXPECT_EQ(r.error().kind, c.want) << r.error().message;
    const std::string& prefix = c.want == ErrorKind::TooLarge ? std::string("Memory limit exceeded") : format_error;
    EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
  }
}

}  // namespace icon_converter::decode_test
