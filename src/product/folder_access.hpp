// Who may change a folder the installation creates. Below the Program Files folders the
// folder inherits their access list, which lets only administrators change programs; a
// folder made anywhere else (C:\Tools\Product) would inherit one that lets every user
// replace the product's programs, which administrators and services then run. Such a
// folder gets an access list of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace quill {

// Whether `path` lies inside one of this system's Program Files folders (the 32-bit and
// the 64-bit one, where there are two), however it is spelled.
bool InProgramFiles(std::wstring_view path);

// Gives `folder` a protected access list (nothing inherited from its parent): full control
// for the Administrators group and the system account, read and run for the Users group,
// each inherited by everything inside. False when it cannot be set, and below Windows 2000,
// where folders have no access lists or this kind of inheritance.
bool SecureCreatedFolder(const std::wstring& folder);

// That access list, in a DWORD-aligned buffer that starts with its ACL header; empty where
// it cannot be built.
std::vector<DWORD> CreatedFolderAccessList();

}  // namespace quill
