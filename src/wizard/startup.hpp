// Start-up: choosing install or uninstall mode and preparing the wizard's data for it.
#pragma once

#include <string>

#include "format/records.hpp"
#include "product/app_paths.hpp"
#include "product/product_family.hpp"
#include "system/setup_log.hpp"

namespace quill {

inline constexpr std::wstring_view kUninstallSwitch = L"-ui";
inline constexpr std::wstring_view kNoUninstallInformationMessage =
    L"Could not find uninstall information for this program.";

// The wizard's run-time data as start-up leaves it.
struct WizardState {
  bool StartupFailed = false;
  bool InstallFailed = false;
  bool UninstallMode = false;
  quill::SetupRecord SetupRecord = ZeroRecord<quill::SetupRecord>();
  quill::BundleRecord BundleRecord = ZeroRecord<quill::BundleRecord>();
  std::string LicenseText;
  std::wstring BaseFolder;
  AppPathsValues Installed;  // uninstall mode: the App Paths values of the product to remove
  std::wstring message;  // the error box's text when StartupFailed
  std::wstring notice;   // what start-up finished of an earlier setup program's work, for the user
};

// What start-up says after undoing an installation of the product that a killed setup program
// left unfinished.
// `failed`: the steps of that undo that failed.
std::wstring EarlierRunUndoneNotice(const std::wstring& exe, size_t failed);

// Runs start-up for a command line: `program` is the executable's full path (argument 0),
// `mode` and `key_name` arguments 1 and 2.
// Before anything else, an installation of the product that a killed setup program left
// unfinished is undone; `log` receives its steps.
WizardState RunStartup(const std::wstring& program, const std::wstring& mode, const std::wstring& key_name,
                       const LogFunction& log = {});

// The same for the running program's own command line.
WizardState RunStartup(const LogFunction& log);

}  // namespace quill
