#include "uninstall/tree_removal.hpp"

#include <string_view>
#include <utility>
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

// The walk by path, for systems without the calls by handle: UTF-16 through the long-path
// form, and the 8-bit calls of the older systems with the plain path.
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

// An entry open through TreeFiles, closed when it goes.
class OpenEntry {
 public:
  OpenEntry(const TreeFiles& files, HANDLE handle) : files_(&files), handle_(handle) {}
  OpenEntry(OpenEntry&& other) noexcept
      : files_(other.files_), handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  OpenEntry(const OpenEntry&) = delete;
  OpenEntry& operator=(const OpenEntry&) = delete;
  OpenEntry& operator=(OpenEntry&&) = delete;
  ~OpenEntry() { Close(); }
  HANDLE get() const { return handle_; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) files_->Close(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  const TreeFiles* files_;
  HANDLE handle_;
};

// A name as one entry of a folder: nothing that leads elsewhere (a parent, a deeper path,
// a stream).
bool IsPlainName(std::wstring_view name) {
  return !name.empty() && !IsDotName(name) && name.find_first_of(std::wstring_view(L"\\/:\0", 4)) == name.npos;
}

// The walk by handle. The folders from the top down to the one being emptied stay open,
// each with its list of names, read whole before anything in it goes; a child is opened
// from its folder's handle and judged from its own. The stack of open folders is a list of
// ours, so depth is no limit.
class HandleWalk {
 public:
  explicit HandleWalk(const TreeFiles& files) : files_(files) {}

  TreeRemoval Run(const std::wstring& folder) {
    HANDLE top = INVALID_HANDLE_VALUE;
    if (const DWORD error = files_.OpenTop(folder, top); error != ERROR_SUCCESS) {
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
      return {false, folder, error};
    }
    OpenEntry entry(files_, top);
    EntryFacts facts;
    if (const DWORD error = files_.Describe(entry.get(), facts); error != ERROR_SUCCESS) return {false, folder, error};
    if ((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {false, folder, ERROR_DIRECTORY};
    if (!Take(std::move(entry), folder, facts)) return result_;
    while (!open_.empty() && Step()) {
    }
    return result_;
  }

 private:
  struct Folder {
    OpenEntry entry;
    std::wstring path;
    EntryFacts facts;
    std::vector<std::wstring> names;
    size_t next = 0;
  };

  // Deletes the deepest open folder when it is done, else takes its next child.
  bool Step() {
    Folder& current = open_.back();
    if (current.next == current.names.size()) {
      Folder done = std::move(current);
      open_.pop_back();
      return Delete(done.entry, done.path, done.facts);
    }
    const std::wstring name = current.names[current.next++];
    std::wstring path = current.path + L"\\" + name;
    if (!IsPlainName(name)) return Fail(path, ERROR_INVALID_NAME);
    HANDLE child = INVALID_HANDLE_VALUE;
    if (const DWORD error = files_.OpenChild(current.entry.get(), name, child); error != ERROR_SUCCESS) {
      if (error == ERROR_FILE_NOT_FOUND) return true;  // gone since the list was read
      return Fail(path, error);
    }
    OpenEntry entry(files_, child);
    EntryFacts facts;
    if (const DWORD error = files_.Describe(entry.get(), facts); error != ERROR_SUCCESS) return Fail(path, error);
    return Take(std::move(entry), std::move(path), facts);
  }

  // A folder is opened for its children; anything else, a link to a folder included, is
  // deleted as it is.
  bool Take(OpenEntry entry, std::wstring path, const EntryFacts& facts) {
    const bool folder = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!folder || (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Delete(entry, path, facts);
    std::vector<std::wstring> names;
    if (const DWORD error = files_.List(entry.get(), names); error != ERROR_SUCCESS) return Fail(path, error);
    open_.push_back({std::move(entry), std::move(path), facts, std::move(names)});
    return true;
  }

  // A read-only entry is made writable first, unless it is a file with other hard links,
  // which share its attributes: then it goes only if the system lets it.
  bool Delete(OpenEntry& entry, const std::wstring& path, const EntryFacts& facts) {
    const bool linked_file = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && facts.links > 1;
    if ((facts.attributes & FILE_ATTRIBUTE_READONLY) != 0 && !linked_file) {
      const DWORD error = files_.SetAttributes(entry.get(), facts.attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      if (error != ERROR_SUCCESS) return Fail(path, error);
    }
    if (const DWORD error = files_.MarkDeleted(entry.get()); error != ERROR_SUCCESS) return Fail(path, error);
    entry.Close();
    return true;
  }

  bool Fail(const std::wstring& path, DWORD error) {
    result_ = {false, path, error};
    return false;
  }

  const TreeFiles& files_;
  std::vector<Folder> open_;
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
  if (!IsWindows2000OrLater()) return DeleteTreeWith<AnsiCalls>(folder);
  const TreeFiles* files = SystemTreeFiles();
  return files ? DeleteFolderTree(folder, *files) : DeleteTreeWith<WideCalls>(folder);
}

TreeRemoval DeleteFolderTree(const std::wstring& folder, const TreeFiles& files) {
  return HandleWalk(files).Run(folder);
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
