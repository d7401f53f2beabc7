/*
 * Runs a callable on a new POSIX thread with a chosen stack size and blocks the caller until it
 * has finished.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "platform/files.h"

namespace platform {
namespace {

void* run_work(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

base::Status run_on_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  // These calls return their error number, so `e` keeps the first failure until the attributes are
  // destroyed.
  int e = pthread_attr_init(&attr);
  if (e != 0) return base::Error{base::ErrorKind::Io, os_error_text(e)};
  e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (e == 0) e = pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (e != 0) return base::Error{base::ErrorKind::Io, os_error_text(e)};
  // The thread uses `work` by address, so it must end before this function returns.
  pthread_join(thread, nullptr);
  return base::ok();
}

}  // namespace platform
