// The setup program: installs the product it carries, or with "-ui NAME" removes it.
#include <windows.h>

#include "system/dialogs.hpp"
#include "system/entry_points.hpp"
#include "wizard/mainunit.hpp"
#include "wizard/startup.hpp"

namespace {

// Where the parts built beside the wizard plug in; each stays empty until its part exists.
// The folder chooser behind `change`: wizard.SetChangeHandler(...).
void WireFolderChooser(quill::Tqsform&) {}
// The uninstall flow behind the welcome page's Next in uninstall mode: wizard.SetUninstallFlow(...).
void WireUninstallFlow(quill::Tqsform&) {}
// The side picture of the picture pages: wizard.SetSidePicture(bitmap), the window owning it.
void WireSidePicture(quill::Tqsform&) {}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  quill::LoadOptionalEntryPoints();
  quill::WizardState state = quill::RunStartup();
  if (state.StartupFailed) {
    quill::ShowError(nullptr, state.message);
    return 1;
  }
  quill::Tqsform wizard(std::move(state));
  if (!wizard.Create()) return 1;
  WireFolderChooser(wizard);
  WireUninstallFlow(wizard);
  WireSidePicture(wizard);
  wizard.Show();
  return quill::RunWizardLoop(wizard.hwnd());
}
