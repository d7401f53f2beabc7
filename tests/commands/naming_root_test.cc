// The root of the free-name rule, which the converter tool uses to keep inputs that
// compete for one icon name in the order given.
#include <gtest/gtest.h>

#include <string>

#include "icon_converter/convert.h"

namespace {

TEST(NamingRoot, IsTheStemWithoutTrailingCounters) {
  const struct {
    const char* file;
    const char* root;
  } cases[] = {
      {"photo.png", "photo"},
      {"folder/photo_(1).png", "photo"},
      {"photo_(1)_(22).png", "photo"},
      {"photo_(1)", "photo"},
      {"archive.tar.gz", "archive.tar"},
      {".hidden", ".hidden"},
      {".hidden_(2).png", ".hidden"},
      {"photo_().png", "photo_()"},
      {"photo_(x).png", "photo_(x)"},
      {"photo_(1)a.png", "photo_(1)a"},
      {"photo (1).png", "photo (1)"},
      {"사진_(3).jpg", "사진"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(icon_converter::naming_root(c.file), c.root);
  }
}

// Inputs whose icons could meet on one name must share a root: a device stem meets
// its safe form on Windows, and long stems meet once cut for the longest counter.
TEST(NamingRoot, FollowsTheNamesTheIconsGet) {
#ifdef _WIN32
  constexpr bool WINDOWS = true;
#else
  constexpr bool WINDOWS = false;
#endif
  const struct {
    std::string file;
    std::string windows, posix;
  } cases[] = {
      {"CON.png", "CON_", "CON"},
      {"CON_.png", "CON_", "CON_"},
      {"NUL.tar_(3).png", "NUL_.tar", "NUL.tar"},
      {std::string(300, 'n') + "x.png", std::string(244, 'n'), std::string(244, 'n')},
      {std::string(250, 'n') + "_(7).png", std::string(244, 'n'), std::string(244, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 20));
    EXPECT_EQ(icon_converter::naming_root(c.file), WINDOWS ? c.windows : c.posix);
  }
}

}  // namespace
