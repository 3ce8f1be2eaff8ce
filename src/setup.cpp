// The setup program: installs the product it carries, or with "-ui NAME" removes it.
#include <windows.h>

#include "system/dialogs.hpp"
#include "system/entry_points.hpp"
#include "wizard/mainunit.hpp"
#include "wizard/startup.hpp"

namespace {

constexpr wchar_t kApplicationTitle[] = L"Quillset";

// Hooks the program's other windows and flows plug into; wired where those are built.
void WireFolderChooser(quill::Tqsform&) {}
void WireUninstallFlow(quill::Tqsform&) {}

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
  SetWindowTextW(wizard.hwnd(), kApplicationTitle);
  WireFolderChooser(wizard);
  WireUninstallFlow(wizard);
  wizard.Show();
  return quill::RunWizardLoop(wizard.hwnd());
}
