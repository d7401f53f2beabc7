/*
 * Checks the permission names and icon size before building a context that borrows the
 * configuration, and runs a callable to completion on a thread with a chosen stack size.
 */
#include "context.h"

#include <pthread.h>

#include <cstring>

#include "acl.h"

namespace host {

Result<AppContext> create_context(const AppConfig& config, AssetTable assets, IconPixels icon) {
  for (const Capability& cap : config.capabilities)
    for (std::string_view permission : cap.permissions)
      if (Status valid = validate_permission_name(permission); !valid) return valid.error();
  // The sign checks come first, so the casts cannot turn a negative size into a huge one; a 32 x
  // 32 icon must hold exactly 4096 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return Error{ErrorKind::Format, "the window icon does not hold width x height RGBA pixels"};
  return AppContext{&config, assets, icon};
}

namespace {
void* run_work(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

Result<std::monostate> run_on_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return Error{ErrorKind::Io, std::strerror(e)};
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // The thread gets only the address of `work`, which stays valid because the join below precedes
  // the return.
  if (e == 0) e = pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (e != 0) return Error{ErrorKind::Io, std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"};
  pthread_join(thread, nullptr);
  return std::monostate{};
}

}  // namespace host
