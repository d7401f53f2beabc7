#pragma once

// Lets the stand-in see the app's calls into the shell, which no web-view interface
// shows: whether the app opens an address from inside an event handler, where the
// real runtime forbids message loops, is what the tests need to know.

#include <windows.h>

#include <shellapi.h>

#include <functional>

namespace standin {

// Calls `observer` before every ShellExecuteExW the program's own executable makes, then
// the real function. False when the executable does not import it.
bool observe_shell_execute(std::function<void(const SHELLEXECUTEINFOW&)> observer);

}  // namespace standin
