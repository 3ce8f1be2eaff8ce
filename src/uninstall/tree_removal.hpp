// Deleting the product's folder trees. The tree is walked by the program itself, through
// the long-path form, so that depth is no limit: a link inside it (a junction, a symbolic
// link, a mount point) is removed as a link and never followed, read-only files are made
// writable first, and the first failure stops the walk and is reported.
#pragma once

#include <windows.h>

#include <string>

namespace quill {

struct TreeRemoval {
  bool ok = true;
  std::wstring failed;  // what could not be deleted
  DWORD error = 0;      // the system's error code for it
};

// `folder` is a full path in its one spelling. A folder that is not there counts as deleted.
TreeRemoval DeleteFolderTree(const std::wstring& folder);

// "the system's text for the error (code)", for a message to the user.
std::wstring SystemErrorText(DWORD error);

}  // namespace quill
