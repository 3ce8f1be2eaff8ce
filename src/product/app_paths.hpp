// The values an installation keeps in the product's App Paths key: written by the install
// steps, read back by start-up for the removal. One type, one reader, one writer.
#pragma once

#include <string>
#include <vector>

namespace quill {

struct InstalledService {
  std::string file;  // "service" + i: the program, relative to the installed folder
  std::string name;  // "servicenames" + i
};

struct AppPathsValues {
  std::string exe;             // the key's name: the product's ExeName
  std::wstring program;        // (default): the main program
  std::wstring folder;         // "Path", letter-encoded in the key: the installed folder
  std::string display_name;    // "Displayname": the title
  std::wstring start_path;     // "Startpath", letter-encoded: the program group below Programs
  std::wstring desktop_link;   // "Desktop", letter-encoded: the desktop shortcut
  std::string app_data;        // "AppData": the settings folder below the application-data folder
  std::vector<InstalledService> services;  // from slot 0 up to the first missing one
  std::string file_extension;  // "fileassociations"
  bool recorded = false;       // "Installrecord": installed with an installation record
};

// The product's App Paths key below HKEY_LOCAL_MACHINE.
std::string AppPathsKeyOf(const std::string& exe);

// What the key holds; empty texts for missing values. `exe` must be a usable key name.
AppPathsValues ReadAppPathsValues(const std::string& exe);

// The values of the program step: (default), Path, Displayname, Startpath, Desktop, AppData
// and, when `recorded`, Installrecord. Raises RegistryError.
void WriteProgramValues(const AppPathsValues& product);
// Service slot `slot`, and the file association's extension. Raise RegistryError.
void WriteServiceValues(const std::string& exe, size_t slot, const InstalledService& service);
void WriteAssociationValue(const std::string& exe, const std::string& extension);

}  // namespace quill
