// What the uninstall may delete. The folders it removes come from recorded values (the
// registry, a destination the user typed), which can be wrong or edited; before a folder
// tree or a shortcut goes, its path is brought to one spelling and checked against the
// folders that belong to the system and the user rather than to the product.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// NormalisePathText, then 8.3 short names replaced by long ones as far as the path exists.
std::optional<std::wstring> NormalisePath(std::wstring_view path);

// A folder that is never deleted, nor any folder holding it; `what` names it for the user.
struct ProtectedFolder {
  std::wstring path;  // normalised
  std::wstring what;  // "the Windows folder"
};

// The Windows and system folders, the Program Files folders, the user's profile, and the
// Desktop, Documents, Start menu, Programs and application-data folders of the user and
// of all users, as this system names them, normalised.
std::vector<ProtectedFolder> SystemProtectedFolders();

enum class RemovalVerdict {
  kAllowed,
  kNotAFullPath,
  kDriveRoot,
  kProtectedFolder,      // the path is one of the protected folders
  kHoldsProtectedFolder, // a protected folder lies inside it
  kOutsideItsPlace,      // not strictly inside the folder it must lie in
};

struct RemovalCheck {
  RemovalVerdict verdict = RemovalVerdict::kNotAFullPath;
  std::wstring path;                 // normalised; what to delete when allowed
  ProtectedFolder protected_folder;  // the one hit, for the two protected verdicts
  std::wstring place;                // the folder it had to lie in
};

// Over a normalised path and a given folder table. A non-empty `place` (normalised) must
// hold the path strictly inside it.
RemovalCheck CheckFolderRemoval(const std::wstring& path, const std::vector<ProtectedFolder>& folders,
                                const std::wstring& place);

// Normalises the recorded path and `place`, then checks against the system's folders.
RemovalCheck CheckFolderRemoval(std::wstring_view recorded, std::wstring_view place = {});

// Why a folder was kept, as a clause for the user: "it is the Windows folder".
std::wstring RefusalReason(const RemovalCheck& check);

// True for both paths equal when letter case is ignored, and for `inner` lying below `outer`.
bool SamePath(std::wstring_view a, std::wstring_view b);
bool LiesInside(std::wstring_view inner, std::wstring_view outer);

// The normalised shortcut file when `file` is a ".lnk" file directly inside `folder`.
std::optional<std::wstring> ShortcutDirectlyInside(std::wstring_view file, std::wstring_view folder);

}  // namespace quill
