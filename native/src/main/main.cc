// Start-up: registers the two services and the command dispatcher, builds the
// application context on a thread of its own, then hands everything to the shell.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "host/bridge.h"
#include "host/context.h"
#ifdef _WIN32
#include "host/windows/shell.h"
#else
#include "host/gtk/shell.h"
#endif
#include "host/save_folder.h"

namespace {

[[noreturn]] void fatal(const char* where, int line, const std::string& message) {
  std::fprintf(stderr, "vellumet: %s:%d: %s\n", where, line, message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

host::CommandOutcome run_command(std::string_view name, std::string_view args_json) {
  commands::DispatchResult r = commands::dispatch(name, args_json);
  return host::CommandOutcome{r.handled, r.ok, std::move(r.payload)};
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  host::windows::Shell shell;
#else
  host::gtk::ShellOptions options;
#ifdef VELLUMET_AUTOMATION
  // The WebDriver starts the program with this switch; builds for release ignore every argument.
  for (int i = 1; i < argc; ++i) options.automation = options.automation || std::string_view(argv[i]) == "--automation";
#else
  (void)argc;
  (void)argv;
#endif
  host::gtk::Shell shell(options);
#endif

  // The save dialog opens in the folder of the icon just made.
  host::SaveFolder save_folder;
  host::Builder builder;
  builder.service("dialog", save_folder.watch_dialogs(host::dialog_service(shell)));
  builder.service("shell", host::shell_service(shell));
  builder.commands(save_folder.watch_commands(run_command));

  std::optional<host::Result<host::AppContext>> context;
  auto started = host::run_on_thread(host::CONTEXT_STACK_BYTES, [&context] {
    context.emplace(host::create_context(host::app_config(), host::embedded_assets(), host::window_icon()));
  });
  if (!started) fatal(__FILE__, __LINE__, "unable to create thread with 8MiB stack: " + started.error().message);
  if (!context || !*context) {
    std::fprintf(stderr, "vellumet: the generated application context failed during its creation: %s\n",
                 context ? (*context).error().message.c_str() : "no context was made");
    std::fflush(stderr);
    std::_Exit(101);
  }

  auto ran = shell.run(builder, std::move(context->value()));
  if (!ran) fatal(__FILE__, __LINE__, "error while running the application: " + ran.error().message);
  return 0;
}
