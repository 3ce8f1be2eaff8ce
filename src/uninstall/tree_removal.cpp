#include "uninstall/tree_removal.hpp"

#include <string_view>
#include <vector>

#include "system/handles.hpp"
#include "system/path_text.hpp"
#include "system/platform.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

bool IsDotName(std::wstring_view name) { return name == L"." || name == L".."; }

struct Child {
  std::wstring path;
  DWORD attributes;
};

// The two forms of the file calls: UTF-16 through the long-path form, and the 8-bit calls
// of the older systems with the plain path.
struct WideCalls {
  static DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(LongPathForm(path).c_str()); }
  static bool SetAttributes(const std::wstring& path, DWORD attributes) {
    return SetFileAttributesW(LongPathForm(path).c_str(), attributes) != FALSE;
  }
  static bool RemoveFolder(const std::wstring& path) { return RemoveDirectoryW(LongPathForm(path).c_str()) != FALSE; }
  static bool DeleteEntry(const std::wstring& path) { return DeleteFileW(LongPathForm(path).c_str()) != FALSE; }
  static DWORD ListChildren(const std::wstring& folder, std::vector<Child>& children) {
    WIN32_FIND_DATAW found{};
    FindHandle search(FindFirstFileW((LongPathForm(folder) + L"\\*").c_str(), &found));
    if (!search) return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    do {
      if (!IsDotName(found.cFileName)) children.push_back({folder + L"\\" + found.cFileName, found.dwFileAttributes});
    } while (FindNextFileW(search.get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : GetLastError();
  }
};

struct AnsiCalls {
  static DWORD Attributes(const std::wstring& path) { return GetFileAttributesA(ToAnsi(path).c_str()); }
  static bool SetAttributes(const std::wstring& path, DWORD attributes) {
    return SetFileAttributesA(ToAnsi(path).c_str(), attributes) != FALSE;
  }
  static bool RemoveFolder(const std::wstring& path) { return RemoveDirectoryA(ToAnsi(path).c_str()) != FALSE; }
  static bool DeleteEntry(const std::wstring& path) { return DeleteFileA(ToAnsi(path).c_str()) != FALSE; }
  static DWORD ListChildren(const std::wstring& folder, std::vector<Child>& children) {
    WIN32_FIND_DATAA found{};
    FindHandle search(FindFirstFileA((ToAnsi(folder) + "\\*").c_str(), &found));
    if (!search) return GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : GetLastError();
    do {
      const std::wstring name = FromAnsi(found.cFileName);
      if (!IsDotName(name)) children.push_back({folder + L"\\" + name, found.dwFileAttributes});
    } while (FindNextFileA(search.get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : GetLastError();
  }
};

template <typename Calls>
class TreeWalk {
 public:
  // Deletes what is at `path`, whose attributes are known.
  bool Remove(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !Calls::SetAttributes(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
      return Fail(path);
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link is deleted as what it is, a folder entry or a file entry; what it leads to stays.
    // The folder's list is read whole before anything in it goes.
    if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      std::vector<Child> children;
      if (const DWORD error = Calls::ListChildren(path, children); error != ERROR_SUCCESS) return Fail(path, error);
      for (const Child& child : children)
        if (!Remove(child.path, child.attributes)) return false;
    }
    if (!(folder ? Calls::RemoveFolder(path) : Calls::DeleteEntry(path))) return Fail(path);
    return true;
  }

  TreeRemoval Result() const { return result_; }

 private:
  bool Fail(const std::wstring& path, DWORD error = GetLastError()) {
    result_ = {false, path, error};
    return false;
  }

  TreeRemoval result_;
};

template <typename Calls>
TreeRemoval DeleteTreeWith(const std::wstring& folder) {
  const DWORD attributes = Calls::Attributes(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return {false, folder, error};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {false, folder, ERROR_DIRECTORY};
  TreeWalk<Calls> walk;
  walk.Remove(folder, attributes);
  return walk.Result();
}

}  // namespace

TreeRemoval DeleteFolderTree(const std::wstring& folder) {
  return IsWindows2000OrLater() ? DeleteTreeWith<WideCalls>(folder) : DeleteTreeWith<AnsiCalls>(folder);
}

std::wstring SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring said = length && text ? std::wstring(text, length) : std::wstring();
  if (text) LocalFree(text);
  while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L' ' || said.back() == L'.'))
    said.pop_back();
  return (said.empty() ? std::wstring(L"system error") : said) + L" (" + Int64ToTextW(error) + L")";
}

}  // namespace quill
