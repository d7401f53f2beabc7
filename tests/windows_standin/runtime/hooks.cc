#include "hooks.h"

#include <cstring>

namespace standin {
namespace {

using ShellExecuteExFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
ShellExecuteExFn g_real_shell_execute = nullptr;
std::function<void(const SHELLEXECUTEINFOW&)> g_observer;

BOOL WINAPI observed_shell_execute(SHELLEXECUTEINFOW* info) {
  if (g_observer && info) g_observer(*info);
  return g_real_shell_execute(info);
}

// Points the executable's import-table entry for `dll`!`name` at `replacement`; the old
// target goes to `original`.
bool patch_import(HMODULE module, const char* dll, const char* name, void* replacement, void** original) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return false;
  const HMODULE target = GetModuleHandleA(dll);
  const auto resolved = reinterpret_cast<ULONG_PTR>(target ? GetProcAddress(target, name) : nullptr);
  for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); desc->Name; ++desc) {
    if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
    auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    auto* names =
        desc->OriginalFirstThunk ? reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk) : nullptr;
    for (; thunk->u1.Function; ++thunk, names = names ? names + 1 : nullptr) {
      bool match = resolved && thunk->u1.Function == resolved;
      if (!match && names && !IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        match = std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) == 0;
      }
      if (!match) continue;
      DWORD old = 0;
      if (!VirtualProtect(&thunk->u1.Function, sizeof(ULONG_PTR), PAGE_READWRITE, &old)) return false;
      *original = reinterpret_cast<void*>(thunk->u1.Function);
      thunk->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&thunk->u1.Function, sizeof(ULONG_PTR), old, &old);
      return true;
    }
  }
  return false;
}

}  // namespace

bool observe_shell_execute(std::function<void(const SHELLEXECUTEINFOW&)> observer) {
  g_observer = std::move(observer);
  if (g_real_shell_execute) return true;
  void* original = nullptr;
  if (!patch_import(GetModuleHandleW(nullptr), "shell32.dll", "ShellExecuteExW",
                    reinterpret_cast<void*>(&observed_shell_execute), &original))
    return false;
  g_real_shell_execute = reinterpret_cast<ShellExecuteExFn>(original);
  return true;
}

}  // namespace standin
