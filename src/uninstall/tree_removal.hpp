// Deleting the product's folder trees. The tree is walked by the program itself, so that
// depth is no limit: a link inside it (a junction, a symbolic link, a mount point) is removed
// as a link and never followed, read-only files are made writable first (unless other hard
// links share the file), and the first failure stops the walk and is reported. From Windows
// 2000 on, every entry is opened from its folder's handle and deleted through its own
// handle, so a folder swapped for a link while the walk runs is not followed either; the
// older systems, and any without ntdll's file calls, walk by path.
#pragma once

#include <windows.h>

#include <string>

#include "uninstall/tree_files.hpp"

namespace quill {

struct TreeRemoval {
  bool ok = true;
  std::wstring failed;  // what could not be deleted
  DWORD error = 0;      // the system's error code for it
};

// `folder` is a full path in its one spelling. A folder that is not there counts as deleted.
TreeRemoval DeleteFolderTree(const std::wstring& folder);
// The walk by handle through the given file calls.
TreeRemoval DeleteFolderTree(const std::wstring& folder, const TreeFiles& files);

// "the system's text for the error (code)", for a message to the user.
std::wstring SystemErrorText(DWORD error);

}  // namespace quill
