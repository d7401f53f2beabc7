#pragma once

#include <memory>

#include "bridge.h"
#include "context.h"

namespace host::gtk {

struct ShellOptions {
  // Lets a WebDriver session drive the window's view. Only builds made for testing
  // accept it.
  bool automation = false;
};

// The desktop shell on WebKitGTK: one window with the page, the two custom schemes,
// the page interface and the native dialogs.
class Shell final : public Desktop {
 public:
  explicit Shell(ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Builds the window from `context` and the registrations in `builder`, then runs the
  // event loop until the window is closed. An error when there is no display or the
  // window cannot be built.
  Status run(const Builder& builder, AppContext context);

  void choose_files_to_open(const OpenDialogOptions& options,
                            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void choose_file_to_save(const SaveDialogOptions& options,
                           std::function<void(std::optional<std::string>)> done) override;
  Status open_uri(const std::string& uri) override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace host::gtk
