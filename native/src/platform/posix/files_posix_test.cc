// POSIX only: the system's own texts, pipes and devices, modes, links and a full disk.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/thread.h"
#include "test_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

size_t count_entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// stat follows links, so for a link this is the mode of the file it names. The mask drops the
// file-type bits and keeps permissions plus setuid, setgid and sticky: 0100640 comes back as 0640.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PosixFiles, OpenRefusalsSayWhy) {
  TempDir dir;
  fs::create_directory(dir / "folder.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.gif").c_str(), 0600), 0);
  // The path is a link but its target is a device, so the refusal has to rest on what was reached,
  // not on the name's extension or on the link itself.
  fs::create_symlink("/dev/zero", dir / "zero.tga");
  fs::create_symlink(dir / "nowhere.png", dir / "dangling.png");
  const struct {
    const char* name;
    fs::path path;
    std::string want;
  } cases[] = {
      {"missing", dir / "missing.png", "No such file or directory (os error 2)"},
      {"dangling link", dir / "dangling.png", "No such file or directory (os error 2)"},
      {"folder", dir / "folder.png", "Is a directory (os error 21)"},
      // A pipe with no writer held a blocking open forever.
      {"named pipe", dir / "pipe.gif", std::string(NOT_REGULAR_TEXT)},
      {"endless device", dir / "zero.tga", std::string(NOT_REGULAR_TEXT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = InputFile::open(c.path.string());
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().message, c.want);
  }
}

TEST(PosixFiles, ErrorTextsNameTheSystemMessageAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
  // Set by hand so the next call has a known number to report; nothing that could change errno may
  // come between the two lines.
  errno = EACCES;
  EXPECT_EQ(last_os_error_text(), "Permission denied (os error 13)");
  TempDir dir;
  // An empty file is enough: create_new must refuse any name already taken, whatever its content.
  test_util::write_file(dir / "x.ico", {});
  auto taken = OutputFile::create_new((dir / "x.ico").string());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "File exists (os error 17)");
}

TEST(PosixFiles, ADanglingLinkTakesItsName) {
  TempDir dir;
  fs::create_symlink(dir / "nowhere.ico", dir / "photo.ico");
  EXPECT_TRUE(exists((dir / "photo.ico").string()));
  auto created = OutputFile::create_new((dir / "photo.ico").string());
  ASSERT_FALSE(created);
  EXPECT_TRUE(is_name_taken(created.error())) << created.error().message;
  EXPECT_FALSE(fs::exists(dir / "nowhere.ico")) << "nothing is made through the link";
  EXPECT_EQ(comparison_key("Photo.PNG"), "Photo.PNG") << "names keep their letter case";
}

TEST(PosixFiles, NamesNeedNotBeValidUtf8) {
  TempDir dir;
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, yet a POSIX file name may hold any byte
  // except NUL and the slash.
  const std::string path = (dir / "bad\xff\xfe.png").string();
  auto out = OutputFile::create_new(path);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->close());
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(utf8_path(path_from_utf8(path)), path) << "the bytes pass unchanged";
  EXPECT_TRUE(InputFile::open(path));
}

TEST(PosixFiles, ReadExactReportsAFileThatShrankSinceOpen) {
  TempDir dir;
  test_util::write_file(dir / "a.gif", std::vector<uint8_t>(100, 1));
  auto in = InputFile::open((dir / "a.gif").string());
  ASSERT_TRUE(in);
  ASSERT_EQ(in->size(), 100u);
  // The size was noted as 100 at open. Cutting the file to 40 bytes afterwards makes the read end
  // 60 bytes early, which must be an error and not a partly filled buffer.
  fs::resize_file(dir / "a.gif", 40);
  std::vector<uint8_t> bytes(100);
  auto s = in->read_exact(bytes);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, SHORT_READ_TEXT);
}

TEST(PosixFiles, CopyKeepsTheReplacedFilesModeAndGivesANewOneTheSources) {
  TempDir dir;
  test_util::write_file(dir / "icon.ico", {1, 2, 3});
  test_util::write_file(dir / "kept.ico", {9});
  // The two modes differ so that the result shows which file it came from. They are set with
  // fs::permissions after writing because the umask does not affect that call.
  fs::permissions(dir / "icon.ico", fs::perms(0604));
  fs::permissions(dir / "kept.ico", fs::perms(0640));
  ASSERT_TRUE(copy_file_replacing((dir / "icon.ico").string(), (dir / "kept.ico").string()));
  EXPECT_EQ(mode_of(dir / "kept.ico"), 0640u);
  ASSERT_TRUE(copy_file_replacing((dir / "icon.ico").string(), (dir / "new.ico").string()));
  EXPECT_EQ(mode_of(dir / "new.ico"), 0604u);
  EXPECT_EQ(test_util::read_file(dir / "new.ico"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PosixFiles, CopyThroughALinkReplacesTheFileItNames) {
  TempDir dir;
  fs::create_directory(dir / "real");
  test_util::write_file(dir / "icon.ico", {1, 2, 3});
  test_util::write_file(dir / "real" / "target.ico", {9});
  fs::create_symlink(dir / "real" / "target.ico", dir / "link.ico");
  ASSERT_TRUE(copy_file_replacing((dir / "icon.ico").string(), (dir / "link.ico").string()));
  EXPECT_TRUE(fs::is_symlink(dir / "link.ico")) << "the link stays a link";
  EXPECT_EQ(test_util::read_file(dir / "real" / "target.ico"), (std::vector<uint8_t>{1, 2, 3}));
  // One entry means the copy left no temporary file beside the link's target.
  EXPECT_EQ(count_entries(dir / "real"), 1u);
}

TEST(PosixFiles, CopyRefusalsLeaveTheDestinationWhole) {
  TempDir dir;
  test_util::write_file(dir / "icon.ico", test_util::noise(20000, 5));
  ASSERT_EQ(::mkfifo((dir / "pipe.ico").c_str(), 0600), 0);
  const std::vector<uint8_t> old(30000, 9);
  test_util::write_file(dir / "old.ico", old);
  fs::create_directory(dir / "folder.ico");

  // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return EFBIG, which
  // the copy can then report.
  auto* saved_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The source has 20000 bytes, so the copy fails after some data has been written. Only the soft
  // limit is lowered; the hard one stays, which lets an ordinary process raise the soft limit
  // back.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // This copy runs on its own, ahead of the table, because the limit applies to the whole process
  // and must be lifted before the other cases run.
  auto full = copy_file_replacing((dir / "icon.ico").string(), (dir / "old.ico").string());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);

  // The remaining copies run while this table is being built, so every refusal has already
  // happened when the loop starts.
  const struct {
    const char* name;
    Status status;
    std::string want;
  } cases[] = {
      {"disk full part-way", std::move(full), "File too large (os error 27)"},
      {"pipe as source", copy_file_replacing((dir / "pipe.ico").string(), (dir / "old.ico").string()),
       std::string(NOT_REGULAR_TEXT)},
      {"folder as destination", copy_file_replacing((dir / "icon.ico").string(), (dir / "folder.ico").string()),
       "Is a directory (os error 21)"},
      {"missing folder", copy_file_replacing((dir / "icon.ico").string(), (dir / "no" / "x.ico").string()),
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error().message, c.want);
  }
  // The old file is longer than the source and filled with a single value, so both a truncation
  // and a partial overwrite would show.
  EXPECT_EQ(test_util::read_file(dir / "old.ico"), old) << "the old file is never truncated";
  // The four are icon.ico, pipe.ico, old.ico and folder.ico.
  EXPECT_EQ(count_entries(dir.path()), 4u) << "no temporary file is left behind";
}

TEST(PosixThread, TheStackHasTheSizeAsked) {
  for (size_t asked : {size_t{8} << 20, size_t{1} << 20}) {
    SCOPED_TRACE(asked);
    size_t got = 0;
    // `got` is written on the other thread and read here without a lock, which works because
    // run_on_thread joins before it returns. A failed ASSERT leaves only the lambda; `got` then
    // stays 0 and the check below fails too.
    auto s = run_on_thread(asked, [&] {
      pthread_attr_t attr;
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
      ASSERT_EQ(pthread_attr_getstacksize(&attr, &got), 0);
      pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_GE(got, asked);
    // The upper bound catches a size that was ignored: with 1 MiB asked, a thread given a common 8
    // MiB default would exceed the 2 MiB allowed.
    EXPECT_LT(got, asked + (size_t{1} << 20));
  }
  // One byte is rejected when the size is set on the attributes, so no thread starts and the
  // EINVAL text comes back.
  auto refused = run_on_thread(1, [] {});
  ASSERT_FALSE(refused) << "a stack below the system's minimum cannot be made";
  EXPECT_EQ(refused.error().message, "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace platform
