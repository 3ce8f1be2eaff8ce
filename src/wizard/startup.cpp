#include "wizard/startup.hpp"

#include "format/setup_locator.hpp"
#include "system/platform.hpp"
#include "system/shell_folders.hpp"
#include "product/key_owners.hpp"
#include "product/product_rules.hpp"
#include "wizard/record_check.hpp"

namespace quill {

namespace {

void Fail(WizardState& state, std::wstring message) {
  state.StartupFailed = true;
  state.message = std::move(message);
}

void ReadUninstallInformation(WizardState& state, const std::wstring& key_name) {
  if (!IsUsableKeyName(key_name)) return Fail(state, std::wstring(kNoUninstallInformationMessage));
  state.Installed = ReadAppPathsValues(ToAnsi(key_name));
  if (state.Installed.folder.empty() || state.Installed.display_name.empty())
    Fail(state, std::wstring(kNoUninstallInformationMessage));
}

// Both records: the bundle record is installed in place of the main one when it is chosen.
std::wstring SetupDataProblem(const SetupData& data) {
  const RecordPlaces places = PlacesOfThisMachine();
  if (std::wstring problem = RecordProblem(data.setup, places); !problem.empty()) return problem;
  if (data.setup.Selector == 0) return {};
  const std::wstring problem = RecordProblem(data.bundle, places);
  return problem.empty() ? problem : L"the bundle record's " + problem;
}

// A key of another program that the record's names would take over: a state of this
// machine, not damage to the record.
std::wstring TakenKeyProblem(const SetupRecord& record) {
  const std::string title = record.DisplayName.get();
  const std::string exe = record.ExeName.get();
  const std::string extension = record.AssocExtension.get();
  if (std::wstring problem = UninstallEntryOwnerProblem(title, exe); !problem.empty()) return problem;
  if (std::wstring problem = AppPathsOwnerProblem(exe); !problem.empty()) return problem;
  return IsDocumentExtension(extension) ? ExtensionOwnerProblem(extension) : std::wstring();
}

void ReadSetupData(WizardState& state, const std::wstring& program) {
  LocateResult located = LocateSetupData(ToU16(program));
  if (!located.ok) return Fail(state, ToWide(located.message));
  if (const std::wstring problem = SetupDataProblem(located.data); !problem.empty())
    return Fail(state, std::wstring(kDamagedSetupData) + problem + L".");
  std::wstring taken = TakenKeyProblem(located.data.setup);
  if (taken.empty() && located.data.setup.Selector != 0) taken = TakenKeyProblem(located.data.bundle);
  if (!taken.empty()) return Fail(state, std::move(taken));
  state.BaseFolder = GetProgramFilesFolder();
  state.SetupRecord = located.data.setup;
  if (located.data.setup.Selector != 0) state.BundleRecord = located.data.bundle;
  state.LicenseText = std::move(located.data.licence);
}

}  // namespace

WizardState RunStartup(const std::wstring& program, const std::wstring& mode, const std::wstring& key_name) {
  WizardState state;
  state.UninstallMode = mode == kUninstallSwitch;
  if (state.UninstallMode) {
    ReadUninstallInformation(state, key_name);
  } else {
    ReadSetupData(state, program);
  }
  return state;
}

WizardState RunStartup() { return RunStartup(GetParamW(0), GetParamW(1), GetParamW(2)); }

}  // namespace quill
