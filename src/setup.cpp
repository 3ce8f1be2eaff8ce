// The setup program: installs the product it carries, or with "-ui NAME" removes it.
#include <windows.h>

#include <cstdlib>

#include "system/dialogs.hpp"
#include "system/entry_points.hpp"
#include "wizard/choose_folder.hpp"
#include "wizard/choosedir.hpp"
#include "wizard/mainunit.hpp"
#include "wizard/side_picture.hpp"
#include "wizard/startup.hpp"
#include "wizard/uninstall_flow.hpp"

namespace {

using quill::Tqsform;

// The uninstall flow's view of the wizard window.
class WizardUninstallView : public quill::UninstallView {
 public:
  explicit WizardUninstallView(Tqsform& wizard) : wizard_(wizard) {}
  HWND window() const override { return wizard_.hwnd(); }
  void ShowInstallingPage(const std::wstring& title, const std::wstring& label) override {
    wizard_.ShowPage(quill::WizardPage::installing);
    wizard_.SetText(wizard_.installingtitle, title);
    wizard_.SetText(wizard_.installinglabel, label);
  }
  void SetProgress(int position) override { wizard_.SetProgress(position); }
  void ShowUninstallFinishPage() override { wizard_.ShowUninstallFinish(); }

 private:
  Tqsform& wizard_;
};

bool Checked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void WireParts(Tqsform& wizard, quill::Tdir& dir) {
  wizard.SetChangeHandler([&dir](Tqsform& form) {
    if (auto text = quill::ChooseDestination(dir, form.hwnd(), form.state(), Checked(form.installbundleradio)))
      form.SetText(form.installpath, *text);
  });
  wizard.SetUninstallFlow([](Tqsform& form) {
    WizardUninstallView view(form);
    quill::RunUninstallFlow(form.state(), view);
  });
  wizard.SetSidePicture(quill::LoadSidePicture());
}

}  // namespace

// libstdc++'s default handler prints the uncaught exception's demangled type name to a
// console this program does not have, and links the name demangler (about 45 KB) for it.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  quill::LoadOptionalEntryPoints();
  quill::WizardState state = quill::RunStartup();
  if (state.StartupFailed) {
    quill::ShowError(nullptr, state.message);
    return 1;
  }
  Tqsform wizard(std::move(state));
  if (!wizard.Create()) return 1;
  quill::Tdir dir;  // created hidden right after the wizard, kept for the whole run
  if (!dir.Create()) return 1;
  WireParts(wizard, dir);
  wizard.Show();
  return quill::RunWizardLoop(wizard.hwnd());
}
