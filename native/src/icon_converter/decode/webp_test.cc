#include <gtest/gtest.h>
#include <webp/encode.h>

#include <vector>

#include "decode/decoder_test_util.h"
#include "decode/decoders.h"
#include "test_util.h"

using namespace icon_converter;

namespace {

// Lossless, so the decoded pixels must equal what went in (the encoder's `exact`
// mode keeps colour under zero alpha, which the simple API does by default).
std::vector<uint8_t> lossless(const std::vector<uint8_t>& pixels, int width, int height, bool alpha) {
  uint8_t* out = nullptr;
  const size_t size = alpha ? WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &out)
                            : WebPEncodeLosslessRGB(pixels.data(), width, height, width * 3, &out);
  std::vector<uint8_t> file(out, out + size);
  WebPFree(out);
  return file;
}

}  // namespace

TEST(DecodeWebP, LayoutFollowsTheAlphaFlag) {
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 1, 9, 8, 7, 255, 1, 2, 3, 200, 4, 5, 6, 255};
  auto with_alpha = decode::webp(lossless(rgba, 3, 2, true), Limits{});
  ASSERT_TRUE(with_alpha) << with_alpha.error().message;
  EXPECT_EQ(with_alpha->layout, Layout::RGBA8);
  EXPECT_EQ(with_alpha->pixels, rgba);

  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7};
  auto opaque = decode::webp(lossless(rgb, 2, 2, false), Limits{});
  ASSERT_TRUE(opaque) << opaque.error().message;
  EXPECT_EQ(opaque->layout, Layout::RGB8);
  EXPECT_EQ(opaque->pixels, rgb);
}

TEST(DecodeWebP, AnimationGivesItsFirstFrameOnTheCanvas) {
  auto image = decode::webp(test_util::read_file(test_util::data_path("corpus/webp/anim_random_lossy.webp")), Limits{});
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 99u);
  EXPECT_EQ(image->height, 87u);
}

TEST(DecodeWebP, RefusesDamagedAndOversizedFiles) {
  auto good = lossless(std::vector<uint8_t>(3 * 2 * 4, 100), 3, 2, true);
  auto rgb = lossless(std::vector<uint8_t>(4 * 4 * 3, 100), 4, 4, false);
  const decode_test::Refusal cases[] = {
      {"empty", {}, ErrorKind::Decode},
      {"PNG content", test_util::encode_png(1, 1, 1, 8, {0}), ErrorKind::Decode},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 4), ErrorKind::Decode},
      {"buffer one byte over a small cap", good, ErrorKind::TooLarge, 23},
      // Lossless images are worked on as four bytes a pixel inside libwebp, so an RGB
      // image whose own buffer fits is still refused when that working buffer does not.
      {"lossless working buffer past the cap", rgb, ErrorKind::TooLarge, 4 * 4 * 3},
  };
  decode_test::expect_refusals(decode::webp, "WebP", cases);
  EXPECT_TRUE(decode::webp(good, Limits{24})) << "a buffer of exactly the cap is allowed";
}
