#include "uninstall/removal_guard.hpp"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "system/platform.hpp"
#include "system/shell_folders.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

constexpr std::wstring_view kForbiddenCharacters = L"*?\"<>|";

bool StartsWithNoCase(std::wstring_view text, std::wstring_view start) {
  return text.size() >= start.size() && UpperW(text.substr(0, start.size())) == UpperW(start);
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

std::vector<std::wstring_view> SplitNames(std::wstring_view text) {
  std::vector<std::wstring_view> names;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(L'\\', start), text.size());
    names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Windows drops the dots and blanks that end a name; the installer created its folders
// through those same calls, so the trimmed names are the ones on the disk.
std::wstring_view TrimTrailingDotsAndBlanks(std::wstring_view name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  return name;
}

bool IsRoot(std::wstring_view path) {
  if (path.size() == 3 && path[1] == L':') return true;
  // "\\server\share": exactly two names after the leading separators.
  return path.size() > 2 && path.substr(0, 2) == L"\\\\" && SplitNames(path.substr(2)).size() == 2;
}

// Looked up by name: older systems (Windows 95, NT 4) have no GetLongPathName, and a
// missing import would keep the whole program from starting there.
template <typename Function>
Function KernelEntry(const char* name) {
  const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  return kernel32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name))) : nullptr;
}

std::wstring LongPathOf(const std::wstring& path) {
  if (IsWindows2000OrLater()) {
    const auto get_long_path = KernelEntry<DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD)>("GetLongPathNameW");
    if (!get_long_path) return {};
    const DWORD size = get_long_path(path.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring expanded(size, L'\0');
    const DWORD length = get_long_path(path.c_str(), expanded.data(), size);
    if (length == 0 || length >= size) return {};
    expanded.resize(length);
    return expanded;
  }
  const auto get_long_path = KernelEntry<DWORD(WINAPI*)(LPCSTR, LPSTR, DWORD)>("GetLongPathNameA");
  if (!get_long_path) return {};
  char buffer[MAX_PATH * 2] = {};
  const DWORD length = get_long_path(ToAnsi(path).c_str(), buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return {};
  return FromAnsi(std::string_view(buffer, length));
}

// GetLongPathName of the longest part of the path that exists, with the rest appended.
std::wstring ExpandShortNames(const std::wstring& path) {
  std::wstring head = path;
  std::wstring tail;
  for (;;) {
    std::wstring expanded = LongPathOf(head);
    if (!expanded.empty()) {
      if (!tail.empty() && expanded.back() == L'\\') expanded.pop_back();
      return expanded + tail;
    }
    const size_t last = head.rfind(L'\\');
    if (IsRoot(head) || last == std::wstring::npos) return path;
    tail = head.substr(last) + tail;
    head.resize(last);
    if (head.size() == 2 && head[1] == L':') head.push_back(L'\\');
  }
}

// Below Windows 2000 the system layer's own folder functions are used alone: these
// calls are missing or stubs there.
std::wstring SpecialFolder(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (!IsWindows2000OrLater() || !SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return {};
  return buffer;
}

std::wstring EnvironmentFolder(const char* name) {
  char buffer[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableA(name, buffer, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? FromAnsi(std::string_view(buffer, length)) : std::wstring();
}

std::wstring SystemFolder() {
  char buffer[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryA(buffer, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? FromAnsi(std::string_view(buffer, length)) : std::wstring();
}

}  // namespace

std::optional<std::wstring> NormalisePathText(std::wstring_view path) {
  std::wstring text(path);
  for (wchar_t& c : text)
    if (c == L'/') c = L'\\';
  if (text.substr(0, 4) == L"\\\\?\\") {
    text.erase(0, 4);
    if (StartsWithNoCase(text, L"UNC\\")) text.replace(0, 4, L"\\\\");
  }
  for (const wchar_t c : text)
    if (c < 0x20 || kForbiddenCharacters.find(c) != std::wstring_view::npos) return std::nullopt;
  std::wstring_view rest = text;
  // A bare drive ("C:", what ExcludeBackslash leaves of "C:\") is taken as its root, which
  // is never deleted.
  if (rest.size() == 2 && IsDriveLetter(rest[0]) && rest[1] == L':') text.push_back(L'\\');
  rest = text;

  std::wstring root;
  if (rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
    root = {static_cast<wchar_t>(rest[0] & ~0x20), L':', L'\\'};
    rest.remove_prefix(3);
  } else if (rest.substr(0, 2) == L"\\\\") {
    rest.remove_prefix(2);
    std::vector<std::wstring_view> share;
    while (share.size() < 2 && !rest.empty()) {
      const size_t end = std::min(rest.find(L'\\'), rest.size());
      const std::wstring_view name = rest.substr(0, end);
      rest.remove_prefix(end < rest.size() ? end + 1 : end);
      if (name.find(L':') != std::wstring_view::npos) return std::nullopt;
      if (!name.empty()) share.push_back(name);
    }
    if (share.size() < 2 || share[0] == L"." || share[0] == L"?" || share[1] == L"." || share[1] == L"..")
      return std::nullopt;
    root = L"\\\\" + std::wstring(share[0]) + L"\\" + std::wstring(share[1]);
  } else {
    return std::nullopt;
  }

  std::vector<std::wstring_view> names;
  for (const std::wstring_view name : SplitNames(rest)) {
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      if (names.empty()) return std::nullopt;
      names.pop_back();
      continue;
    }
    if (name.find(L':') != std::wstring_view::npos) return std::nullopt;
    const std::wstring_view trimmed = TrimTrailingDotsAndBlanks(name);
    if (trimmed.empty()) return std::nullopt;
    names.push_back(trimmed);
  }
  std::wstring result = root;
  for (const std::wstring_view name : names) {
    if (result.back() != L'\\') result.push_back(L'\\');
    result += name;
  }
  return result;
}

std::optional<std::wstring> NormalisePath(std::wstring_view path) {
  std::optional<std::wstring> text = NormalisePathText(path);
  if (!text) return std::nullopt;
  return NormalisePathText(ExpandShortNames(*text));
}

std::vector<ProtectedFolder> SystemProtectedFolders() {
  const std::pair<std::wstring, const wchar_t*> candidates[] = {
      {GetWindowsFolder(), L"the Windows folder"},
      {EnvironmentFolder("SystemRoot"), L"the Windows folder"},
      {SystemFolder(), L"the system folder"},
      {SpecialFolder(CSIDL_SYSTEM), L"the system folder"},
      {SpecialFolder(CSIDL_SYSTEMX86), L"the system folder"},
      {GetProgramFilesFolder(), L"a Program Files folder"},
      {SpecialFolder(CSIDL_PROGRAM_FILES), L"a Program Files folder"},
      {SpecialFolder(CSIDL_PROGRAM_FILESX86), L"a Program Files folder"},
      {EnvironmentFolder("ProgramFiles"), L"a Program Files folder"},
      {EnvironmentFolder("ProgramFiles(x86)"), L"a Program Files folder"},
      {EnvironmentFolder("ProgramW6432"), L"a Program Files folder"},
      {SpecialFolder(CSIDL_PROFILE), L"the user's profile folder"},
      {EnvironmentFolder("USERPROFILE"), L"the user's profile folder"},
      {GetDesktopFolder(), L"the Desktop folder"},
      {SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY), L"the Desktop folder"},
      {SpecialFolder(CSIDL_PERSONAL), L"the Documents folder"},
      {SpecialFolder(CSIDL_COMMON_DOCUMENTS), L"the Documents folder"},
      {GetProgramsFolder(), L"the Programs folder of the Start menu"},
      {SpecialFolder(CSIDL_COMMON_PROGRAMS), L"the Programs folder of the Start menu"},
      {GetStartMenuFolder(), L"the Start menu folder"},
      {SpecialFolder(CSIDL_COMMON_STARTMENU), L"the Start menu folder"},
      {GetAppDataFolder(), L"the application-data folder"},
      {SpecialFolder(CSIDL_LOCAL_APPDATA), L"the application-data folder"},
      {SpecialFolder(CSIDL_COMMON_APPDATA), L"the application-data folder"},
  };
  std::vector<ProtectedFolder> folders;
  for (const auto& [path, what] : candidates) {
    if (path.empty()) continue;
    if (std::optional<std::wstring> normalised = NormalisePath(path))
      folders.push_back({std::move(*normalised), what});
  }
  return folders;
}

bool SamePath(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && UpperW(a) == UpperW(b); }

bool LiesInside(std::wstring_view inner, std::wstring_view outer) {
  if (outer.empty() || inner.size() <= outer.size() || !StartsWithNoCase(inner, outer)) return false;
  return outer.back() == L'\\' || inner[outer.size()] == L'\\';
}

RemovalCheck CheckFolderRemoval(const std::wstring& path, const std::vector<ProtectedFolder>& folders,
                                const std::wstring& place) {
  RemovalCheck check;
  check.path = path;
  check.place = place;
  if (path.empty()) return check;
  if (IsRoot(path)) {
    check.verdict = RemovalVerdict::kDriveRoot;
    return check;
  }
  for (const ProtectedFolder& folder : folders) {
    if (SamePath(path, folder.path)) {
      check.verdict = RemovalVerdict::kProtectedFolder;
      check.protected_folder = folder;
      return check;
    }
  }
  for (const ProtectedFolder& folder : folders) {
    if (LiesInside(folder.path, path)) {
      check.verdict = RemovalVerdict::kHoldsProtectedFolder;
      check.protected_folder = folder;
      return check;
    }
  }
  check.verdict = place.empty() || LiesInside(path, place) ? RemovalVerdict::kAllowed
                                                             : RemovalVerdict::kOutsideItsPlace;
  return check;
}

RemovalCheck CheckFolderRemoval(std::wstring_view recorded, std::wstring_view place) {
  std::wstring normalised_place;
  if (!place.empty()) {
    // A place that cannot be named admits nothing.
    std::optional<std::wstring> named = NormalisePath(place);
    if (!named) return RemovalCheck{RemovalVerdict::kOutsideItsPlace, std::wstring(recorded), {}, std::wstring(place)};
    normalised_place = std::move(*named);
  }
  const std::optional<std::wstring> path = NormalisePath(recorded);
  if (!path) return RemovalCheck{RemovalVerdict::kNotAFullPath, std::wstring(recorded), {}, normalised_place};
  return CheckFolderRemoval(*path, SystemProtectedFolders(), normalised_place);
}

std::wstring RefusalReason(const RemovalCheck& check) {
  switch (check.verdict) {
    case RemovalVerdict::kAllowed:
      return {};
    case RemovalVerdict::kNotAFullPath:
      return L"it is not a complete path of a folder";
    case RemovalVerdict::kDriveRoot:
      return L"it is the top folder of a drive";
    case RemovalVerdict::kProtectedFolder:
      return L"it is " + check.protected_folder.what;
    case RemovalVerdict::kHoldsProtectedFolder:
      return L"it holds " + check.protected_folder.what + L" (" + check.protected_folder.path + L")";
    case RemovalVerdict::kOutsideItsPlace:
      return L"it does not lie inside " + check.place;
  }
  return {};
}

std::optional<std::wstring> ShortcutDirectlyInside(std::wstring_view file, std::wstring_view folder) {
  const std::optional<std::wstring> path = NormalisePath(file);
  const std::optional<std::wstring> parent = NormalisePath(folder);
  if (!path || !parent || !LiesInside(*path, *parent)) return std::nullopt;
  const std::wstring_view name = std::wstring_view(*path).substr(parent->size() + (parent->back() == L'\\' ? 0 : 1));
  constexpr std::wstring_view kExtension = L".lnk";
  if (name.find(L'\\') != std::wstring_view::npos || name.size() <= kExtension.size() ||
      !SamePath(name.substr(name.size() - kExtension.size()), kExtension))
    return std::nullopt;
  return path;
}

}  // namespace quill
