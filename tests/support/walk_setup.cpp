// walk_setup: starts a setup program and walks its wizard by itself, as a user who accepts
// every default would, saving a picture of every page it passes.
//
//   walk_setup install SHOTS SETUP.exe
//       welcome, licence (agreed), destination (as offered), installing, finish (launch
//       unchecked), Finish
//   walk_setup uninstall SHOTS "COMMAND LINE"
//       the command line as recorded (the uninstall entry's UninstallString): welcome,
//       Next, the settings question answered Yes, uninstall finish, Finish
//
// SHOTS is the folder for the pictures (wizard-PAGE.bmp). Prints one line per step. Exit
// code: the setup program's own, or 3 when a page or box did not come as expected.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/setup_walker.hpp"

namespace {

using quill::test::SetupRun;
using namespace std::chrono_literals;

constexpr int kWalkFailed = 3;

class Walk {
 public:
  Walk(SetupRun& run, std::wstring shots) : run_(run), shots_(std::move(shots)) {}

  void Say(const std::wstring& text) const { std::wprintf(L"walk: %ls\n", text.c_str()); std::fflush(stdout); }

  bool Fail(const std::wstring& text) const {
    std::fwprintf(stderr, L"walk: %ls\n", text.c_str());
    return false;
  }

  // A picture of the wizard as it stands, once what the page shows has been painted.
  void Shoot(const std::wstring& name, DWORD settle_ms = 400) const {
    Sleep(settle_ms);
    const std::wstring path = shots_ + L"\\wizard-" + name + L".bmp";
    if (quill::test::SaveWindowPicture(run_.wizard(), path))
      Say(L"picture " + name);
    else
      Fail(L"could not save the picture " + path);
  }

  bool WaitForPage(const wchar_t* title) const {
    if (run_.WaitForShown(title)) return true;
    return Fail(std::wstring(L"the page \"") + title + L"\" did not appear");
  }

  bool Press(HWND button, const wchar_t* name) const {
    if (quill::test::ClickLater(button)) {
      Say(std::wstring(L"click ") + name);
      return true;
    }
    return Fail(std::wstring(L"cannot click ") + name);
  }

  // Answers a box with this caption while waiting for the page; false when an error box
  // came instead, or neither.
  bool WaitForPageAnswering(const wchar_t* title, const wchar_t* caption, int button, const wchar_t* picture) {
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
      if (run_.PageShown(title)) return true;
      if (HWND box = run_.WaitForBox(caption, 0ms)) {
        Say(std::wstring(caption) + L": " + quill::test::BoxText(box));
        Shoot(picture);
        quill::test::AnswerBox(box, button);
        quill::test::WaitFor([&] { return !IsWindow(box); });
      }
      if (HWND error = run_.WaitForBox(L"Error", 0ms)) {
        Shoot(L"error");
        Fail(L"Error: " + quill::test::BoxText(error));
        quill::test::AnswerBox(error, IDOK);
        return false;
      }
      Sleep(20);
    }
    return Fail(std::wstring(L"the page \"") + title + L"\" did not appear");
  }

 private:
  SetupRun& run_;
  std::wstring shots_;
};

bool WalkInstall(SetupRun& run, Walk& walk) {
  walk.Shoot(L"welcome");
  if (!walk.Press(run.Next(), L"Next")) return false;
  if (run.WaitForShown(quill::test::kLicenseTitle, 5s)) {
    walk.Shoot(L"license");
    if (!walk.Press(run.Control(quill::test::kAgreeCaption, L"Button"), L"I agree")) return false;
    if (!quill::test::WaitFor([&] { return quill::test::Enabled(run.Next()); })) return false;
    if (!walk.Press(run.Next(), L"Next")) return false;
  }
  if (!walk.WaitForPage(quill::test::kDestinationTitle)) return false;
  walk.Say(L"destination " + quill::test::TextOf(run.InstallPath()));
  walk.Shoot(L"destination");
  if (!walk.Press(run.Next(), L"Next")) return false;
  // The installing page of a small product lasts a fraction of a second: the picture is
  // taken as soon as the bar has moved.
  if (run.WaitForShown(quill::test::kInstallingTitle, 10s)) {
    quill::test::WaitFor([&] { return run.Progress() > 0 || !run.PageShown(quill::test::kInstallingTitle); }, 5s);
    walk.Shoot(L"installing", 0);
  }
  if (!walk.WaitForPageAnswering(quill::test::kFinishTitle, L"Warning", IDNO, L"warning")) return false;
  walk.Shoot(L"finish");
  const HWND launch = run.Launch();
  if (quill::test::Checked(launch) && !walk.Press(launch, L"launch (unchecked)")) return false;
  if (!quill::test::WaitFor([&] { return !quill::test::Checked(launch); })) return false;
  return walk.Press(run.Finish(), L"Finish");
}

bool WalkUninstall(SetupRun& run, Walk& walk) {
  walk.Shoot(L"uninstall-welcome");
  if (!walk.Press(run.Next(), L"Next")) return false;
  // The flow runs on the wizard's thread, which answers nothing during its pauses; by the
  // time the page can be read the settings question may be on it, whose picture shows both.
  if (run.WaitForShown(quill::test::kUninstallingTitle, 10s) && !run.WaitForBox(L"Confirm", 200ms))
    walk.Shoot(L"uninstall-progress", 0);
  if (!walk.WaitForPageAnswering(quill::test::kUninstallFinishTitle, L"Confirm", IDYES, L"uninstall-settings"))
    return false;
  walk.Shoot(L"uninstall-finish");
  return walk.Press(run.Finish(), L"Finish");
}

std::wstring Quoted(const std::wstring& text) {
  return text.find(L' ') == std::wstring::npos ? text : L"\"" + text + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || (std::wstring(argv[1]) != L"install" && std::wstring(argv[1]) != L"uninstall")) {
    std::fwprintf(stderr, L"usage: walk_setup install SHOTS SETUP.exe | uninstall SHOTS \"COMMAND LINE\"\n");
    return 2;
  }
  const bool install = std::wstring(argv[1]) == L"install";
  CreateDirectoryW(argv[2], nullptr);
  const std::wstring command = install ? Quoted(argv[3]) : std::wstring(argv[3]);

  SetupRun run(command);
  Walk walk(run, argv[2]);
  walk.Say(L"start " + command);
  if (!run.started()) {
    walk.Fail(L"cannot start it, error " + std::to_wstring(run.start_error()));
    return kWalkFailed;
  }
  if (!run.WaitForWizard()) {
    walk.Fail(L"no wizard appeared");
    return kWalkFailed;
  }
  walk.Say(L"wizard \"" + quill::test::TextOf(run.wizard()) + L"\"");
  const bool walked = install ? WalkInstall(run, walk) : WalkUninstall(run, walk);
  const DWORD code = run.WaitForExit(30s);
  walk.Say(L"the setup program ended with exit code " + std::to_wstring(code));
  return walked ? static_cast<int>(code) : kWalkFailed;
}
