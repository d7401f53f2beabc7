// One table test over the image corpus: every row of MANIFEST.tsv is loaded by path,
// as the user's file would be, and strict rows must end exactly as the manifest says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "icon_converter/convert.h"
#include "icon_converter/decode.h"
#include "icon_converter/rgba8.h"
#include "platform/files.h"
#include "test_util.h"

using namespace icon_converter;
namespace fs = std::filesystem;

namespace {

struct Row {
  std::string path, format, expected, notes;
  uint32_t width = 0, height = 0;
  bool strict = false;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.path; }

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, '\t')) out.push_back(cell);
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

std::vector<Row> manifest() {
  std::ifstream in(test_util::data_path("corpus/MANIFEST.tsv"));
  std::string line;
  std::getline(in, line);
  const auto header = split(line);
  auto column = [&](const std::string& name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t path = column("path"), format = column("format"), expected = column("expected"),
               width = column("width"), height = column("height"), strict = column("strict"), notes = column("notes");
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto cells = split(line);
    cells.resize(std::max(cells.size(), header.size()));
    Row row{cells[path], cells[format], cells[expected], cells[notes]};
    if (!cells[width].empty()) row.width = static_cast<uint32_t>(std::stoul(cells[width]));
    if (!cells[height].empty()) row.height = static_cast<uint32_t>(std::stoul(cells[height]));
    row.strict = cells[strict] == "yes";
    rows.push_back(row);
  }
  return rows;
}

// The decoder name each manifest format must show in a format error.
const std::map<std::string, std::string> FORMAT_NAMES = {
    {"png", "Png"}, {"jpeg", "Jpeg"}, {"gif", "Gif"}, {"webp", "WebP"}, {"pnm", "Pnm"},
    {"tiff", "Tiff"}, {"tga", "Tga"}, {"dds", "Dds"}, {"bmp", "Bmp"}, {"ico", "Ico"},
    {"hdr", "Hdr"}, {"exr", "OpenExr"}, {"farbfeld", "Farbfeld"}, {"qoi", "Qoi"},
};

// Where our documented choice differs from the tools that filled the manifest.
struct Override {
  const char* path;
  uint32_t width, height;
  const char* why;
};
const Override OVERRIDES[] = {
    {"ico/python.ico", 48, 48, "an icon yields its largest entry; the tools took the first (16 x 16)"},
    {"gif/anim_issue_1455_undersized.gif", 100, 100,
     "a GIF yields its first frame on the 100 x 100 logical screen; the tools gave the 50 x 50 frame"},
};

// Error rows whose header already declares more than the cap in the layout we deliver.
const char* const OVER_CAP_BY_HEADER[] = {
    "gif/stall_issue101_infinite_empty_loop.gif",  // logical screen 6727 x 65351, RGBA8
};

// The whole load text a strict error row must give.
std::string expected_error(const Row& row) {
  if (row.notes.find("expect 'Memory limit exceeded'") != std::string::npos ||
      row.notes.find("huge dimensions") != std::string::npos ||
      std::find(std::begin(OVER_CAP_BY_HEADER), std::end(OVER_CAP_BY_HEADER), row.path) != std::end(OVER_CAP_BY_HEADER)) {
    return "Memory limit exceeded";
  }
  if (row.format == "none") return "The image format could not be determined";
  if (row.format == "avif") return "The image format Avif is not supported";
  return "Format error decoding " + FORMAT_NAMES.at(row.format);
}

class Corpus : public testing::TestWithParam<Row> {};

TEST_P(Corpus, EndsAsTheManifestSays) {
  Row row = GetParam();
  for (const auto& o : OVERRIDES) {
    if (row.path == o.path) {
      row.width = o.width;
      row.height = o.height;
      RecordProperty("override", o.why);
    }
  }
#ifdef _WIN32
  if (row.path.ends_with('.')) GTEST_SKIP() << "Windows drops a name's trailing full stop, so no such name can be given";
#endif
  const fs::path file = test_util::data_path("corpus/" + row.path);
  ASSERT_TRUE(fs::exists(file)) << file;
  auto image = load_image(platform::utf8_path(file), Limits{});

  // Whatever the row says: a decoded buffer is exactly what its size and layout need.
  if (image) {
    EXPECT_EQ(image->pixels.size(), uint64_t{image->width} * image->height * bytes_per_pixel(image->layout));
    EXPECT_LE(image->pixels.size(), MAX_DECODED_BYTES);
  } else {
    EXPECT_FALSE(image.error().message.empty());
  }
  if (!row.strict) return;  // either a clean decode or a clean error is right

  // The conversion runs on a copy, so the output lands in a fresh folder.
  test_util::TempDir dir;
  const fs::path copy = dir / file.filename().string();
  fs::copy_file(file, copy);
  auto converted = convert_to_ico(platform::utf8_path(copy));

  if (row.expected == "decode") {
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, row.width);
    EXPECT_EQ(image->height, row.height);
    ASSERT_TRUE(converted) << converted.error().message;
    const auto icon = test_util::read_file(platform::path_from_utf8(*converted));
    ASSERT_GE(icon.size(), 102u);
    EXPECT_EQ(std::vector<uint8_t>(icon.begin(), icon.begin() + 6), (std::vector<uint8_t>{0, 0, 1, 0, 6, 0}));
  } else {
    ASSERT_FALSE(image) << "decoded " << image->width << " x " << image->height;
    const std::string want = expected_error(row);
    ASSERT_EQ(image.error().message.rfind(want, 0), 0u) << image.error().message << "\nwanted: " << want;
    if (want.rfind("Format error", 0) == 0) {
      // Nothing else may follow the name but ": " and a detail.
      const std::string rest = image.error().message.substr(want.size());
      EXPECT_TRUE(rest.empty() || rest.rfind(": ", 0) == 0) << image.error().message;
    }
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().message, "이미지 로드 실패: " + image.error().message);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "nothing is written";
  }
}

std::string test_name(const testing::TestParamInfo<Row>& info) {
  std::string name = info.param.path;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Manifest, Corpus, testing::ValuesIn(manifest()), test_name);

TEST(CorpusManifest, ListsEveryFile) {
  std::vector<std::string> listed;
  for (const auto& row : manifest()) listed.push_back(row.path);
  std::sort(listed.begin(), listed.end());
  const fs::path root = test_util::data_path("corpus");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().parent_path() == root) continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), relative)) << relative << " is not in the manifest";
  }
}

}  // namespace

namespace {

Image load(const std::string& relative) {
  auto image = load_image(platform::utf8_path(test_util::data_path("corpus/" + relative)), Limits{});
  if (!image) throw std::runtime_error(relative + ": " + image.error().message);
  return std::move(image).value();
}

}  // namespace

// The same picture written by independent tools in different formats must decode to
// the same pixels, so each decoder is checked against another one built on other code.
// (The PNG side is our libspng decoder: libpng's simplified reader would apply the
// files' gamma chunks, which icons never do.)
TEST(CorpusPairs, SamePictureDecodesAlikeInEveryFormat) {
  const struct {
    const char* file;
    const char* other;
  } pairs[] = {
      {"qoi/made_basn6a08.qoi", "png/basn6a08.png"},
      {"qoi/made_basn2c08.qoi", "png/basn2c08.png"},
      {"pnm/made_rgba8.pam", "png/basn6a08.png"},
      {"tiff/rgb_3c_8b.tiff", "pnm/rgb_3c_8b.ppm"},
      {"pnm/made_rgba16.pam", "ff/made_basn6a16.ff"},
      {"pnm/made_rgba16.pam", "png/basn6a16.png"},
  };
  for (const auto& c : pairs) {
    SCOPED_TRACE(std::string(c.file) + " against " + c.other);
    const Image image = load(c.file), other = load(c.other);
    EXPECT_EQ(image.width, other.width);
    EXPECT_EQ(image.height, other.height);
    EXPECT_EQ(image.layout, other.layout);
    EXPECT_EQ(image.pixels, other.pixels);
  }
}

namespace {

// One row of pixels.tsv, written by make_pixel_table.py from an independent decoder.
struct Reference {
  std::string kind, reason, grid;
  uint32_t width = 0, height = 0;
  int tolerance = 0;
  uint64_t hash = 0;
};

std::map<std::string, Reference> references() {
  std::ifstream in(std::string(VELLUMET_SOURCE_DIR) + "/tests/corpus/pixels.tsv");
  std::string line;
  std::getline(in, line);  // header
  std::map<std::string, Reference> out;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto cells = split(line);
    cells.resize(8);
    Reference r;
    r.kind = cells[1];
    if (r.kind == "skip") {
      r.reason = cells[6];
    } else {
      r.width = static_cast<uint32_t>(std::stoul(cells[2]));
      r.height = static_cast<uint32_t>(std::stoul(cells[3]));
      r.tolerance = std::stoi(cells[4]);
      r.hash = std::stoull(cells[5], nullptr, 16);
      r.grid = cells[6];
    }
    out[cells[0]] = r;
  }
  return out;
}

// The same reductions as the script: transparent pixels lose their colour, FNV-1a 64
// over the bytes, and rounded cell means on a grid of at most 8 x 8 cells.
void clear_transparent(std::vector<uint8_t>& rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
  }
}

uint64_t fnv1a64(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

std::vector<int> grid_means(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  const uint64_t cols = std::min<uint32_t>(8, width), rows = std::min<uint32_t>(8, height);
  std::vector<int> out;
  for (uint64_t j = 0; j < rows; ++j) {
    const uint64_t y0 = j * height / rows, y1 = (j + 1) * height / rows;
    for (uint64_t i = 0; i < cols; ++i) {
      const uint64_t x0 = i * width / cols, x1 = (i + 1) * width / cols;
      uint64_t sums[4] = {};
      for (uint64_t y = y0; y < y1; ++y) {
        for (uint64_t x = x0; x < x1; ++x) {
          for (size_t c = 0; c < 4; ++c) sums[c] += rgba[(y * width + x) * 4 + c];
        }
      }
      const uint64_t n = (x1 - x0) * (y1 - y0);
      for (uint64_t s : sums) out.push_back(static_cast<int>((2 * s + n) / (2 * n)));
    }
  }
  return out;
}

std::vector<int> parse_grid(const std::string& text) {
  std::vector<int> out;
  std::string numbers = text.substr(text.find(':') + 1);
  for (char& c : numbers) {
    if (c == ';' || c == ',') c = ' ';
  }
  std::istringstream in(numbers);
  for (int v; in >> v;) out.push_back(v);
  return out;
}

}  // namespace

// Every strict decode row is compared with what an independent decoder saw in the same
// file, so a decoder that swaps channels, flips rows or misplaces a palette fails here
// even when the picture still has the right size.
TEST(CorpusPixels, StrictDecodesMatchAnIndependentDecoder) {
  const auto refs = references();
  ASSERT_FALSE(refs.empty()) << "tests/corpus/pixels.tsv is missing";
  for (const Row& row : manifest()) {
    if (!row.strict || row.expected != "decode") continue;
    SCOPED_TRACE(row.path);
    const auto found = refs.find(row.path);
    ASSERT_NE(found, refs.end()) << "no reference pixels: run tests/corpus/make_pixel_table.py";
    const Reference& ref = found->second;
    if (ref.kind == "skip") {
      EXPECT_FALSE(ref.reason.empty()) << "a skipped row says why";
      continue;
    }
    ASSERT_EQ(ref.kind, "pixels");
    auto image = load_image(platform::utf8_path(test_util::data_path("corpus/" + row.path)), Limits{});
    ASSERT_TRUE(image) << image.error().message;
    ASSERT_EQ(image->width, ref.width);
    ASSERT_EQ(image->height, ref.height);
    std::vector<uint8_t> rgba = to_rgba8(*image);
    clear_transparent(rgba);
    // Deeper sources may be reduced to 8 bits with a different rounding: one level.
    const int tolerance = bytes_per_channel(image->layout) == 1 ? ref.tolerance : std::max(ref.tolerance, 1);
    if (tolerance == 0) {
      EXPECT_EQ(fnv1a64(rgba), ref.hash) << "pixels differ from the independent decoder's";
      continue;
    }
    const std::vector<int> ours = grid_means(rgba, image->width, image->height), theirs = parse_grid(ref.grid);
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      if (std::abs(ours[i] - theirs[i]) > worst) worst = std::abs(ours[i] - theirs[i]), worst_at = i;
    }
    EXPECT_LE(worst, tolerance) << "cell " << worst_at / 4 << " channel " << worst_at % 4 << ": ours "
                                << ours[worst_at] << ", theirs " << theirs[worst_at];
  }
}
