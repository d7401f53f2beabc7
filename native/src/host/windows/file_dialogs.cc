#include "file_dialogs.h"

#include <shobjidl.h>

#include "com_handler.h"
#include "platform/windows/utf.h"

namespace host::windows {

using platform::windows::to_utf16_lossy;
using platform::windows::to_utf8_exact;

// Keeps the order of `filters`, one line each. Extensions are given without a dot: {"png", "jpg"}
// becomes "*.png;*.jpg".
std::vector<FilterSpec> filter_specs(const std::vector<FileFilter>& filters) {
  std::vector<FilterSpec> out;
  for (const FileFilter& f : filters) {
    FilterSpec spec{to_utf16_lossy(f.name), {}};
    for (const std::string& ext : f.extensions) {
      if (!spec.patterns.empty()) spec.patterns += L';';
      spec.patterns += L"*." + to_utf16_lossy(ext);
    }
    // A filter that lists no extensions matches every file instead of carrying an empty pattern.
    if (spec.patterns.empty()) spec.patterns = L"*.*";
    out.push_back(std::move(spec));
  }
  return out;
}

std::wstring default_extension(const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters)
    if (!f.extensions.empty()) return to_utf16_lossy(f.extensions.front());
  return {};
}

// Splits at the last separator of either kind: "C:/Users/me/icon.ico" gives "C:/Users/me" and
// "icon.ico". A trailing separator leaves the name empty.
DefaultPath split_default_path(std::string_view path) {
  const std::wstring wide = to_utf16_lossy(path);
  const auto sep = wide.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return {L"", wide};
  // "C:\" keeps its separator: "C:" alone means the drive's current folder.
  const bool drive_root = sep == 2 && wide.size() >= 3 && wide[1] == L':';
  // In "C:\icon.ico" the separator is at index 2, so three characters are kept and the folder is
  // "C:\".
  return {wide.substr(0, drive_root ? sep + 1 : sep), wide.substr(sep + 1)};
}

namespace {

std::optional<std::string> item_path(IShellItem* item) {
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  // A name with an unpaired surrogate has no UTF-8 form; its U+FFFD stand-in would name
  // another file, so such a choice is dropped instead.
  std::optional<std::string> out = to_utf8_exact(path);
  CoTaskMemFree(path);
  return out;
}

// Filters, title and default path, shared by both dialogs.
void prepare(IFileDialog* dialog, const std::vector<FileFilter>& filters, const std::optional<std::string>& title,
             const std::optional<std::string>& default_path) {
  // `raw` only points into these strings, so `specs` must stay alive and unchanged until
  // SetFileTypes returns.
  const std::vector<FilterSpec> specs = filter_specs(filters);
  std::vector<COMDLG_FILTERSPEC> raw;
  for (const FilterSpec& s : specs) raw.push_back({s.name.c_str(), s.patterns.c_str()});
  if (!raw.empty()) dialog->SetFileTypes(static_cast<UINT>(raw.size()), raw.data());
  if (title) dialog->SetTitle(to_utf16_lossy(*title).c_str());
  if (!default_path || default_path->empty()) return;
  const DefaultPath split = split_default_path(*default_path);
  std::wstring folder = split.folder, file_name = split.file_name;
  // A default path naming an existing folder opens that folder with no name filled in.
  const std::wstring whole = to_utf16_lossy(*default_path);
  // By the split alone, "C:\Users\me" means a file "me" in "C:\Users"; if the whole path is an
  // existing folder, that folder wins. A path that doesn't exist keeps the split.
  const DWORD attributes = GetFileAttributesW(whole.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    folder = whole;
    file_name.clear();
  }
  // A folder the shell can't resolve is skipped and the dialog picks its own starting folder; the
  // file name is still filled in.
  if (!folder.empty()) {
    ComPtr<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(item.put()))))
      dialog->SetFolder(item.get());
  }
  if (!file_name.empty()) dialog->SetFileName(file_name.c_str());
}

}  // namespace

// COM must already be initialised on the calling thread, or creating the dialog fails.
std::optional<std::vector<std::string>> show_open_dialog(HWND owner, const OpenDialogOptions& options) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.put()))))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS flags = 0;
  // Read first, so the new flags add to the dialog's defaults instead of replacing them.
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
  if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  prepare(dialog.get(), options.filters, options.title, options.default_path);
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled, or could not be shown

  ComPtr<IShellItemArray> items;
  if (FAILED(dialog->GetResults(items.put()))) return std::nullopt;
  DWORD count = 0;
  // If this fails, `count` stays 0 and the result is nullopt.
  items->GetCount(&count);
  std::vector<std::string> paths;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    // An unreadable item is left out; it doesn't fail the whole selection.
    if (FAILED(items->GetItemAt(i, item.put()))) continue;
    if (auto path = item_path(item.get())) paths.push_back(std::move(*path));
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<std::string> show_save_dialog(HWND owner, const SaveDialogOptions& options) {
  ComPtr<IFileSaveDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                              reinterpret_cast<void**>(dialog.put()))))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  // The copy that follows replaces an existing file without asking: the dialog asks.
  dialog->SetOptions(flags | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_OVERWRITEPROMPT);
  prepare(dialog.get(), options.filters, options.title, options.default_path);
  if (const std::wstring extension = default_extension(options.filters); !extension.empty())
    dialog->SetDefaultExtension(extension.c_str());
  if (FAILED(dialog->Show(owner))) return std::nullopt;
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put()))) return std::nullopt;
  return item_path(item.get());
}

}  // namespace host::windows
