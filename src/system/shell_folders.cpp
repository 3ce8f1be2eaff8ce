#include "system/shell_folders.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <array>
#include <memory>

#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"

namespace quill {
namespace {

constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kExplorerKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";

// The shell creates the folder when it does not exist yet; a failed query is empty.
std::wstring SpecialFolder(int csidl) {
  std::array<wchar_t, MAX_PATH> buffer{};
  if (!SHGetSpecialFolderPathW(nullptr, buffer.data(), csidl, TRUE)) return {};
  buffer.back() = L'\0';
  return std::wstring(buffer.data());
}

std::wstring UserShellFolder(const char* name, const std::string& fallback = {}) {
  return FromAnsi(ReadUserString(kShellFoldersKey, name, fallback.c_str()));
}

// The 8-bit splitting of a command line: blanks and control characters separate
// arguments, quotes enclose blanks and are dropped. Returns where the next one starts.
const unsigned char* NextArgument(const unsigned char* p, std::string& argument) {
  for (;;) {
    while (*p != 0 && *p <= ' ') ++p;
    if (p[0] == '"' && p[1] == '"')
      p += 2;  // a doubled quote at the start of an argument is skipped
    else
      break;
  }
  argument.clear();
  while (*p > ' ') {
    if (*p == '"') {
      ++p;
      while (*p != 0 && *p != '"') argument.push_back(static_cast<char>(*p++));
      if (*p != 0) ++p;
    } else {
      argument.push_back(static_cast<char>(*p++));
    }
  }
  return p;
}

std::wstring ArgumentW(int index) {
  int count = 0;
  // CommandLineToArgvW's array is freed with LocalFree, as its documentation asks.
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> arguments(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                 &LocalFree);
  if (!arguments || index >= count) return {};
  return arguments.get()[index];
}

}  // namespace

std::wstring GetDesktopFolder() {
  return IsWindows2000OrLater() ? SpecialFolder(CSIDL_DESKTOPDIRECTORY) : UserShellFolder("Desktop");
}

std::wstring GetAppDataFolder() {
  return IsWindows2000OrLater() ? SpecialFolder(CSIDL_APPDATA) : UserShellFolder("AppData");
}

std::wstring GetWindowsFolder() {
  if (IsWindows2000OrLater()) return SpecialFolder(CSIDL_WINDOWS);
  std::array<char, 512> buffer{};
  const UINT length = GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  return FromAnsi(std::string_view(buffer.data(), length));
}

std::wstring GetProgramFilesFolder() {
  if (IsWindows2000OrLater()) return SpecialFolder(CSIDL_PROGRAM_FILES);
  return FromAnsi(ReadMachineString(kExplorerKey, "ProgramFilesDir", "c:\\program files\\"));
}

std::wstring GetStartMenuFolder() {
  return IsWindows2000OrLater() ? SpecialFolder(CSIDL_STARTMENU) : UserShellFolder("Start Menu");
}

std::wstring GetProgramsFolder() {
  if (IsWindows2000OrLater()) return SpecialFolder(CSIDL_PROGRAMS);
  return UserShellFolder("Programs", ToAnsi(IncludeBackslash(GetWindowsFolder())) + "Start Menu\\Programs");
}

std::wstring GetParamW(int index) {
  if (index < 0) return {};
  if (IsWindows2000OrLater()) {
    if (index >= 1) return ArgumentW(index);
    std::array<wchar_t, MAX_PATH> buffer{};
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length < buffer.size() ? length : 0);
  }
  if (index >= 1) return FromAnsi(AnsiCommandLineArgument(GetCommandLineA(), index));
  std::array<char, MAX_PATH> buffer{};
  const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return FromAnsi(std::string_view(buffer.data(), length < buffer.size() ? length : 0));
}

std::string AnsiCommandLineArgument(const std::string& commandLine, int index) {
  if (index < 0) return {};
  auto p = reinterpret_cast<const unsigned char*>(commandLine.c_str());
  std::string argument;
  for (int i = 0; i <= index; ++i) {
    p = NextArgument(p, argument);
    if (argument.empty()) break;  // the end of the command line
  }
  return argument;
}

}  // namespace quill
