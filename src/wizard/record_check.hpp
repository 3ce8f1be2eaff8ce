// Start-up's check of a setup record. A setup file can be written by any packer, be damaged
// or be made to do harm, and the install steps write registry keys, folders, shortcuts and
// services named after its record, which the removal later deletes. So every name the steps
// will use is checked before anything is written, and a record with a name that could
// reach what is not the product's is refused as damaged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "format/records.hpp"

namespace quill {

inline constexpr std::wstring_view kDamagedSetupData = L"The setup data is damaged: ";

// The folders that the record's relative folders lie below, and the shell's own folders,
// which no product folder may be or hold.
struct RecordPlaces {
  std::wstring programs;       // StartMenuFolder lies below it
  std::wstring program_files;  // InstallFolder
  std::wstring app_data;       // AppDataFolder
  std::vector<std::wstring> shell_folders;
};

// This machine's folders, as the install steps will find them.
RecordPlaces PlacesOfThisMachine();

// Empty when every name the install steps take from the record can be used; otherwise what
// is wrong, beginning with the field's name:
//   ExeName "a\b.exe" is not a plain file name (it holds a character no name may hold)
// - DisplayName and ExeName name one registry key each (the uninstall entry, the App Paths
//   key); ExeName is also a plain file name. No key the steps create from them is longer
//   than 255 characters.
// - StartMenuFolder and InstallFolder are "\" and plain names below the Programs and the
//   Program Files folder, AppDataFolder plain names below the application-data folder (or
//   empty); none of them is or holds one of the shell's own folders. StartMenuFolder is
//   read back by the removal, which keeps 520 characters of it: it is no longer.
// - Each used service slot has a usable service name and a file below the installed folder.
// - Every shortcut file name is a plain file name.
// - An AssocExtension is given the family's document type (AssocProgId), no other.
std::wstring RecordProblem(const SetupRecord& record, const RecordPlaces& places);

}  // namespace quill
