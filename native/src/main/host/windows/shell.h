#pragma once

// The desktop shell on Windows: one Win32 window holding the system's web view.

#include <memory>

#include "bridge.h"
#include "context.h"

namespace host::windows {

class Shell final : public Desktop {
 public:
  Shell();
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Builds the window and runs its message loop until it is closed. Fails when the web-view
  // runtime is missing (after telling the user in a dialog) or the window cannot be made.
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

}  // namespace host::windows
