// The setup program: installs the product it carries, or with "-ui NAME" removes it; with
// "-silent" either runs without a window (wizard/silent_run.hpp).
#include <windows.h>

#include <cstdlib>

#include "system/dialogs.hpp"
#include "system/entry_points.hpp"
#include "system/setup_log.hpp"
#include "system/shell_folders.hpp"
#include "system/text.hpp"
#include "wizard/choose_folder.hpp"
#include "wizard/choosedir.hpp"
#include "wizard/command_line.hpp"
#include "wizard/mainunit.hpp"
#include "wizard/side_picture.hpp"
#include "wizard/silent_run.hpp"
#include "wizard/startup.hpp"
#include "uninstall/uninstall_flow.hpp"

namespace {

using quill::Tqsform;

// The uninstall flow's view of the wizard window; its boxes are logged as well.
class WizardUninstallView : public quill::UninstallView {
 public:
  explicit WizardUninstallView(Tqsform& wizard) : wizard_(wizard) {}
  HWND window() const override { return wizard_.hwnd(); }
  void ShowInstallingPage(const std::wstring& title, const std::wstring& label) override {
    wizard_.ShowPage(quill::WizardPage::installing);
    wizard_.SetText(wizard_.installingtitle, title);
    wizard_.SetText(wizard_.installinglabel, label);
    quill::LogLine(wizard_.log(), label);
  }
  void SetProgress(int position) override { wizard_.SetProgress(position); }
  void ShowUninstallFinishPage() override {
    wizard_.ShowUninstallFinish();
    quill::LogLine(wizard_.log(), wizard_.Text(wizard_.uninstallfinishlabel));
  }
  void ReportError(const std::wstring& message) override {
    quill::LogLine(wizard_.log(), L"Error: " + message);
    UninstallView::ReportError(message);
  }
  bool AskDeleteSettings(const std::wstring& question) override {
    const bool yes = UninstallView::AskDeleteSettings(question);
    quill::LogLine(wizard_.log(), L"Question: " + question + (yes ? L" Yes" : L" No"));
    return yes;
  }

 private:
  Tqsform& wizard_;
};

bool Checked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void WireParts(Tqsform& wizard, quill::Tdir& dir, const quill::LogFunction& log) {
  wizard.SetLog(log);
  wizard.SetChangeHandler([&dir](Tqsform& form) {
    if (auto text = quill::ChooseDestination(dir, form.hwnd(), form.state(), Checked(form.installbundleradio)))
      form.SetText(form.installpath, *text);
  });
  wizard.SetUninstallFlow([](Tqsform& form) {
    WizardUninstallView view(form);
    quill::UninstallOptions options;
    options.log = form.log();
    if (quill::RunUninstallFlow(form.state(), view, options) == quill::UninstallResult::kStopped)
      form.UninstallStopped();
  });
  wizard.SetSidePicture(quill::LoadSidePicture());
}

int RunWizard(const quill::LogFunction& log) {
  quill::WizardState state = quill::RunStartup();
  if (state.StartupFailed) {
    quill::LogLine(log, L"Error: " + state.message);
    quill::ShowError(nullptr, state.message);
    return quill::kExitStartupFailed;
  }
  Tqsform wizard(std::move(state));
  if (!wizard.Create()) return quill::kExitStartupFailed;
  quill::Tdir dir;  // created hidden right after the wizard, kept for the whole run
  if (!dir.Create()) return quill::kExitStartupFailed;
  WireParts(wizard, dir, log);
  wizard.Show();
  return quill::RunWizardLoop(wizard.hwnd());
}

}  // namespace

// libstdc++'s default handler prints the uncaught exception's demangled type name to a
// console this program does not have, and links the name demangler (about 45 KB) for it.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  quill::LoadOptionalEntryPoints();
  const quill::CommandLine command = quill::ParseCommandLine(quill::ProgramArguments());
  quill::SetupLog log;
  // A silent run has no other way to tell what happened, so a log it cannot write stops it.
  if (!command.log_file.empty() && !log.Open(command.log_file) && command.silent)
    return quill::kExitStartupFailed;
  log.Write(L"Quillset: " + std::wstring(GetCommandLineW()));
  int code = quill::kExitFinished;
  if (command.silent && command.uninstall) {
    code = quill::RunSilentUninstall(command, log.Writer());
  } else if (command.silent) {
    code = quill::RunSilentInstall(quill::GetParamW(0), command, log.Writer());
  } else {
    code = RunWizard(log.Writer());
  }
  log.Write(L"Exit code " + quill::Int64ToTextW(code));
  return code;
}
