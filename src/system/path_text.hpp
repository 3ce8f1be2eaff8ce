// Full paths as text: one spelling for each path, comparisons without letter case, and
// the long-path form that the UTF-16 file calls take.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The spelling-only part, without looking at the disk: a "\\?\" prefix dropped ("\\?\UNC\"
// becomes "\\"), "/" read as "\", runs of separators as one, "." steps dropped, ".." steps
// taken, trailing dots and blanks trimmed from every name as Windows trims them, no
// trailing separator except in a drive root ("C:\"), the drive letter in upper case. A
// bare drive ("C:") counts as its root.
// Empty when the text is no full path of a folder or file: relative or drive-relative
// ("C:x"), a device path ("\\.\"), a ".." above the root, a name of dots and blanks only,
// or a character no name may hold (control characters, * ? " < > |, ":" after the drive).
std::optional<std::wstring> NormalisePathText(std::wstring_view path);

// True for both paths equal when letter case is ignored, and for `inner` lying below `outer`.
bool SamePath(std::wstring_view a, std::wstring_view b);
bool LiesInside(std::wstring_view inner, std::wstring_view outer);

// "C:\x" as "\\?\C:\x" and "\\server\share\x" as "\\?\UNC\server\share\x", which lifts the
// length limit of the UTF-16 calls. Only a path already in its one spelling takes the
// prefix (the system no longer normalises what follows it); anything else is returned as
// it stands.
std::wstring LongPathForm(std::wstring_view path);

// A drive root ("C:\") or a share ("\\server\share").
bool IsRootPath(std::wstring_view path);

}  // namespace quill
