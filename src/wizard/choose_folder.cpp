#include "wizard/choose_folder.hpp"

#include "system/paths.hpp"
#include "system/platform.hpp"

namespace quill {

std::optional<std::wstring> ChooseFolder(Tdir& dir, HWND owner, std::wstring& BaseFolder,
                                         std::wstring_view install_folder) {
  dir.directory.SelectPath(BaseFolder);
  if (dir.ShowModal(owner) != ModalResult::Ok) return std::nullopt;
  BaseFolder = dir.directory.SelectedPath();
  return ExcludeBackslash(BaseFolder) + std::wstring(install_folder);
}

const SetupRecord& ChosenRecord(const WizardState& state, bool bundle_chosen) {
  return bundle_chosen ? state.BundleRecord : state.SetupRecord;
}

std::optional<std::wstring> ChooseDestination(Tdir& dir, HWND owner, WizardState& state, bool bundle_chosen) {
  return ChooseFolder(dir, owner, state.BaseFolder, ToWide(ChosenRecord(state, bundle_chosen).InstallFolder.get()));
}

}  // namespace quill
