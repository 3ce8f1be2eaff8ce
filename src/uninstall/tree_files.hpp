// The file calls of the tree deletion by handle. Every entry is opened without following a
// link, a child relative to its folder's open handle, so that no path is resolved again once
// the folder is open; what an entry is comes from its own handle. Replaceable for tests that
// need what Wine cannot make (junctions, a folder swapped for a link mid-walk).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quill {

// What an open entry is, from its own handle.
struct EntryFacts {
  DWORD attributes = 0;
  DWORD links = 1;  // hard links to a file
};

// Each call returns a system error code, ERROR_SUCCESS when it worked. A handle that was
// opened is closed with Close, whatever happens to it.
class TreeFiles {
 public:
  virtual ~TreeFiles() = default;
  // The tree's top folder by its full path; ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
  // when it is not there.
  virtual DWORD OpenTop(const std::wstring& path, HANDLE& opened) const = 0;
  // `name` inside the open folder `parent`.
  virtual DWORD OpenChild(HANDLE parent, const std::wstring& name, HANDLE& opened) const = 0;
  // The names in an open folder, without "." and "..".
  virtual DWORD List(HANDLE folder, std::vector<std::wstring>& names) const = 0;
  virtual DWORD Describe(HANDLE entry, EntryFacts& facts) const = 0;
  // Sets the attributes that may be set (read-only, hidden, system, archive and the like).
  virtual DWORD SetAttributes(HANDLE entry, DWORD attributes) const = 0;
  // The entry goes when its handle is closed; a folder must be empty by then.
  virtual DWORD MarkDeleted(HANDLE entry) const = 0;
  virtual void Close(HANDLE entry) const = 0;
};

// The system's calls through ntdll; null when this system lacks the entry points.
const TreeFiles* SystemTreeFiles();

}  // namespace quill
