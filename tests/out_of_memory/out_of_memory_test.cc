// Every allocation a conversion makes is made to fail in turn, as a full memory
// would: each failure must become an ordinary answer naming its step with "Memory
// limit exceeded", and leave no file behind. Before, std::bad_alloc escaped the
// engine: the converter tool aborted and the app answered "internal error".
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "icon_converter/convert.h"
#include "icon_converter/decode.h"
#include "platform/files.h"
#include "test_util.h"

namespace {

// Allocations left before the one that fails; negative when none is to fail.
std::atomic<long> allocations_before_failure{-1};

void* allocate(std::size_t n) {
  if (allocations_before_failure.load(std::memory_order_relaxed) >= 0 &&
      allocations_before_failure.fetch_sub(1, std::memory_order_relaxed) == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace icon_converter {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

const std::string MEMORY = "Memory limit exceeded";

std::vector<uint8_t> farbfeld(uint32_t width, uint32_t height) {
  std::vector<uint8_t> file = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(v >> shift));
  const std::vector<uint8_t> px = test_util::noise(size_t{width} * height * 8, 9);
  file.insert(file.end(), px.begin(), px.end());
  return file;
}

size_t count_entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Runs `call` once with the allocation numbered `k` failing; true when it was reached.
template <class Call>
bool fail_allocation(long k, Call&& call) {
  allocations_before_failure = k;
  call();
  const bool reached = allocations_before_failure.load() < 0;
  allocations_before_failure = -1;
  return reached;
}

TEST(OutOfMemory, EveryAllocationOfAConversionFailsCleanly) {
  const struct {
    const char* name;
    std::vector<uint8_t> content;
  } cases[] = {
      {"streamed.png", test_util::encode_png(20, 12, 4, 8, test_util::noise(20 * 12 * 4, 1))},
      {"streamed.jpg", test_util::encode_jpeg(20, 12, test_util::noise(20 * 12 * 3, 2))},
      {"whole.ff", farbfeld(20, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test_util::write_file(dir / c.name, c.content);
    // Made before any allocation is failed: the engine takes the path as UTF-8 text.
    const std::string source = platform::utf8_path(dir / c.name);
    std::set<std::string> steps;
    long k = 0;
    for (;; ++k) {
      Result<std::string> out = Error{ErrorKind::Io, ""};
      if (!fail_allocation(k, [&] { out = convert_to_ico(source); })) {
        ASSERT_TRUE(out) << out.error().message;
        break;
      }
      SCOPED_TRACE("allocation " + std::to_string(k));
      ASSERT_FALSE(out) << "a failed allocation cannot give a whole icon";
      const std::string& text = out.error().message;
      ASSERT_TRUE(text.ends_with(": " + MEMORY)) << text;
      steps.insert(text.substr(0, text.size() - MEMORY.size()));
      ASSERT_EQ(count_entries(dir.path()), 1u) << "nothing may be left behind";
    }
    EXPECT_GT(k, 10) << "the conversion allocates; the failures must have been reached";
    EXPECT_TRUE(steps.contains("이미지 로드 실패: ")) << "load step";
    EXPECT_TRUE(steps.contains("PNG 인코딩 실패: ")) << "encode step";
  }
}

TEST(OutOfMemory, EveryAllocationOfALoadFailsCleanly) {
  TempDir dir;
  test_util::write_file(dir / "whole.ff", farbfeld(9, 7));
  const std::string source = platform::utf8_path(dir / "whole.ff");
  const Limits limits;
  long k = 0;
  for (;; ++k) {
    Result<Image> image = Error{ErrorKind::Io, ""};
    if (!fail_allocation(k, [&] { image = load_image(source, limits); })) {
      ASSERT_TRUE(image) << image.error().message;
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(k));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, MEMORY);
    EXPECT_EQ(image.error().kind, ErrorKind::TooLarge);
  }
  EXPECT_GT(k, 1);
}

// The platform layer lets std::bad_alloc through, but never with a temporary file
// left behind or the destination touched.
TEST(OutOfMemory, EveryAllocationOfACopyLeavesTheDestinationWhole) {
  TempDir dir;
  const std::vector<uint8_t> icon = test_util::noise(5000, 4), old(7000, 9);
  test_util::write_file(dir / "icon.ico", icon);
  const std::string source = (dir / "icon.ico").string(), destination = (dir / "old.ico").string();
  long k = 0;
  for (;; ++k) {
    test_util::write_file(destination, old);
    bool threw = false;
    Status copied = ok();
    const bool reached = fail_allocation(k, [&] {
      try {
        copied = platform::copy_file_replacing(source, destination);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    });
    ASSERT_TRUE(copied) << copied.error().message;
    if (!reached) break;
    SCOPED_TRACE("allocation " + std::to_string(k));
    EXPECT_TRUE(threw);
    EXPECT_EQ(test_util::read_file(destination), old);
    EXPECT_EQ(count_entries(dir.path()), 2u) << "no temporary file is left behind";
  }
  EXPECT_EQ(test_util::read_file(destination), icon);
  EXPECT_GT(k, 1);
}

}  // namespace
}  // namespace icon_converter
