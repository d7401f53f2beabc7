// Start-up: registers the two services and the command dispatcher, builds the
// application context on a thread of its own, then runs the app on this platform's backend.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/commands.h"
#include "commands/save_folder.h"
#include "host/app.h"
#include "host/backend.h"
#include "host/bridge.h"
#include "host/context.h"
#include "host/save_dialog.h"
#include "platform/thread.h"

namespace {

[[noreturn]] void fatal(const char* where, int line, const std::string& message) {
  std::fprintf(stderr, "vellumet: %s:%d: %s\n", where, line, message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  host::BackendOptions options;
#ifdef VELLUMET_AUTOMATION
  // The WebDriver starts the program with this switch; builds for release ignore every argument.
  for (int i = 1; i < argc; ++i) options.automation = options.automation || std::string_view(argv[i]) == "--automation";
#else
  (void)argc;
  (void)argv;
#endif
  // The build links exactly one backend, the one of the platform it is made for.
  const std::unique_ptr<host::Backend> backend = host::make_backend(options);

  // The save dialog opens in the folder of the icon just made: the commands note it, the
  // dialog asks for it. Both live as long as the app's run.
  commands::SaveFolder save_folder;
  host::Builder builder;
  builder.service("dialog", host::save_in_folder(host::dialog_service(*backend),
                                                 [&save_folder] { return save_folder.folder(); }));
  builder.service("shell", host::shell_service(*backend));
  builder.commands([&save_folder](std::string_view name, std::string_view args_json) -> std::optional<host::Answer> {
    std::optional<commands::Answer> answer = commands::dispatch(name, args_json, save_folder);
    if (!answer) return std::nullopt;
    return host::Answer{answer->ok, std::move(answer->payload)};
  });

  std::optional<host::Result<host::AppContext>> context;
  auto started = platform::run_on_thread(host::CONTEXT_STACK_BYTES, [&context] {
    context.emplace(host::create_context(host::app_config(), host::embedded_assets(), host::window_icon()));
  });
  if (!started) fatal(__FILE__, __LINE__, "unable to create thread with 8MiB stack: " + started.error().message);
  if (!context || !*context) {
    std::fprintf(stderr, "vellumet: the generated application context failed during its creation: %s\n",
                 context ? (*context).error().message.c_str() : "no context was made");
    std::fflush(stderr);
    std::_Exit(101);
  }

  host::App app(*backend, builder, std::move(context->value()));
  auto ran = app.run();
  if (!ran) fatal(__FILE__, __LINE__, "error while running the application: " + ran.error().message);
  return 0;
}
