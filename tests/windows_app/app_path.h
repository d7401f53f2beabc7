#pragma once

#include <windows.h>

#include <string>

// The program under test, found from this test program's own place: wine takes Windows
// paths, and the build knows only the relative way between the two.
inline std::wstring app_path() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, n);
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  std::wstring relative = VELLUMET_APP_RELATIVE;
  for (wchar_t& c : relative)
    if (c == L'/') c = L'\\';
  return folder + L"\\" + relative;
}
