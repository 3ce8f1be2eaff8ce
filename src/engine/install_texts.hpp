// Texts that the install steps build from the setup record: the uninstaller's command
// line and the split of a shortcut slot into program and arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

// The text in double quotes when it holds a blank or a tab, so that it stays one argument;
// otherwise unchanged.
std::string QuoteIfBlank(std::string_view text);

// "-ui" and the main program's file name, which the uninstaller reads as its second argument.
std::string UninstallArguments(std::string_view exe_name);

// The uninstaller's path and its arguments, as the uninstall entry starts it.
std::string UninstallCommand(std::string_view uninstaller, std::string_view exe_name);

// The switch that runs the setup program and the uninstaller without a window.
inline constexpr char kSilentSwitch[] = "-silent";

// The uninstall command with the silent switch after the program's name: the unattended
// removal.
std::string QuietUninstallCommand(std::string_view uninstaller, std::string_view exe_name);

// A shortcut slot split at its first "-": the program before it, unchanged (a blank before
// the "-" stays), and the arguments from the "-" on; no "-" means no arguments.
struct ShortcutTarget {
  std::wstring program;
  std::wstring arguments;
};
ShortcutTarget SplitShortcutTarget(std::wstring_view slot);

// Why an installation was refused before it began: the drive cannot take the files, which
// stand beside the ones they replace until the installation ends. Sizes in megabytes to a
// tenth, the need rounded up and the free space down.
std::wstring NoRoomStatus(uint64_t needed, uint64_t free);

}  // namespace quill
