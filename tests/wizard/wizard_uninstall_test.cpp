// The wizard in uninstall mode with the real uninstall flow behind its welcome page's Next,
// over a product registered under this test's own names: the flow runs inside the click,
// and Cancel clicks and close requests that arrive meanwhile (in the flow's one message
// pass, or while one of its boxes is open) change nothing.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <filesystem>

#include "system/letters.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/shell_folders.hpp"
#include "uninstall/uninstall_flow.hpp"
#include "wizard/wizard_test_support.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::AnswerBox;
using test::BoxText;
using test::Enabled;
using test::Shown;
using test::WaitForBox;
using test::WizardThread;

// What an installation leaves for the uninstaller: the App Paths key with the installed
// folder (`installed`, which the test makes a folder or a file) and the settings folder's name.
class RegisteredProduct {
 public:
  explicit RegisteredProduct(const fs::path& installed) {
    const std::string id = std::to_string(GetCurrentProcessId());
    exe_ = "QuillWizardRemoval" + id + ".exe";
    title_ = "Quill Wizard Removal " + id;
    settings_ = fs::path(GetAppDataFolder()) / (title_ + " Settings");
    fs::create_directories(settings_);
    test::WriteBytes(settings_ / "settings.ini", test::TextBytes(20));
    const std::string key = std::string(kAppPathsKey) + exe_;
    WriteMachineString(key, "Displayname", title_);
    WriteMachineString(key, "Path", EncodeLetters(installed.wstring()));
    WriteMachineString(key, "AppData", title_ + " Settings");
  }
  ~RegisteredProduct() {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, std::string(kAppPathsKey) + exe_);
    std::error_code ignored;
    fs::remove_all(settings_, ignored);
  }

  // The wizard's state as start-up reads it for "-ui NAME".
  WizardState State() const { return RunStartup(L"", std::wstring(kUninstallSwitch), FromAnsi(exe_)); }
  bool Registered() const { return !ReadMachineString(std::string(kAppPathsKey) + exe_, "Displayname", "").empty(); }
  const fs::path& settings() const { return settings_; }

 private:
  std::string exe_, title_;
  fs::path settings_;
};

// Posts a close request and a Cancel click to the wizard, then waits until both have been
// handled: they are followed by a progress position that the test then reads back.
bool PostCancelAndClose(const WizardThread& wizard) {
  const HWND bar = wizard.form().installprogress;
  PostMessageW(wizard.window(), WM_CLOSE, 0, 0);
  PostMessageW(wizard.Cancel(), BM_CLICK, 0, 0);
  PostMessageW(bar, PBM_SETPOS, 55, 0);
  return test::WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 55; });
}

TEST(WizardUninstall, TheFlowRunsToItsFinishPageWhateverIsClickedOrClosedMeanwhile) {
  test::TempDir dir;
  test::WriteBytes(dir / "installed" / "QuillPlayer.exe", test::TextBytes(100));
  const RegisteredProduct product(dir / "installed");
  WizardThread wizard(product.State());
  ASSERT_TRUE(wizard.created());
  const Tqsform& form = wizard.form();

  // Queued behind the Next click, these reach the window in the flow's message pass.
  ASSERT_TRUE(test::ClickLater(wizard.Next()));
  PostMessageW(wizard.window(), WM_CLOSE, 0, 0);
  PostMessageW(wizard.Cancel(), BM_CLICK, 0, 0);
  const HWND question = WaitForBox(wizard.thread_id(), L"Confirm");
  ASSERT_TRUE(question) << "the settings question";
  EXPECT_EQ(BoxText(question), kDeleteSettingsQuestion);
  ASSERT_TRUE(PostCancelAndClose(wizard));
  EXPECT_TRUE(IsWindow(question)) << "the question is still open";
  EXPECT_FALSE(WaitForBox(wizard.thread_id(), L"Warning", std::chrono::milliseconds(0))) << "no cancel question";
  AnswerBox(question, IDYES);

  ASSERT_TRUE(test::WaitFor([&] { return Shown(form.uninstallfinishpage); }));
  EXPECT_FALSE(Enabled(wizard.Back()));
  EXPECT_FALSE(Shown(wizard.Next()));
  EXPECT_TRUE(Shown(wizard.Finish()));
  EXPECT_FALSE(Enabled(wizard.Cancel()));
  EXPECT_EQ(SendMessageW(form.installprogress, PBM_GETPOS, 0, 0), 100);
  EXPECT_FALSE(fs::exists(dir / "installed"));
  EXPECT_FALSE(fs::exists(product.settings())) << "the question was answered Yes";
  EXPECT_FALSE(product.Registered());
  ASSERT_TRUE(test::Click(wizard.Finish()));
  ASSERT_TRUE(wizard.WaitForEnd());
  EXPECT_EQ(wizard.exit_code(), kExitFinished);
}

// The registered folder is a file: the flow stops there with its error box, removes
// nothing, and the program ends with kExitUninstallStopped however the box and then the
// wizard are closed.
TEST(WizardUninstall, AStopAtTheInstalledFolderEndsWithItsCode) {
  const struct {
    const char* name;
    bool close_the_box;     // WM_CLOSE to the box instead of its OK button
    bool close_the_wizard;  // WM_CLOSE to the wizard instead of its Cancel button
  } cases[] = {{"OK, then Cancel", false, false}, {"box closed, then the wizard closed", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteBytes(dir / "installed", test::TextBytes(10));
    const RegisteredProduct product(dir / "installed");
    WizardThread wizard(product.State());
    ASSERT_TRUE(wizard.created());

    ASSERT_TRUE(test::ClickLater(wizard.Next()));
    const HWND stop = WaitForBox(wizard.thread_id(), L"Error");
    ASSERT_TRUE(stop);
    EXPECT_NE(BoxText(stop).find(L"it is a file, not a folder"), std::wstring::npos) << test::TextOf(stop);
    ASSERT_TRUE(PostCancelAndClose(wizard));
    EXPECT_TRUE(IsWindow(stop));
    EXPECT_FALSE(WaitForBox(wizard.thread_id(), L"Warning", std::chrono::milliseconds(0)));
    if (c.close_the_box) {
      PostMessageW(stop, WM_CLOSE, 0, 0);
    } else {
      AnswerBox(stop, IDOK);
    }
    ASSERT_TRUE(test::WaitFor([&] { return !IsWindow(stop); }));

    EXPECT_TRUE(Shown(wizard.form().installingpage));
    if (c.close_the_wizard) {
      PostMessageW(wizard.window(), WM_CLOSE, 0, 0);
    } else {
      ASSERT_TRUE(test::ClickLater(wizard.Cancel()));
    }
    const HWND question = WaitForBox(wizard.thread_id(), L"Warning");
    ASSERT_TRUE(question);
    EXPECT_EQ(BoxText(question), L"Are you sure you want to cancel this uninstall?");
    AnswerBox(question, IDYES);
    ASSERT_TRUE(wizard.WaitForEnd());
    EXPECT_EQ(wizard.exit_code(), kExitUninstallStopped);
    EXPECT_TRUE(fs::is_regular_file(dir / "installed"));
    EXPECT_TRUE(product.Registered());
    EXPECT_TRUE(fs::exists(product.settings()));
  }
}

}  // namespace
}  // namespace quill
