// What the uninstall may delete. The folders it removes come from recorded values (the
// registry, a destination the user typed), which can be wrong or edited; before a folder
// tree or a shortcut goes, its path is brought to one spelling and checked against the
// folders that belong to the system and the user rather than to the product.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "system/path_text.hpp"

namespace quill {

// NormalisePathText, then 8.3 short names replaced by long ones as far as the path exists.
std::optional<std::wstring> NormalisePath(std::wstring_view path);

// A folder that is never deleted, nor any folder holding it; `what` names it for the user.
// Nothing inside a folder marked `closed` is deleted either (the Windows folder).
struct ProtectedFolder {
  std::wstring path;  // normalised
  std::wstring what;  // "the Windows folder"
  bool closed = false;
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
  kInsideClosedFolder,   // inside the Windows folder
  kThroughLink,          // an existing part of the path is a reparse point
  kUnknownIdentity,      // it exists, but what it is cannot be read
};

struct RemovalCheck {
  RemovalVerdict verdict = RemovalVerdict::kNotAFullPath;
  std::wstring path;                 // normalised; what to delete when allowed
  ProtectedFolder protected_folder;  // the one hit, for the two protected verdicts
  std::wstring place;                // the folder it had to lie in
  std::wstring link;                 // the reparse point, for kThroughLink
};

// What a folder is on the disk: its volume and its file index. Two spellings of one
// folder (a share, another drive letter, a short name, a link) have the same identity.
struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};

// The disk queries the guard makes, replaceable where a test cannot make what it needs
// (Wine makes no reparse points).
struct DiskQueries {
  // The attributes of a path, INVALID_FILE_ATTRIBUTES when nothing is there.
  DWORD (*attributes)(const std::wstring& path);
  std::optional<FileIdentity> (*identity)(const std::wstring& path);
};
DiskQueries SystemDiskQueries();

// By spelling, over a normalised path and a given folder table. A non-empty `place`
// (normalised) must hold the path strictly inside it.
RemovalCheck CheckFolderRemoval(const std::wstring& path, const std::vector<ProtectedFolder>& folders,
                                const std::wstring& place);

// By what the path is on the disk, for a check that passed by spelling: no existing part
// of the path below its root is a reparse point, the path is neither a protected folder nor
// one of their ancestors, and no existing part of it, its root included, is the Windows
// folder, however each is spelled. A path not made yet is judged by its existing ancestors.
RemovalCheck CheckFolderOnDisk(RemovalCheck check, const std::vector<ProtectedFolder>& folders,
                               const DiskQueries& disk);

// Normalises the recorded path and `place`, then checks against the system's folders, by
// spelling and on the disk.
RemovalCheck CheckFolderRemoval(std::wstring_view recorded, std::wstring_view place = {});

// Why a folder was kept, as a clause for the user: "it is the Windows folder".
std::wstring RefusalReason(const RemovalCheck& check);

// A destination for an installation: it must be a folder the uninstall could remove again,
// and no other installed product's folder may be it, hold it or lie inside it.
struct DestinationCheck {
  std::wstring folder;   // in its one spelling: what the engine is given
  std::wstring problem;  // empty when the folder may be used; else a clause for the user
};
inline constexpr size_t kMaxDestination = 247;  // the longest folder CreateDirectory makes
// `product_key` is the product's own App Paths key name, whose folder may be reused.
DestinationCheck CheckDestination(std::wstring_view typed, std::wstring_view product_key);
// The box's text for a refused destination.
std::wstring DestinationRefusedMessage(const DestinationCheck& check);

// The installed folders of the products this installer registered (an App Paths key with a
// "Displayname" and a letter-encoded "Path"), by key name.
struct InstalledProduct {
  std::wstring key;
  std::wstring title;
  std::wstring folder;  // normalised
};
std::vector<InstalledProduct> InstalledProducts();

// The normalised shortcut file when `file` is a ".lnk" file directly inside `folder`.
std::optional<std::wstring> ShortcutDirectlyInside(std::wstring_view file, std::wstring_view folder);

}  // namespace quill
