#include "runtime_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "com_handler.h"

namespace host::windows {
namespace {

// 4294967295 is the largest value a 32-bit part can hold, so one more must be refused, not wrapped
// to 0. Missing, extra or empty parts and trailing text are refused too.
TEST(RuntimeLoader, ReadsFourPartVersions) {
  const struct {
    const wchar_t* text;
    std::optional<RuntimeVersion> want;
  } cases[] = {
      {L"120.0.2210.91", RuntimeVersion{120, 0, 2210, 91}},
      {L"86.0.616.0", RuntimeVersion{86, 0, 616, 0}},
      {L"4294967295.0.0.0", RuntimeVersion{4294967295u, 0, 0, 0}},
      {L"4294967296.0.0.0", std::nullopt},
      {L"120.0.2210", std::nullopt},
      {L"120.0.2210.91.1", std::nullopt},
      {L"120..2210.91", std::nullopt},
      {L"120.0.2210.91 beta", std::nullopt},
      {L"Application", std::nullopt},
      {L"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Narrows character by character, which is enough because the cases are plain ASCII.
    SCOPED_TRACE(std::string(c.text, c.text + wcslen(c.text)));
    EXPECT_EQ(parse_runtime_version(c.text), c.want);
  }
}

// Named by process id, so parallel runs stay apart but the tests of one run share the folder. It
// may already exist, so a failed creation is ignored.
std::wstring temp_folder() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::wstring folder = std::wstring(base) + L"vellumet-loader-test-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Creates each level in turn, because CreateDirectoryW makes only the last one. Starting at index
// 3 skips the "C:\" prefix, so the path must be absolute with a drive letter. Levels that already
// exist fail harmlessly; only the final check decides the result.
bool make_folders(const std::wstring& path) {
  for (std::size_t i = 3; i <= path.size(); ++i)
    if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The fake library is expected beside the test program, whatever the current folder is.
std::wstring this_program_folder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring out(path, n);
  return out.substr(0, out.find_last_of(L'\\'));
}

// Registry places under a private key of the current user, removed again at the end, so
// the test never touches where a real runtime is recorded.
class FakeInstalls : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = L"Software\\VellumetTests\\loader-" + std::to_wstring(GetCurrentProcessId());
    folder_ = temp_folder();
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    // The files are left in the temporary folder: the fake library stays loaded.
  }

  // A place whose "EBWebView" value is `runtime_folder` (no value when empty).
  RegistryPlace place(const std::wstring& name, const std::wstring& runtime_folder) {
    // KEY_WOW64_32KEY matches the flag the loader reads with, so both use the same registry view.
    const std::wstring key = key_ + L"\\" + name;
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    // The byte count includes the terminating null, as REG_SZ data should.
    if (!runtime_folder.empty())
      RegSetValueExW(h, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(runtime_folder.c_str()),
                     static_cast<DWORD>((runtime_folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return {HKEY_CURRENT_USER, key};
  }

  // A runtime folder named after `version`, holding a client library copied from `dll`
  // (none when empty).
  std::wstring runtime(const std::wstring& version, const std::wstring& dll) {
    const std::wstring folder = folder_ + L"\\" + version;
    EXPECT_TRUE(make_folders(folder + L"\\EBWebView\\x64"));
    if (!dll.empty()) {
      // FALSE allows overwriting, since another test in this run may have left a copy in the same
      // version folder.
      EXPECT_TRUE(CopyFileW(dll.c_str(), (folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
    }
    return folder;
  }

  // Root of this process's test keys; TearDown deletes it with everything below.
  std::wstring key_;
  std::wstring folder_;
};

// Two ways to have nothing: a key without the "EBWebView" value, and a key that doesn't exist.
TEST_F(FakeInstalls, FindsNothingWhereNothingIsInstalled) {
  const std::vector<RegistryPlace> places{place(L"empty", L""), {HKEY_CURRENT_USER, key_ + L"\\missing"}};
  EXPECT_FALSE(find_installed_runtime(places));
}

TEST_F(FakeInstalls, SkipsOldOrIncompleteRuntimesAndTakesTheFirstUsableOne) {
  const std::wstring dll = this_program_folder() + L"\\fake_runtime_test_dll.dll";
  const std::vector<RegistryPlace> places{
      place(L"old", runtime(L"85.0.564.70", dll)),
      place(L"no-library", runtime(L"119.0.1.1", L"")),
      place(L"not-a-version", runtime(L"current", dll)),
      place(L"good", runtime(L"120.0.2210.91", dll) + L"\\"),
      place(L"later", runtime(L"121.0.1.1", dll)),
  };
  const auto found = find_installed_runtime(places);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, folder_ + L"\\120.0.2210.91");
  EXPECT_EQ(found->version, (RuntimeVersion{120, 0, 2210, 91}));
  EXPECT_EQ(found->client_dll, folder_ + L"\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

// Needs VELLUMET_FAKE_RUNTIME_RECORD to be unset; with it set, the fake library writes a file and
// never calls the handler.
TEST_F(FakeInstalls, CreatingAnEnvironmentPassesTheDataFolderAndReportsTheRuntimesAnswer) {
  const std::wstring dll = this_program_folder() + L"\\fake_runtime_test_dll.dll";
  const std::vector<RegistryPlace> places{place(L"good", runtime(L"120.0.2210.91", dll))};
  const auto found = find_installed_runtime(places);
  ASSERT_TRUE(found);

  HRESULT answered = S_OK;
  int calls = 0;
  auto* done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&](HRESULT result, ICoreWebView2Environment* environment) {
        ++calls;
        answered = result;
        EXPECT_EQ(environment, nullptr);
        return S_OK;
      });
  // S_OK only says the call was started; the failure itself arrives through the handler. The fake
  // calls it before returning, so no message loop is needed here.
  EXPECT_EQ(create_environment(*found, L"C:\\data\\com.vellumet.icons.converter", done), S_OK);
  // Gives up the reference make_handler returned. The handler captures this test's locals by
  // reference, so it must not be called after the test ends.
  done->Release();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answered, E_ACCESSDENIED);

  // Finds the copy create_environment loaded, by its full path, so the exports below read the
  // values that very call recorded.
  HMODULE fake = GetModuleHandleW(found->client_dll.c_str());
  ASSERT_NE(fake, nullptr);
  auto folder = reinterpret_cast<const wchar_t* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(fake, "fake_runtime_user_data_folder")));
  auto kind = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(fake, "fake_runtime_kind")));
  ASSERT_TRUE(folder && kind);
  EXPECT_STREQ(folder(), L"C:\\data\\com.vellumet.icons.converter");
  EXPECT_EQ(kind(), 0);  // the installed runtime, not one shipped beside the program
}

// The search checks only that the library file exists, so it accepts this runtime; the failure
// must come from create_environment, without a call to the handler.
TEST_F(FakeInstalls, ABrokenClientLibraryIsAnErrorNotASuccess) {
  // An empty file where the library should be: found, but it cannot be loaded.
  const std::wstring folder = runtime(L"122.0.0.1", L"");
  const std::wstring dll = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  HANDLE f = CreateFileW(dll.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Opened without sharing, so it must be closed first; otherwise loading would fail because the
  // file is in use, not because it is empty.
  CloseHandle(f);
  const std::vector<RegistryPlace> places{place(L"broken", folder)};
  const auto found = find_installed_runtime(places);
  ASSERT_TRUE(found);

  int calls = 0;
  auto* done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&](HRESULT, ICoreWebView2Environment*) {
        ++calls;
        return S_OK;
      });
  EXPECT_TRUE(FAILED(create_environment(*found, L"C:\\data", done)));
  done->Release();
  EXPECT_EQ(calls, 0);
}

TEST(RuntimeLoader, LooksForEachChannelOnTheMachineThenForTheUser) {
  const std::wstring client_state = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
  const std::wstring stable = client_state + L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::wstring canary = client_state + L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
  const struct {
    const char* name;
    bool reverse;
    const std::wstring& first;
    const std::wstring& last;
  } cases[] = {
      {"stable first by default", false, stable, canary},
      {"canary first when reversed", true, canary, stable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto places = installed_runtime_places(c.reverse);
    ASSERT_EQ(places.size(), 8u);
    for (std::size_t i = 0; i < places.size(); i += 2) {
      EXPECT_EQ(places[i].root, HKEY_LOCAL_MACHINE);
      EXPECT_EQ(places[i + 1].root, HKEY_CURRENT_USER);
      EXPECT_EQ(places[i].key, places[i + 1].key);
    }
    EXPECT_EQ(places.front().key, c.first);
    EXPECT_EQ(places.back().key, c.last);
  }
}

// Policy roots standing for the machine's and the user's, under a private key of the
// current user, removed again at the end.
class FakePolicy : public ::testing::Test {
 protected:
  void SetUp() override { key_ = L"Software\\VellumetTests\\policy-" + std::to_wstring(GetCurrentProcessId()); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  RegistryPlace root(const wchar_t* name) const { return {HKEY_CURRENT_USER, key_ + L"\\" + name}; }

  void set(const RegistryPlace& at, const wchar_t* setting, const wchar_t* name, const std::wstring& text) {
    HKEY h = create(at, setting);
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
  void set(const RegistryPlace& at, const wchar_t* setting, const wchar_t* name, DWORD number) {
    HKEY h = create(at, setting);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    RegCloseKey(h);
  }

  OverrideSources sources() const {
    OverrideSources s;
    s.policy_roots = {root(L"machine"), root(L"user")};
    s.app_ids = {L"com.vellumet.icons.converter", L"vellumet.exe", L"*"};
    return s;
  }

  std::wstring key_;

 private:
  HKEY create(const RegistryPlace& at, const wchar_t* setting) {
    HKEY h = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(at.root, (at.key + L"\\" + setting).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
        ERROR_SUCCESS);
    return h;
  }
};

TEST_F(FakePolicy, NothingSetMeansTheInstalledRuntimeStableFirst) {
  const RuntimeOverrides o = read_overrides(sources());
  EXPECT_EQ(o.browser_executable_folder, L"");
  EXPECT_FALSE(o.reverse_channels);
}

TEST_F(FakePolicy, TheMachineBeatsTheUserAndTheProgramsOwnNamesBeatTheWildcard) {
  const RegistryPlace machine = root(L"machine"), user = root(L"user");
  set(user, L"BrowserExecutableFolder", L"com.vellumet.icons.converter", L"C:\\user-id");
  set(machine, L"BrowserExecutableFolder", L"*", L"C:\\machine-any");
  set(machine, L"BrowserExecutableFolder", L"vellumet.exe", L"C:\\machine-exe");
  set(machine, L"BrowserExecutableFolder", L"other.exe", L"C:\\not-ours");
  EXPECT_EQ(read_overrides(sources()).browser_executable_folder, L"C:\\machine-exe");

  set(machine, L"BrowserExecutableFolder", L"com.vellumet.icons.converter", L"C:\\machine-id");
  EXPECT_EQ(read_overrides(sources()).browser_executable_folder, L"C:\\machine-id");

  // Without the machine's, the user's; an empty value sets nothing.
  RegDeleteTreeW(HKEY_CURRENT_USER, machine.key.c_str());
  set(user, L"BrowserExecutableFolder", L"com.vellumet.icons.converter", L"");
  set(user, L"BrowserExecutableFolder", L"*", L"C:\\user-any");
  EXPECT_EQ(read_overrides(sources()).browser_executable_folder, L"C:\\user-any");
}

TEST_F(FakePolicy, ChannelPreferenceOfOneReversesTheOrderAsNumberOrText) {
  const RegistryPlace machine = root(L"machine"), user = root(L"user");
  const struct {
    const char* name;
    std::function<void()> set_policy;
    std::optional<std::wstring> variable;
    bool reversed;
  } cases[] = {
      {"policy number 1", [&] { set(user, L"ReleaseChannelPreference", L"*", DWORD{1}); }, std::nullopt, true},
      {"policy text 1", [&] { set(machine, L"ReleaseChannelPreference", L"vellumet.exe", L"1"); }, std::nullopt, true},
      {"policy number 0", [&] { set(user, L"ReleaseChannelPreference", L"*", DWORD{0}); }, std::nullopt, false},
      {"variable 1", [] {}, L"1", true},
      {"variable 0 wins over policy 1", [&] { set(user, L"ReleaseChannelPreference", L"*", DWORD{1}); }, L"0", false},
      {"an empty variable leaves it to policy", [&] { set(user, L"ReleaseChannelPreference", L"*", DWORD{1}); }, L"",
       true},
      {"anything else is the default", [] {}, L"yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    c.set_policy();
    OverrideSources s = sources();
    s.channel_variable = c.variable;
    EXPECT_EQ(read_overrides(s).reverse_channels, c.reversed);
  }
}

TEST_F(FakePolicy, TheFolderVariableWinsOverPolicy) {
  set(root(L"machine"), L"BrowserExecutableFolder", L"*", L"C:\\from-policy");
  OverrideSources s = sources();
  s.folder_variable = L"D:\\from-variable";
  EXPECT_EQ(read_overrides(s).browser_executable_folder, L"D:\\from-variable");
  s.folder_variable = L"";
  EXPECT_EQ(read_overrides(s).browser_executable_folder, L"C:\\from-policy");
}

TEST_F(FakeInstalls, AFixedVersionFolderIsUsedAsItIsAndNothingElseStandsInForIt) {
  const std::wstring dll = this_program_folder() + L"\\fake_runtime_test_dll.dll";
  const std::wstring fixed = runtime(L"Microsoft.WebView2.FixedVersionRuntime.x64", dll);
  const std::vector<RegistryPlace> installed{place(L"good", runtime(L"121.0.0.1", dll))};

  const auto found = find_runtime(RuntimeOverrides{fixed + L"\\", false}, installed);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->fixed_version);
  EXPECT_EQ(found->folder, fixed);
  EXPECT_EQ(found->client_dll, fixed + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");

  // A folder without the client library, or a browser's own folder, is not a runtime, and
  // the installed one is not taken in its place.
  const std::wstring browser = runtime(L"Edge\\Application\\120.0.2210.91", dll);
  for (const std::wstring& folder : {folder_ + L"\\nothing-here", browser}) {
    SCOPED_TRACE(std::string(folder.begin(), folder.end()));
    EXPECT_FALSE(find_runtime(RuntimeOverrides{folder, false}, installed));
  }
  EXPECT_TRUE(find_runtime(RuntimeOverrides{}, installed));
}

TEST_F(FakeInstalls, AFixedVersionRuntimeIsStartedAsOne) {
  const std::wstring dll = this_program_folder() + L"\\fake_runtime_test_dll.dll";
  const auto found = find_fixed_version_runtime(runtime(L"fixed-runtime", dll));
  ASSERT_TRUE(found);
  auto* done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
  EXPECT_EQ(create_environment(*found, L"C:\\data", done), S_OK);
  done->Release();
  HMODULE fake = GetModuleHandleW(found->client_dll.c_str());
  ASSERT_NE(fake, nullptr);
  auto kind = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(fake, "fake_runtime_kind")));
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind(), 1);
}

}  // namespace
}  // namespace host::windows
