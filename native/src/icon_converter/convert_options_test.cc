// Conversions as IconOptions ask for them: proportions kept, an icon written at a
// chosen path, and the causes a failure carries beside its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "icon_converter/convert.h"
#include "icon_converter/decode.h"
#include "icon_converter/rgba8.h"
#include "platform/files.h"
#include "resample/resample_test_util.h"
#include "stream_load.h"
#include "test_util.h"

namespace icon_converter {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

std::string u8(const fs::path& p) { return platform::utf8_path(p); }

IconOptions keeping_aspect() {
  IconOptions options;
  options.keep_aspect = true;
  return options;
}

IconOptions at_path(const fs::path& path) {
  IconOptions options;
  options.output_path = u8(path);
  return options;
}

// The six images of an icon file as RGBA8, in the order stored, each checked to be
// a square PNG of its size.
std::vector<std::vector<uint8_t>> icon_images(const fs::path& icon) {
  const auto bytes = test_util::read_file(icon);
  auto le32 = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  std::vector<std::vector<uint8_t>> images;
  if (bytes.size() < 6 + 16 * ICON_SIZES.size() || bytes[4] != ICON_SIZES.size()) {
    ADD_FAILURE() << "not a six-image icon";
    return images;
  }
  for (size_t i = 0; i < ICON_SIZES.size(); ++i) {
    const size_t entry = 6 + 16 * i;
    EXPECT_EQ(bytes[entry], ICON_SIZES[i] % 256);
    EXPECT_EQ(bytes[entry + 1], ICON_SIZES[i] % 256);
    const size_t length = le32(entry + 8), offset = le32(entry + 12);
    if (offset > bytes.size() || length > bytes.size() - offset) {
      ADD_FAILURE() << "image " << i << " lies outside the file";
      return {};
    }
    uint32_t w = 0, h = 0;
    images.push_back(test_util::decode_png_rgba8(
        std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length)),
        &w, &h));
    EXPECT_EQ(w, ICON_SIZES[i]);
    EXPECT_EQ(h, ICON_SIZES[i]);
  }
  return images;
}

// The names in a folder, to see that nothing (no temporary file) was left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(u8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

struct Fit {
  uint32_t w, h, x, y;
};

TEST(KeepAspect, EachSizeIsTheProportionalPictureCentredOnATransparentSquare) {
  // Per icon size 256, 128, 64, 48, 32, 16: the picture's size in the square and its
  // place. Rounding of halves, a 1-pixel floor, and odd and even margins all occur.
  const struct {
    uint32_t width, height;
    std::array<Fit, 6> fits;
  } cases[] = {
      {1, 1000, {{{1, 256, 127, 0}, {1, 128, 63, 0}, {1, 64, 31, 0}, {1, 48, 23, 0}, {1, 32, 15, 0}, {1, 16, 7, 0}}}},
      {1000, 1, {{{256, 1, 0, 127}, {128, 1, 0, 63}, {64, 1, 0, 31}, {48, 1, 0, 23}, {32, 1, 0, 15}, {16, 1, 0, 7}}}},
      {3, 2,
       {{{256, 171, 0, 42}, {128, 85, 0, 21}, {64, 43, 0, 10}, {48, 32, 0, 8}, {32, 21, 0, 5}, {16, 11, 0, 2}}}},
      {2, 3,
       {{{171, 256, 42, 0}, {85, 128, 21, 0}, {43, 64, 10, 0}, {32, 48, 8, 0}, {21, 32, 5, 0}, {11, 16, 2, 0}}}},
      {100, 37,
       {{{256, 95, 0, 80}, {128, 47, 0, 40}, {64, 24, 0, 20}, {48, 18, 0, 15}, {32, 12, 0, 10}, {16, 6, 0, 5}}}},
      {37, 100,
       {{{95, 256, 80, 0}, {47, 128, 40, 0}, {24, 64, 20, 0}, {18, 48, 15, 0}, {12, 32, 10, 0}, {6, 16, 5, 0}}}},
      {5, 3, {{{256, 154, 0, 51}, {128, 77, 0, 25}, {64, 38, 0, 13}, {48, 29, 0, 9}, {32, 19, 0, 6}, {16, 10, 0, 3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    for (size_t i = 0; i < ICON_SIZES.size(); ++i) {
      const TargetSize fit = proportional_size(c.width, c.height, ICON_SIZES[i]);
      EXPECT_EQ(fit.width, c.fits[i].w) << ICON_SIZES[i];
      EXPECT_EQ(fit.height, c.fits[i].h) << ICON_SIZES[i];
    }

    // Opaque everywhere, so the picture's edges show in the alpha of the icon.
    TempDir dir;
    const auto rgb = test_util::noise(size_t{c.width} * c.height * 3, c.width * 7 + c.height);
    test_util::write_file(dir / "picture.png", test_util::encode_png(c.width, c.height, 3, 8, rgb));
    auto icon = convert_to_ico(u8(dir / "picture.png"), keeping_aspect());
    ASSERT_TRUE(icon) << icon.error().message;
    auto source = load_image(u8(dir / "picture.png"), {});
    ASSERT_TRUE(source);
    const auto images = icon_images(platform::path_from_utf8(*icon));
    ASSERT_EQ(images.size(), ICON_SIZES.size());
    for (size_t i = 0; i < ICON_SIZES.size(); ++i) {
      SCOPED_TRACE(ICON_SIZES[i]);
      const uint32_t side = ICON_SIZES[i];
      const Fit& f = c.fits[i];
      const auto inner = to_rgba8(resample_reference(*source, f.w, f.h));
      std::vector<uint8_t> want(size_t{side} * side * 4, 0);
      for (uint32_t r = 0; r < f.h; ++r) {
        std::copy_n(inner.begin() + std::ptrdiff_t{r} * f.w * 4, size_t{f.w} * 4,
                    want.begin() + (std::ptrdiff_t{f.y + r} * side + f.x) * 4);
      }
      EXPECT_TRUE(images[i] == want) << "the picture is not the reference at " << f.w << " x " << f.h << " placed at "
                                     << f.x << ", " << f.y << " on a transparent square";
    }
  }
}

TEST(KeepAspect, ASquarePictureGivesTheSameIconAsWithout) {
  for (uint32_t side : {1u, 7u, 300u}) {
    SCOPED_TRACE(side);
    TempDir dir;
    const auto rgba = test_util::noise(size_t{side} * side * 4, side);
    test_util::write_file(dir / "square.png", test_util::encode_png(side, side, 4, 8, rgba));
    auto plain = convert_to_ico(u8(dir / "square.png"));
    auto kept = convert_to_ico(u8(dir / "square.png"), keeping_aspect());
    ASSERT_TRUE(plain && kept);
    EXPECT_NE(*plain, *kept);
    EXPECT_EQ(test_util::read_file(platform::path_from_utf8(*plain)),
              test_util::read_file(platform::path_from_utf8(*kept)));
  }
}

TEST(OutputPath, TheIconIsWrittenExactlyThereAndReplacesAFileOnlyWhenComplete) {
  TempDir dir;
  test_util::write_file(dir / "photo.png", test_util::tiny_png());
  fs::create_directory(dir / "icons");
  const std::vector<uint8_t> old_bytes = {'o', 'l', 'd'};
  test_util::write_file(dir / "icons" / "taken.ico", old_bytes);

  // A new name, then one already taken: both exactly at the path, no free-name rule.
  for (const char* name : {"chosen name.ico", "taken.ico"}) {
    SCOPED_TRACE(name);
    const fs::path target = dir / "icons" / name;
    auto icon = convert_to_ico(u8(dir / "photo.png"), at_path(target));
    ASSERT_TRUE(icon) << icon.error().message;
    EXPECT_EQ(*icon, u8(target));
    EXPECT_EQ(icon_images(target).size(), ICON_SIZES.size());
  }
  EXPECT_EQ(names_in(dir / "icons"), (std::vector<std::string>{"chosen name.ico", "taken.ico"}));
  EXPECT_FALSE(fs::exists(dir / "photo.ico")) << "nothing beside the source";

  // Every failure leaves the file there as it was, and no temporary beside it.
  test_util::write_file(dir / "icons" / "taken.ico", old_bytes);
  test_util::write_file(dir / "broken.png", {0x89, 'P', 'N', 'G'});
  fs::create_directory(dir / "icons" / "a folder.ico");
  const struct {
    const char* what;
    fs::path source, target;
    const char* step;
  } failures[] = {
      {"the picture cannot be read", dir / "broken.png", dir / "icons" / "taken.ico", "이미지 로드 실패: "},
      {"a folder holds the name (found only after the icon is written)", dir / "photo.png",
       dir / "icons" / "a folder.ico", "파일 생성 실패: "},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    auto icon = convert_to_ico(u8(f.source), at_path(f.target));
    ASSERT_FALSE(icon);
    EXPECT_TRUE(icon.error().message.starts_with(f.step)) << icon.error().message;
    EXPECT_EQ(test_util::read_file(dir / "icons" / "taken.ico"), old_bytes);
    EXPECT_TRUE(fs::is_directory(dir / "icons" / "a folder.ico"));
    EXPECT_EQ(names_in(dir / "icons"), (std::vector<std::string>{"a folder.ico", "chosen name.ico", "taken.ico"}));
  }
}

TEST(Causes, TheCreateStepSaysWhenTheFolderIsMissingOrRefusesWriting) {
  TempDir dir;
  test_util::write_file(dir / "photo.png", test_util::tiny_png());

  IconOptions into_missing;
  into_missing.output_dir = u8(dir / "gone");
  const struct {
    const char* what;
    IconOptions options;
  } missing[] = {
      {"output path", at_path(dir / "gone" / "photo.ico")},
      {"output folder", into_missing},
  };
  for (const auto& m : missing) {
    SCOPED_TRACE(m.what);
    auto icon = convert_to_ico(u8(dir / "photo.png"), m.options);
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().message, "파일 생성 실패: " + test_util::missing_folder_text());
    EXPECT_EQ(icon.error().cause, base::Cause::FolderMissing);
  }

  const auto refusing = test_util::refusing_folder(dir);
  if (!refusing) GTEST_SKIP() << "no folder here refuses this process";
  const auto before = names_in(*refusing);
  IconOptions into_refusing;
  into_refusing.output_dir = u8(*refusing);
  for (const IconOptions& options : {at_path(*refusing / "photo.ico"), into_refusing}) {
    auto icon = convert_to_ico(u8(dir / "photo.png"), options);
    ASSERT_FALSE(icon);
    EXPECT_TRUE(icon.error().message.starts_with("파일 생성 실패: ")) << icon.error().message;
    EXPECT_EQ(icon.error().cause, base::Cause::NotWritable) << icon.error().message;
  }
  EXPECT_EQ(names_in(*refusing), before);
  // Writable again only if it is our own, so that the test folder can be removed.
  if (refusing->parent_path() == dir.path()) fs::permissions(*refusing, fs::perms::owner_all, fs::perm_options::add);
}

// Every file as the manifest lists it: "decode" rows convert and give their size.
struct CorpusFile {
  const char* path;
  uint64_t width, height;
};

TEST(Causes, TheMemoryLimitCarriesThePicturesSizeFromEveryDecoder) {
  const CorpusFile files[] = {
      {"bmp/g_pal1.bmp", 127, 64},        {"dds/bc1.dds", 256, 256},          {"exr/AllHalfValues.exr", 256, 256},
      {"ff/made_basn0g08.ff", 32, 32},    {"gif/anim_interlaced.gif", 32, 32}, {"hdr/image1.hdr", 128, 85},
      {"ico/bmp_v5_with_icc.ico", 127, 64}, {"ico/png_rgb8.ico", 32, 32},      {"jpeg/exif_xmp_metadata.jpg", 5, 5},
      {"png/apng_ball.png", 100, 100},    {"pnm/flower_small_g_depth5.pgm", 510, 532}, {"qoi/hopper.qoi", 128, 128},
      {"tga/200x32_l_bl_rle.tga", 200, 32}, {"tiff/fax4.tiff", 1080, 671},
      {"webp/advertises_rgba_frames_rgb.webp", 265, 199},
  };
  Limits nothing_fits;
  nothing_fits.max_decoded_bytes = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    TempDir dir;
    const fs::path copy = dir / fs::path(f.path).filename().string();
    fs::copy_file(test_util::data_path(std::string("corpus/") + f.path), copy);
    auto icon = convert_to_ico(u8(copy), IconOptions{}, nothing_fits);
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().message, "이미지 로드 실패: Memory limit exceeded");
    EXPECT_EQ(icon.error().cause, base::Cause::TooLarge);
    EXPECT_EQ(icon.error().width, f.width);
    EXPECT_EQ(icon.error().height, f.height);
  }
}

TEST(Causes, ADecodeFailureNamesTheFormatTheContentReallyIs) {
  const struct {
    const char* path;  // in the corpus
    const char* name;  // as the copy is named
    std::optional<Format> content;
    Format extension;
  } cases[] = {
      {"png/made_jpeg_named.png", "photo.png", Format::Jpeg, Format::Png},
      {"tiff/made_jpeg_named.tif", "photo.tif", Format::Jpeg, Format::Tiff},
      {"webp/made_png_named.webp", "photo.webp", Format::Png, Format::WebP},
      {"pnm/made_png_named.pgm", "photo.pgm", Format::Png, Format::Pnm},
      {"qoi/made_png_named.qoi", "photo.qoi", Format::Png, Format::Qoi},
      {"avif/made_png_named.avif", "photo.avif", Format::Png, Format::Avif},
      {"gif/anim_interlaced.gif", "photo.jpg", Format::Gif, Format::Jpeg},
      {"bmp/g_pal1.bmp", "photo.png", Format::Bmp, Format::Png},
      {"hdr/image1.hdr", "photo.exr", Format::Hdr, Format::OpenExr},
      {"exr/AllHalfValues.exr", "photo.dds", Format::OpenExr, Format::Dds},
      {"ff/made_basn0g08.ff", "photo.qoi", Format::Farbfeld, Format::Qoi},
      {"qoi/hopper.qoi", "photo.ff", Format::Qoi, Format::Farbfeld},
      {"dds/bc1.dds", "photo.bmp", Format::Dds, Format::Bmp},
      {"ico/png_rgb8.ico", "photo.tiff", Format::Ico, Format::Tiff},
      {"tiff/fax4.tiff", "photo.gif", Format::Tiff, Format::Gif},
      {"webp/advertises_rgba_frames_rgb.webp", "photo.hdr", Format::WebP, Format::Hdr},
      {"pnm/flower_small_g_depth5.pgm", "photo.ico", Format::Pnm, Format::Ico},
      {"jpeg/exif_xmp_metadata.jpg", "photo.webp", Format::Jpeg, Format::WebP},
      // TGA has no signature to tell it by; a damaged file of the right format is
      // only damaged.
      {"tga/200x32_l_bl_rle.tga", "photo.png", std::nullopt, Format::Png},
      {"bmp/b_badbitcount.bmp", "photo.bmp", std::nullopt, Format::Bmp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " as " + c.name);
    TempDir dir;
    fs::copy_file(test_util::data_path(std::string("corpus/") + c.path), dir / c.name);
    auto plain = convert_to_ico(u8(dir / c.name));
    auto kept = convert_to_ico(u8(dir / c.name), keeping_aspect());
    for (const auto* icon : {&plain, &kept}) {
      ASSERT_FALSE(*icon);
      const Error& e = icon->error();
      EXPECT_TRUE(e.message.starts_with("이미지 로드 실패: ")) << e.message;
      if (c.content) {
        EXPECT_EQ(e.cause, base::Cause::FormatMismatch) << e.message;
        EXPECT_EQ(e.content_format, format_name(*c.content));
        EXPECT_EQ(e.extension_format, format_name(c.extension));
      } else {
        EXPECT_EQ(e.cause, base::Cause::None) << e.message;
        EXPECT_EQ(e.content_format, "");
      }
    }
    EXPECT_EQ(plain.error().message, kept.error().message);
  }
}

TEST(Causes, SignaturesAreReadOnlyWhereTheyAreUnmistakable) {
  auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  const struct {
    const char* what;
    std::vector<uint8_t> head;
    std::optional<Format> want;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"text", bytes("hello, world\n"), std::nullopt},
      {"PNG cut inside its signature", {0x89, 'P', 'N', 'G', '\r'}, std::nullopt},
      {"RIFF of another kind", bytes("RIFF\x10\0\0\0WAVEfmt "), std::nullopt},
      {"a line starting with BM", bytes("BMW cars and more text here"), std::nullopt},
      {"BMP with an info header", bytes(std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18)), Format::Bmp},
      {"P and a digit in a word", bytes("P7zip archive"), std::nullopt},
      {"PAM", bytes("P7\nWIDTH 1\n"), Format::Pnm},
      {"icon directory with no image", {0, 0, 1, 0, 0, 0}, std::nullopt},
      {"cursor directory", {0, 0, 2, 0, 1, 0}, std::nullopt},
      {"icon directory", {0, 0, 1, 0, 1, 0}, Format::Ico},
      {"big-endian TIFF", {'M', 'M', 0, '*', 0, 0, 0, 8}, Format::Tiff},
      {"BigTIFF", {'I', 'I', '+', 0, 8, 0, 0, 0}, Format::Tiff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(format_from_content(c.head), c.want);
  }
}

}  // namespace
}  // namespace icon_converter
