// Finding a running program's top-level window by its title.
#pragma once

#include <windows.h>

#include <string>

namespace quill {

// The first top-level window, in the order EnumWindows reports them, whose title matches
// the pattern ("*" for any run of characters, case ignored); null when none does or the
// pattern is empty. Windows without a title are skipped.
HWND FindWindowByTitle(const std::string& pattern);

}  // namespace quill
