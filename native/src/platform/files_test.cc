// What every platform's files must do alike; texts the system writes are checked in
// each platform's own tests.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "test_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// Exercises the file calls on real files, each file test working inside a TempDir of its own, so
// the tests share no state and need no order among themselves. Paths are built as text or with
// std::filesystem, turned into UTF-8 here and handed to the calls; what reached the disk is mostly
// read back by other means, so a fault in one call is not hidden by the same fault in its
// counterpart. The last test leaves files alone and checks the thread helper.
std::string u8(const fs::path& p) { return utf8_path(p); }

// Counts what lies directly in the folder: directory_iterator does not descend, so a subfolder
// adds one however much it holds.
size_t count_entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The buffer takes the size seen at opening while reading starts at the current position, so the
// file must be freshly opened; after an earlier read the end would come too soon and the read
// would fail.
std::vector<uint8_t> read_through(InputFile& file) {
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size()));
  EXPECT_TRUE(file.read_exact(bytes));
  return bytes;
}

TEST(Files, NamesOutsideAsciiWorkInEveryCall) {
  TempDir dir;
  // ("?" would be refused on Windows, where it is a wildcard.)
  for (const char* name : {"한글 画像.png", "Ünïcödé ¿¡.bmp", "emoji 🎨.gif"}) {
    SCOPED_TRACE(name);
    const std::string path = u8(dir.path()) + "/" + name;
    // The values are ones that careless handling would lose: 0 ends a C string, and 10 and 13 are
    // changed by a Windows stream in text mode.
    const std::vector<uint8_t> bytes = {1, 2, 0, 10, 13, 255};
    {
      auto out = OutputFile::create_new(path);
      ASSERT_TRUE(out) << out.error().message;
      ASSERT_TRUE(out->write(bytes));
      // Closed by hand because a delayed write error is reported only here; the destructor has no
      // way to return one.
      ASSERT_TRUE(out->close());
    }
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(fs::exists(path_from_utf8(path))) << "the name is the UTF-8 text given";
    EXPECT_EQ(path_from_utf8(path).filename(), path_from_utf8(name));
    {
      // Closed again before the removal below: Windows keeps the name of a removed
      // file until its last open handle goes.
      auto in = InputFile::open(path);
      ASSERT_TRUE(in) << in.error().message;
      EXPECT_EQ(in->size(), bytes.size());
      EXPECT_EQ(read_through(*in), bytes) << "bytes pass unchanged, newlines included";
    }

    const std::string copy = u8(dir.path()) + "/copy " + name;
    ASSERT_TRUE(copy_file_replacing(path, copy));
    EXPECT_EQ(test_util::read_file(path_from_utf8(copy)), bytes);
    EXPECT_TRUE(same_file(path, u8(dir.path()) + "/./" + name));
    // The copy holds equal bytes, so only the identity of the file can tell the two apart.
    EXPECT_FALSE(same_file(path, copy));

    ASSERT_TRUE(remove_file(path));
    EXPECT_FALSE(exists(path));
  }
}

TEST(Files, EveryCallRefusesANulInThePath) {
  TempDir dir;
  test_util::write_file(dir / "a.png", {1});
  // Cut at the NUL, each of these would name the existing a.png.
  const std::string path = u8(dir / "a.png") + std::string("\0.png", 5);
  auto in = InputFile::open(path);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().message, NUL_IN_PATH_TEXT);
  auto out = OutputFile::create_new(path);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, NUL_IN_PATH_TEXT);
  // These two answer with a plain bool, so the refusal shows as false; a path cut short would give
  // true for both.
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(same_file(path, u8(dir / "a.png")));
  auto removed = remove_file(path);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, NUL_IN_PATH_TEXT);
  auto copied = copy_file_replacing(u8(dir / "a.png"), path);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, NUL_IN_PATH_TEXT);
  // Shows that the refused removal and the refused copy did not reach the file named by the part
  // before the NUL.
  EXPECT_EQ(test_util::read_file(dir / "a.png"), std::vector<uint8_t>{1});
}

TEST(Files, OpenForReadingTakesOnlyRegularFiles) {
  TempDir dir;
  // An empty file is still a regular file, so a size of zero must not count as a failure to open.
  test_util::write_file(dir / "empty.png", {});
  fs::create_directory(dir / "folder.png");
  EXPECT_TRUE(InputFile::open(u8(dir / "empty.png")));
  EXPECT_FALSE(InputFile::open(u8(dir / "folder.png")));
  EXPECT_FALSE(InputFile::open(u8(dir / "missing.png")));
}

TEST(Files, CreateNewNeverTouchesATakenName) {
  TempDir dir;
  test_util::write_file(dir / "taken.ico", {7, 7, 7});
  fs::create_directory(dir / "folder.ico");
  for (const char* name : {"taken.ico", "folder.ico"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(exists(u8(dir / name)));
    EXPECT_FALSE(OutputFile::create_new(u8(dir / name)));
  }
  auto file_there = OutputFile::create_new(u8(dir / "taken.ico"));
  ASSERT_FALSE(file_there);
  EXPECT_TRUE(is_name_taken(file_there.error())) << file_there.error().message;
  EXPECT_EQ(test_util::read_file(dir / "taken.ico"), (std::vector<uint8_t>{7, 7, 7}));
  EXPECT_FALSE(exists(u8(dir / "free.ico")));
  auto no_folder = OutputFile::create_new(u8(dir / "no folder" / "x.ico"));
  ASSERT_FALSE(no_folder);
  EXPECT_FALSE(is_name_taken(no_folder.error())) << "a missing folder holds no name";
}

TEST(Files, SameFileSeesThroughSpellings) {
  TempDir dir;
  test_util::write_file(dir / "a.ico", {1});
  test_util::write_file(dir / "b.ico", {1});
  fs::create_directory(dir / "sub");
  const struct {
    const char* name;
    fs::path a, b;
    bool want;
  } cases[] = {
      {"same text", dir / "a.ico", dir / "a.ico", true},
      {"through ./", dir / "a.ico", dir / "." / "a.ico", true},
      {"through ../", dir / "a.ico", dir / "sub" / ".." / "a.ico", true},
      {"equal bytes, other file", dir / "a.ico", dir / "b.ico", false},
      {"missing second", dir / "a.ico", dir / "c.ico", false},
      {"both missing", dir / "c.ico", dir / "c.ico", false},
  };
  // Equal text is not enough for a match: with both files missing there is nothing to examine, so
  // the answer is false even for one and the same path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_file(u8(c.a), u8(c.b)), c.want);
  }
}

TEST(Files, CopyReplacesWholeOrLeavesTheDestinationAlone) {
  TempDir dir;
  // With the 131072-byte buffer of the POSIX copy, 300000 bytes take two full reads and a last one
  // of 37856, so a partly filled buffer is covered too.
  const std::vector<uint8_t> icon = test_util::noise(300000, 3);  // more than one copy buffer
  const std::vector<uint8_t> old(1000, 9);
  test_util::write_file(dir / "icon.ico", icon);
  fs::create_directory(dir / "out");
  fs::create_directory(dir / "out" / "folder.ico");
  const struct {
    const char* name;
    fs::path source, destination;
    bool existing_destination;
    bool success;
  } cases[] = {
      {"to a new file", dir / "icon.ico", dir / "out" / "new.ico", false, true},
      {"over a longer file", dir / "icon.ico", dir / "out" / "old.ico", true, true},
      {"missing source", dir / "missing.ico", dir / "out" / "old.ico", true, false},
      {"folder as source", dir / "out", dir / "out" / "old.ico", true, false},
      {"folder as destination", dir / "icon.ico", dir / "out" / "folder.ico", false, false},
      {"into a missing folder", dir / "icon.ico", dir / "none" / "x.ico", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the count below, so the old file is already in it. It also restores the old
    // bytes that an earlier successful case replaced.
    if (c.existing_destination) test_util::write_file(c.destination, old);
    // Counted afresh for each case because the folder keeps the results of earlier ones: it starts
    // with folder.ico alone, the first case takes it from 1 to 2, and the second counts 3 both
    // before and after.
    const size_t before = count_entries(dir / "out");
    auto s = copy_file_replacing(u8(c.source), u8(c.destination));
    EXPECT_EQ(bool(s), c.success) << (s ? "" : s.error().message);
    if (c.success) {
      EXPECT_EQ(test_util::read_file(c.destination), icon);
    } else if (c.existing_destination) {
      EXPECT_EQ(test_util::read_file(c.destination), old) << "a failed copy leaves the old file whole";
    }
    EXPECT_EQ(count_entries(dir / "out"), before + (c.success && !c.existing_destination ? 1 : 0))
        << "no temporary file is left behind";
    EXPECT_EQ(test_util::read_file(dir / "icon.ico"), icon);
  }
}

TEST(Thread, RunsTheWorkOnAnotherThreadAndWaitsForIt) {
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  bool done = false;
  // The work writes to locals of this test by reference without any lock, which is sound only
  // because the call returns after the thread has ended. The stack asked for is 8 << 20, or
  // 8388608 bytes.
  auto s = run_on_thread(size_t{8} << 20, [&] {
    worker = std::this_thread::get_id();
    done = true;
  });
  // Stops here on failure, since the work has then not run and the two values below would mean
  // nothing.
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(done);
  EXPECT_NE(worker, caller);
}

}  // namespace
}  // namespace platform
