// vellumet-convert: the engine from a terminal. Each file is converted exactly as
// the app's convert_image command converts it.
#include "tool.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "commands.h"
#include "icon_converter/convert.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "vellumet/identity.h"

namespace cli {
namespace {

// Each conversion may hold up to the engine's memory cap, so the number of
// parallel ones stays within what a machine can give.
constexpr int MAX_JOBS = 64;

constexpr const char* USAGE =
    "Usage: vellumet-convert [OPTION]... FILE...\n"
    "\n"
    "Converts each image FILE into a Windows icon (.ico) holding the picture at\n"
    "256, 128, 64, 48, 32 and 16 pixels, written beside the source under a free\n"
    "name (photo.png -> photo.ico, or photo_(1).ico when that exists).\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR  write the icons into the existing folder DIR instead,\n"
    "                        under a name that is free there\n"
    "      --output-path PATH\n"
    "                        write the icon exactly to the file PATH (one FILE\n"
    "                        only; not with -o); a file already there is replaced,\n"
    "                        but only once the new icon is complete\n"
    "      --keep-aspect     keep each picture's proportions: its longer edge fills\n"
    "                        the square and the rest stays transparent (by default\n"
    "                        the picture is stretched to the square)\n"
    "  -j, --jobs N          convert up to N files at once (1 to 64, default 1);\n"
    "                        results are still printed in the order given\n"
    "      --json            print one JSON result line per file on stdout instead\n"
    "                        of the path (usage errors too); a file name that is\n"
    "                        not valid UTF-8 is then refused, since JSON cannot\n"
    "                        name it\n"
    "  -q, --quiet           print neither the paths written nor the progress line;\n"
    "                        failures are still reported on stderr\n"
    "      --version         show the version\n"
    "  -h, --help            show this help\n"
    "      --                treat every following argument as a file name\n"
    "\n"
    "Prints the path of each icon written on stdout, and each failure on stderr\n"
    "as FILE: reason, with a hint in parentheses when the content is another\n"
    "format than its extension says or the picture is too large. With more than\n"
    "one file and stderr on a terminal, a progress line counts the files done.\n"
    "Exit status: 0 all converted, 1 some failed (or stdout could not be written),\n"
    "2 usage error.\n";

struct Options {
  bool json = false;
  bool quiet = false;
  bool keep_aspect = false;
  int jobs = 1;
  std::optional<std::string> output_dir;
  std::optional<std::string> output_path;
  std::vector<std::string> files;
};

struct Usage {
  int status;        // 0 after --help or --version, else 2
  std::string text;  // for stdout when status is 0, else for stderr
  std::string what;  // for a usage error: the one line that says what is wrong
  base::Cause cause = base::Cause::None;  // for the JSON line, when the error is a missing folder
};

std::string usage_line(std::string_view what) { return "vellumet-convert: " + std::string(what); }

// Whether the results are asked for as JSON, read before anything else so that a
// usage error can be JSON too. An option's value that is given apart ("-o --json")
// is a value, not the option.
bool wants_json(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return false;
    if (arg == "--json") return true;
    if (arg == "-o" || arg == "--output-dir" || arg == "--output-path" || arg == "-j" || arg == "--jobs") ++i;
  }
  return false;
}

// Prints a usage error: the line and the help on stderr, or with --json one JSON
// line on stdout that a reader of the results can take like any other.
int report_usage_error(const std::vector<std::string>& args, const Usage& usage, Output& output) {
  if (!wants_json(args)) {
    output.err(usage.text);
    return usage.status;
  }
  nlohmann::ordered_json line;
  line["success"] = false;
  line["message"] = usage.what;
  if (usage.cause != base::Cause::None) line["cause"] = commands::cause_name(usage.cause);
  std::string reason;
  if (!output.out(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", reason)) {
    output.err(usage_line("cannot write to standard output: ") + reason + "\n");
  }
  return usage.status;
}

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, so " 4"
// and "+4" fail at once, "4x" stops before the end, and an empty or overflowing text sets ec. A
// value such as "-1" or "65" parses but is then refused by the range test.
std::optional<int> parse_jobs(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > MAX_JOBS) return std::nullopt;
  return value;
}

// Reads the arguments; answers the options, or what to print and the status.
std::variant<Options, Usage> parse(const std::vector<std::string>& args) {
  auto usage_error = [](const std::string& what) {
    return Usage{2, usage_line(what) + "\n\n" + USAGE, usage_line(what)};
  };
  Options o;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }
    // An option's value comes attached (-j4, --jobs=4) or as the next argument.
    auto value_of = [&](std::string_view short_name, std::string_view long_name) -> std::optional<std::string> {
      if (arg == short_name || arg == long_name) {
        if (i + 1 < args.size()) return args[++i];
        return std::nullopt;
      }
      if (arg.starts_with(std::string(long_name) + "=")) return arg.substr(long_name.size() + 1);
      return arg.substr(short_name.size());
    };
    if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      return Usage{0, USAGE, {}};
    } else if (arg == "--version") {
      return Usage{0, std::string("vellumet-convert ") + VELLUMET_VERSION + "\n", {}};
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--keep-aspect") {
      o.keep_aspect = true;
    } else if (arg == "--output-path" || arg.starts_with("--output-path=")) {
      auto path = value_of("--output-path", "--output-path");
      if (!path || path->empty()) return usage_error("option '" + arg + "' needs a file name");
      o.output_path = *path;
    } else if (arg.starts_with("-o") || arg == "--output-dir" || arg.starts_with("--output-dir=")) {
      auto dir = value_of("-o", "--output-dir");
      if (!dir || dir->empty()) return usage_error("option '" + arg + "' needs a folder");
      o.output_dir = *dir;
    } else if (arg.starts_with("-j") || arg == "--jobs" || arg.starts_with("--jobs=")) {
      auto text = value_of("-j", "--jobs");
      if (!text) return usage_error("option '" + arg + "' needs a number");
      auto jobs = parse_jobs(*text);
      if (!jobs) return usage_error("the number of jobs must be a whole number from 1 to 64, not '" + *text + "'");
      o.jobs = *jobs;
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  if (o.files.empty()) return Usage{2, USAGE, usage_line("no file given")};
  if (o.output_path && o.output_dir) return usage_error("--output-path and -o/--output-dir cannot be combined");
  if (o.output_path && o.files.size() > 1) {
    return usage_error("--output-path names one icon, but " + std::to_string(o.files.size()) + " files were given");
  }
  // Asked through the platform layer, which takes long paths and any name the
  // system allows in the same way as the conversion will.
  if (o.output_dir && !platform::is_folder(*o.output_dir)) {
    if (!platform::exists(*o.output_dir)) {
      Usage missing = usage_error("output folder '" + *o.output_dir + "' does not exist");
      missing.cause = base::Cause::FolderMissing;
      return missing;
    }
    return usage_error("'" + *o.output_dir + "' is not a folder");
  }
  return o;
}

// Walks the text one sequence at a time: the lead byte gives the number of continuation bytes and
// the first bits of the code point, and each continuation byte adds six more. For E2 82 AC, code
// goes from 2 to 0x82 to 0x20AC. Lead bytes C0 and C1 could only start overlong forms and F5
// upwards would pass 0x10FFFF, so they are refused outright.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07u;
    } else {
      return false;
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused without indexing past it.
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past the last plane.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || (code >= 0xD800 && code <= 0xDFFF) ||
        code > 0x10FFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

// Files that could compete for the same free names (same folder, same naming root)
// are converted one after another in the order given, so that with any number of
// jobs each gets the name it would get with one. Folders and roots are compared as
// the system compares names: on Windows "Photo.png" and "pHoto.PNG" compete.
std::vector<std::vector<size_t>> naming_groups(const Options& o) {
  std::map<std::pair<std::string, std::string>, size_t> group_of;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < o.files.size(); ++i) {
    const std::string& file = o.files[i];
    const std::string_view folder = o.output_dir ? std::string_view(*o.output_dir) : platform::folder_of(file);
    // Spellings of one folder are told apart only here, where the system is asked.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(platform::path_from_utf8(folder), ec).lexically_normal();
    auto key = std::make_pair(platform::comparison_key(platform::utf8_path(absolute)),
                              platform::comparison_key(icon_converter::naming_root(file)));
    auto [it, added] = group_of.emplace(std::move(key), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// What a format is called in a sentence, article included.
std::string_view format_in_words(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
      {"Png", "a PNG"},         {"Jpeg", "a JPEG"}, {"Gif", "a GIF"},         {"WebP", "a WebP"},
      {"Pnm", "a Netpbm"},      {"Tiff", "a TIFF"}, {"Tga", "a TGA"},         {"Dds", "a DDS"},
      {"Bmp", "a BMP"},         {"Ico", "an icon"}, {"Hdr", "a Radiance HDR"}, {"OpenExr", "an OpenEXR"},
      {"Farbfeld", "a farbfeld"}, {"Qoi", "a QOI"},
  };
  for (const auto& [key, words] : WORDS) {
    if (key == name) return words;
  }
  return {};
}

// A short English hint after a failure's own text, when the cause tells more than it:
// what the content really is, or how large the picture is.
std::string failure_hint(const commands::ConvertResponse& r) {
  if (r.cause == base::Cause::FormatMismatch) {
    const std::string_view words = format_in_words(r.content_format);
    if (!words.empty()) return " (the content is " + std::string(words) + " image)";
  }
  if (r.cause == base::Cause::TooLarge && r.width && r.height) {
    return " (the picture is " + std::to_string(*r.width) + " x " + std::to_string(*r.height) + " pixels)";
  }
  return {};
}

class Tool {
 public:
  Tool(const Options& options, Output& output, const ThreadStarter& start_thread)
      : o_(options), output_(output), start_thread_(start_thread), results_(options.files.size()) {
    progress_ = !o_.quiet && o_.files.size() > 1 && output_.err_is_terminal();
  }

  // With one job everything happens on the calling thread. A failed write to stdout ends the work
  // early, leaving later files unconverted, and gives status 1 even if every conversion so far
  // succeeded.
  int run() {
    if (o_.jobs == 1) {
      for (size_t i = 0; i < o_.files.size() && !write_failed_; ++i) {
        results_[i] = convert(i);
        ++done_count_;
        report(i);
      }
    } else {
      run_parallel();
    }
    if (progress_) output_.err("\r\033[K");
    if (write_failed_) {
      output_.err("vellumet-convert: cannot write to standard output: " + write_error_ + "\n");
      return 1;
    }
    return all_ok_ ? 0 : 1;
  }

 private:
  commands::ConvertResponse convert(size_t i) const {
    const std::string& file = o_.files[i];
    if (o_.json && (!valid_utf8(file) || (o_.output_dir && !valid_utf8(*o_.output_dir)) ||
                    (o_.output_path && !valid_utf8(*o_.output_path)))) {
      // The answer's output_path would carry replacement characters and name no file.
      return {false, "변환 실패: the file name is not valid UTF-8, so a JSON result cannot name it: " + file,
              std::nullopt};
    }
    icon_converter::IconOptions options;
    options.output_dir = o_.output_dir;
    options.output_path = o_.output_path;
    options.keep_aspect = o_.keep_aspect;
    return commands::convert_image(file, options);
  }

  void run_parallel() {
    const auto groups = naming_groups(o_);
    std::vector<char> ready(o_.files.size(), 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<size_t> next_group{0};
    std::atomic<bool> stop{false};

    auto worker = [&] {
      for (;;) {
        const size_t g = next_group.fetch_add(1);
        if (g >= groups.size()) return;
        for (size_t i : groups[g]) {
          if (stop) return;
          auto response = convert(i);
          std::lock_guard lock(mutex);
          results_[i] = std::move(response);
          ready[i] = 1;
          ++done_count_;
          changed.notify_one();
        }
      }
    };
    std::vector<std::thread> workers;
    const size_t count = std::min(static_cast<size_t>(o_.jobs), groups.size());
    for (size_t w = 0; w < count; ++w) {
      std::thread started;
      // Fewer threads than asked for only take longer: those running take every
      // group left. With none at all, this thread does the work itself.
      if (!start_thread_(worker, started)) break;
      workers.push_back(std::move(started));
    }
    if (workers.empty()) worker();

    size_t shown_done = 0;
    std::unique_lock lock(mutex);
    for (size_t next = 0; next < o_.files.size() && !write_failed_;) {
      changed.wait(lock, [&] { return ready[next] || done_count_ != shown_done; });
      shown_done = done_count_;
      if (!ready[next]) {
        draw_progress();
        continue;
      }
      lock.unlock();
      report(next);
      lock.lock();
      ++next;
    }
    stop = true;
    lock.unlock();
    for (auto& w : workers) w.join();
  }

  // Prints one file's result, in the order the files were given.
  void report(size_t i) {
    const auto& r = results_[i];
    all_ok_ = all_ok_ && r.success;
    if (progress_) output_.err("\r\033[K");
    if (o_.json) {
      write_out(result_json(o_.files[i], r) + "\n");
    } else if (r.success) {
      if (!o_.quiet) write_out(shown_path(*r.output_path) + "\n");
    } else {
      output_.err(o_.files[i] + ": " + r.message + failure_hint(r) + "\n");
    }
    draw_progress();
  }

  void write_out(const std::string& text) {
    // Later writes are skipped so that write_error_ keeps the reason of the first failure.
    if (write_failed_) return;
    if (!output_.out(text, write_error_)) write_failed_ = true;
  }

  void draw_progress() {
    if (!progress_ || write_failed_) return;
    output_.err("\r\033[Kvellumet-convert: " + std::to_string(done_count_.load()) + "/" + std::to_string(o_.files.size()) +
                " done");
  }

  // One file's result, with the input as given so that a reader can tell which file
  // each line is about.
  static std::string result_json(const std::string& input, const commands::ConvertResponse& r) {
    nlohmann::ordered_json line;
    line["input"] = input;
    line["success"] = r.success;
    line["message"] = r.message;
    line["output_path"] = r.output_path ? nlohmann::ordered_json(shown_path(*r.output_path)) : nullptr;
    commands::add_cause(line, r);
    return line.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
  }

  const Options& o_;
  Output& output_;
  const ThreadStarter& start_thread_;
  std::vector<commands::ConvertResponse> results_;
  std::atomic<size_t> done_count_{0};
  bool progress_ = false;
  bool all_ok_ = true;
  bool write_failed_ = false;
  std::string write_error_;
};

bool start_std_thread(const std::function<void()>& work, std::thread& started) {
  try {
    started = std::thread(work);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::string shown_path(std::string_view path) {
  std::string shown(path);
#ifdef _WIN32
  // The form Windows itself shows and every program takes.
  std::replace(shown.begin(), shown.end(), '/', '\\');
#endif
  return shown;
}

int refuse_argument(const std::vector<std::string>& args, size_t position, std::string_view why, Output& output) {
  const std::string what = usage_line("argument " + std::to_string(position) + " " + std::string(why));
  return report_usage_error(args, Usage{2, what + "\n\n" + USAGE, what}, output);
}

int run(const std::vector<std::string>& args, Output& output) { return run(args, output, start_std_thread); }

int run(const std::vector<std::string>& args, Output& output, const ThreadStarter& start_thread) {
  auto parsed = parse(args);
  if (auto* usage = std::get_if<Usage>(&parsed)) {
    if (usage->status != 0) return report_usage_error(args, *usage, output);
    std::string reason;
    if (!output.out(usage->text, reason)) {
      output.err("vellumet-convert: cannot write to standard output: " + reason + "\n");
      return 1;
    }
    return 0;
  }
  return Tool(std::get<Options>(parsed), output, start_thread).run();
}

}  // namespace cli
