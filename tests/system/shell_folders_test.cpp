// The six shell folders (and their fallbacks below Windows 2000) and the program's own
// path and arguments, against Wine's shell, registry and process start.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "child_report.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/shell_folders.hpp"

namespace quill {
namespace {

// Sets or removes one string value for the length of a test and puts back what was there.
class ScopedValue {
 public:
  ScopedValue(HKEY root, std::string key, std::string name) : root_(root), key_(std::move(key)), name_(std::move(name)) {
    saved_ = Query();
  }
  ~ScopedValue() {
    if (saved_)
      Set(*saved_);
    else
      Remove();
  }
  void Set(const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root_, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExA(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    ASSERT_EQ(Query(), text);
  }
  void Remove() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name_.c_str());
    RegCloseKey(key);
    ASSERT_FALSE(Query().has_value());
  }

 private:
  std::optional<std::string> Query() const {
    char data[1024] = {};
    DWORD size = sizeof data - 1;
    if (RegGetValueA(root_, key_.c_str(), name_.c_str(), RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::string(data);
  }

  HKEY root_;
  std::string key_, name_;
  std::optional<std::string> saved_;
};

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

std::wstring WindowsDirectoryA() {
  char buffer[MAX_PATH] = {};
  return FromAnsi(std::string(buffer, GetWindowsDirectoryA(buffer, MAX_PATH)));
}

constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kExplorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";

struct FolderCase {
  const char* name;
  std::function<std::wstring()> query;
  const KNOWNFOLDERID* known;  // what the shell reports from Windows 2000 on
  HKEY root;                   // the fallback value below Windows 2000 (none for Windows)
  const char* key;
  const char* value;
  std::function<std::wstring()> fallback_default;
};

const FolderCase kFolders[] = {
    {"Desktop", GetDesktopFolder, &FOLDERID_Desktop, HKEY_CURRENT_USER, kShellFolders, "Desktop",
     [] { return std::wstring(); }},
    {"AppData", GetAppDataFolder, &FOLDERID_RoamingAppData, HKEY_CURRENT_USER, kShellFolders, "AppData",
     [] { return std::wstring(); }},
    {"Windows", GetWindowsFolder, &FOLDERID_Windows, nullptr, nullptr, nullptr, WindowsDirectoryA},
    {"ProgramFiles", GetProgramFilesFolder, &FOLDERID_ProgramFiles, HKEY_LOCAL_MACHINE, kExplorer,
     "ProgramFilesDir", [] { return std::wstring(L"c:\\program files\\"); }},
    {"StartMenu", GetStartMenuFolder, &FOLDERID_StartMenu, HKEY_CURRENT_USER, kShellFolders, "Start Menu",
     [] { return std::wstring(); }},
    {"Programs", GetProgramsFolder, &FOLDERID_Programs, HKEY_CURRENT_USER, kShellFolders, "Programs",
     [] { return WindowsDirectoryA() + L"\\Start Menu\\Programs"; }},
};

TEST(ShellFolders, FromTheShellFromWindows2000On) {
  if (!IsWindows2000OrLater()) GTEST_SKIP() << "the shell is asked from Windows 2000 on";
  for (const FolderCase& folder : kFolders) {
    SCOPED_TRACE(folder.name);
    const std::wstring path = folder.query();
    EXPECT_EQ(path, KnownFolder(*folder.known));
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.back(), L'\\');
    EXPECT_TRUE(FolderIsPresent(path));
  }
  // A 32-bit program on a 64-bit system is given the 32-bit Program Files folder.
  wchar_t expected[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"ProgramFiles", expected, MAX_PATH), 0u);
  EXPECT_EQ(GetProgramFilesFolder(), expected);
  EXPECT_EQ(GetWindowsFolder(), WindowsDirectoryA());
}

TEST(ShellFolders, FromTheRegistryBelowWindows2000) {
  if (IsWindows2000OrLater()) GTEST_SKIP() << "the fallbacks apply below Windows 2000";
  for (const FolderCase& folder : kFolders) {
    SCOPED_TRACE(folder.name);
    if (!folder.root) {
      EXPECT_EQ(folder.query(), folder.fallback_default());
      continue;
    }
    ScopedValue value(folder.root, folder.key, folder.value);
    value.Set(std::string("D:\\Quill Test\\") + folder.name);
    EXPECT_EQ(folder.query(), std::wstring(L"D:\\Quill Test\\") + FromAnsi(folder.name));
    value.Remove();
    EXPECT_EQ(folder.query(), folder.fallback_default());
  }
}

TEST(ShellFolders, ProgramFilesDefaultBelowWindows2000EndsInABackslash) {
  if (IsWindows2000OrLater()) GTEST_SKIP() << "the fallback applies below Windows 2000";
  ScopedValue value(HKEY_LOCAL_MACHINE, kExplorer, "ProgramFilesDir");
  value.Remove();
  EXPECT_EQ(GetProgramFilesFolder(), L"c:\\program files\\");
  // The value one key up is not the one read.
  ScopedValue elsewhere(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
  elsewhere.Set("E:\\Elsewhere");
  EXPECT_EQ(GetProgramFilesFolder(), L"c:\\program files\\");
}

TEST(CommandLine, SplitsLikeTheSystemBelow2000) {
  struct Case {
    const char* command_line;
    int index;
    const char* argument;
  };
  const Case cases[] = {
      {"prog.exe -ui quill.exe", 0, "prog.exe"},
      {"prog.exe -ui quill.exe", 1, "-ui"},
      {"prog.exe -ui quill.exe", 2, "quill.exe"},
      {"prog.exe -ui quill.exe", 3, ""},
      {"prog.exe -ui quill.exe", -1, ""},
      {"\"C:\\My Apps\\setup.exe\" -ui", 0, "C:\\My Apps\\setup.exe"},
      {"\"C:\\My Apps\\setup.exe\" -ui", 1, "-ui"},
      {"a \"b c\"d \"e", 1, "b cd"},   // quotes close and reopen inside an argument
      {"a \"b c\"d \"e f", 2, "e f"},  // an open quote runs to the end
      {"a\t\r\n\x01 b", 1, "b"},       // control characters separate arguments too
      {"a \"\"b c", 1, "b"},           // a doubled quote at the start is skipped
      {"a \"\" b", 1, "b"},            // so an empty quoted argument vanishes
      {"a b\"\"c", 1, "bc"},           // a doubled quote further in encloses nothing
      {"a \xE9t\xE9 \xA0x", 1, "\xE9t\xE9"},  // bytes from 0x80 up are characters
      {"a \xE9t\xE9 \xA0x", 2, "\xA0x"},
      {"  a   b  ", 1, "b"},
      {"  a   b  ", 2, ""},
      {"", 0, ""},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command_line) + " #" + std::to_string(c.index));
    EXPECT_EQ(AnsiCommandLineArgument(c.command_line, c.index), c.argument);
  }
}

TEST(CommandLine, ThisProgramsPath) {
  wchar_t path[MAX_PATH] = {};
  const std::wstring expected(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  EXPECT_EQ(GetParamW(0), expected);
  EXPECT_EQ(GetParamW(-1), L"");
}

// Runs real copies of a small program, one taking the UTF-16 calls and one for which
// Wine reports Windows 98, and compares what each finds on its command line.
TEST(CommandLine, ChildProgramsReadTheirArguments) {
  struct Case {
    const wchar_t* arguments;
    std::wstring expected[4];  // GetParamW(1..4)
  };
  const Case cases[] = {
      {L"-ui \"My Product\\quill app.exe\"", {L"-ui", L"My Product\\quill app.exe", L"", L""}},
      {L" first\t ab\" c\"d   \"x  y\"", {L"first", L"ab cd", L"x  y", L""}},
  };
  struct Mode {
    const wchar_t* exe_name;
    std::vector<test::AppDefault> settings;
    const wchar_t* calls;
  };
  const Mode modes[] = {
      {L"quill_child_w.exe", {}, L"W"},
      {L"quill_child_win98.exe", {{"", "Version", "win98"}}, L"A"},
  };
  for (const Mode& mode : modes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::wstring(mode.exe_name) + L": " + c.arguments);
      const test::ChildReport report = test::RunParamChild(mode.exe_name, c.arguments, mode.settings);
      ASSERT_TRUE(report.started);
      ASSERT_EQ(report.lines.size(), 7u);
      EXPECT_EQ(report.lines[0], mode.calls);
      EXPECT_EQ(report.lines[2], report.path);
      for (int index = 1; index <= 4; ++index) EXPECT_EQ(report.lines[2 + index], c.expected[index - 1]) << index;
    }
  }
}

}  // namespace
}  // namespace quill
