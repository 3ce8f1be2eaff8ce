#include "wizard/startup.hpp"

#include "format/setup_locator.hpp"
#include "system/platform.hpp"
#include "system/shell_folders.hpp"
#include "system/text.hpp"
#include "product/install_undo.hpp"
#include "product/key_owners.hpp"
#include "product/product_rules.hpp"
#include "wizard/record_check.hpp"

namespace quill {

namespace {

void Fail(WizardState& state, std::wstring message) {
  state.StartupFailed = true;
  state.message = std::move(message);
}

void FinishEarlierRunOf(WizardState& state, const std::string& exe, const LogFunction& log) {
  const EarlierRun run = FinishEarlierRun(exe, log);
  if (!run.undone) return;
  state.notice = EarlierRunUndoneNotice(FromAnsi(exe), run.failed);
  LogLine(log, state.notice);
}

void ReadUninstallInformation(WizardState& state, const std::wstring& key_name, const LogFunction& log) {
  if (!IsUsableKeyName(key_name)) return Fail(state, std::wstring(kNoUninstallInformationMessage));
  FinishEarlierRunOf(state, ToAnsi(key_name), log);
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

void ReadSetupData(WizardState& state, const std::wstring& program, const LogFunction& log) {
  LocateResult located = LocateSetupData(ToU16(program));
  if (!located.ok) return Fail(state, ToWide(located.message));
  if (const std::wstring problem = SetupDataProblem(located.data); !problem.empty())
    return Fail(state, std::wstring(kDamagedSetupData) + problem + L".");
  FinishEarlierRunOf(state, located.data.setup.ExeName.get(), log);
  if (located.data.setup.Selector != 0) FinishEarlierRunOf(state, located.data.bundle.ExeName.get(), log);
  std::wstring taken = TakenKeyProblem(located.data.setup);
  if (taken.empty() && located.data.setup.Selector != 0) taken = TakenKeyProblem(located.data.bundle);
  if (!taken.empty()) return Fail(state, std::move(taken));
  state.BaseFolder = GetProgramFilesFolder();
  state.SetupRecord = located.data.setup;
  if (located.data.setup.Selector != 0) state.BundleRecord = located.data.bundle;
  state.LicenseText = std::move(located.data.licence);
}

}  // namespace

std::wstring EarlierRunUndoneNotice(const std::wstring& exe, size_t failed) {
  const std::wstring said = L"An earlier installation of " + exe + L" did not end. What it had changed has been undone";
  if (failed == 0) return said + L".";
  return said + L", but for " + Int64ToTextW(static_cast<int64_t>(failed)) +
         (failed == 1 ? L" change that could not be." : L" changes that could not be.");
}

WizardState RunStartup(const std::wstring& program, const std::wstring& mode, const std::wstring& key_name,
                       const LogFunction& log) {
  WizardState state;
  state.UninstallMode = mode == kUninstallSwitch;
  if (state.UninstallMode) {
    ReadUninstallInformation(state, key_name, log);
  } else {
    ReadSetupData(state, program, log);
  }
  return state;
}

WizardState RunStartup(const LogFunction& log) { return RunStartup(GetParamW(0), GetParamW(1), GetParamW(2), log); }

}  // namespace quill
