#include "platform/thread.h"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/files.h"

namespace platform {
namespace {

unsigned __stdcall run_work(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

base::Status run_on_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  if (stack_bytes > UINT_MAX) stack_bytes = UINT_MAX;
  _doserrno = 0;
  // The C runtime's thread start, so its per-thread state is set up for `work`.
  // The size is the stack's reservation, not memory committed up front.
  const uintptr_t thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_work,
                                            const_cast<std::function<void()>*>(&work),
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    const unsigned long code = _doserrno;
    return base::Error{base::ErrorKind::Io,
                                 os_error_text(static_cast<int>(code != 0 ? code : ERROR_NOT_ENOUGH_MEMORY))};
  }
  ::WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return base::ok();
}

}  // namespace platform
