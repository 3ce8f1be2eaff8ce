// Whose the shared registry keys are that an installation writes below: the extension it
// points at its document type, the uninstall entry named after its title and the App Paths
// key named after its program. A key may be taken only when it is missing or an earlier
// installation of the same product wrote it; a key of another program stops the setup at
// start-up, before anything is written. The values read here are only compared and shown,
// never used as paths or commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The words of a command line as the started program reads them: split at blanks and tabs
// outside double quotes, the quotes dropped.
std::vector<std::wstring> CommandWords(std::wstring_view command);

// Whether `command` is the uninstall command this product's installations write: the
// uninstaller, "-ui" and `exe_name`, letter case and quoting aside.
bool IsUninstallCommandFor(std::wstring_view command, std::wstring_view uninstaller, std::wstring_view exe_name);

// The uninstaller of this machine's installations: the Windows folder's quillui.exe.
std::wstring InstalledUninstaller();

// Each is empty when the installation may write the key, else the sentence for the user,
// naming the key and what it now belongs to.
// The extension's default value, when it has one, must name the family's document type.
std::wstring ExtensionOwnerProblem(std::string_view extension);
// An existing uninstall entry must start InstalledUninstaller() for the same program.
std::wstring UninstallEntryOwnerProblem(std::string_view title, std::string_view exe_name);
// An existing App Paths key must have a "Displayname" and start `exe_name` from the
// folder its "Path" names.
std::wstring AppPathsOwnerProblem(std::string_view exe_name);

}  // namespace quill
