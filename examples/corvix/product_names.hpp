// The names the Corvix programs share with their manifest (corvix.toml): display names,
// settings folders and the folder of the services' heartbeat files. A name changed here
// must change there too, or the installer will not find the running program by its title.
#pragma once

namespace corvix {

struct ProductNames {
  const wchar_t* display_name;     // [product] display_name; the window title starts with it
  const wchar_t* settings_folder;  // [product] app_data_folder, below the user's application data
  const wchar_t* window_class;
};

inline constexpr ProductNames kBackup{L"Corvix Backup", L"Corvix Backup", L"CorvixBackupWindow"};
inline constexpr ProductNames kSync{L"Corvix Sync", L"Corvix Sync", L"CorvixSyncWindow"};

// Below the common application-data folder (C:\ProgramData); one file per service name.
inline constexpr const wchar_t* kHeartbeatFolder = L"Corvix Backup";

}  // namespace corvix
