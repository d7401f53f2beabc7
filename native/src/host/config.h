#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "vellumet/identity.h"

namespace host {

using base::Error;
using base::ErrorKind;
using base::Result;
using base::Status;

// Where the page and the user's files are served from. The stored page's LOCAL_FILE_PREFIX
// line is set from the same configured value when the page is embedded.
inline constexpr std::string_view APP_SCHEME = "vellumet";
inline constexpr std::string_view APP_ORIGIN = "vellumet://app";
inline constexpr std::string_view START_PAGE = "vellumet://app/index.html";
inline constexpr std::string_view LOCAL_FILE_SCHEME = vellumet::LOCAL_FILE_SCHEME;
inline constexpr std::string_view LOCAL_FILE_PREFIX = vellumet::LOCAL_FILE_PREFIX;

struct Identity {
  std::string_view product_name;
  std::string_view version;
  // Names the per-user folders where the web view keeps local storage and cache:
  // changing it loses every stored setting.
  std::string_view identifier;
};

struct PackageInfo {
  std::string_view name;
  std::string_view description;
  std::string_view authors;
};

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  int width = 0;   // of the page area, in logical pixels
  int height = 0;  // of the page area, in logical pixels
  std::string_view start_page;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  bool drop_files_to_shell = true;  // a dropped file never reaches the page
  bool private_mode = false;        // true: nothing is kept on disk between runs
  bool devtools = false;
};

struct LocalFileScope {
  bool enabled = false;
  std::span<const std::string_view> allow;  // glob patterns over the decoded path
};

struct SecurityConfig {
  std::string_view content_security_policy;  // empty: no policy header, page served unchanged
  LocalFileScope local_files;
};

struct Capability {
  std::string_view identifier;
  std::string_view description;
  std::span<const std::string_view> windows;  // glob patterns over window labels
  bool app_origin_only = true;
  std::span<const std::string_view> permissions;  // in the order granted
};

// The whole configuration: fixed when the program is built, never read from disk.
struct AppConfig {
  Identity identity;
  PackageInfo package;
  std::span<const WindowConfig> windows;
  SecurityConfig security;
  std::span<const Capability> capabilities;
};

// The window icon as decoded pixels: RGBA, 4 bytes a pixel, rows top to bottom.
struct IconPixels {
  std::span<const uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// The compiled-in configuration of this program.
const AppConfig& app_config();

// The 256 x 256 image of the program's icon file, decoded when the program was built.
IconPixels window_icon();

// The allow-list of the configuration's capability, resolved when the program was
// built (the entry type and the resolution are acl.h's).
struct AclEntry;
std::span<const AclEntry> allow_list();

}  // namespace host
