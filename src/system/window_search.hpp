// Finding a running program's top-level window by its title.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quill {

// The first top-level window, in the order EnumWindows reports them, whose title matches
// the pattern ("*" for any run of characters, case ignored); null when none does or the
// pattern is empty. Windows without a title are skipped.
HWND FindWindowByTitle(const std::string& pattern);

// The running product's main window, which the install and the removal ask to close: the
// first top-level window whose title begins with `title` followed by " (", letter case
// ignored. The product's title is taken literally ("*" and "?" in it are plain
// characters), so no other program's window is matched through it. Null for an empty title.
HWND FindProductWindow(std::wstring_view title);

}  // namespace quill
