// setup.exe started as a program: it finds the data appended to it and shows its wizard, or
// reports in an error box what is wrong and ends; boxes and the wizard are answered as a
// user would answer them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/test_files.hpp"
#include "support/window_driver.hpp"
#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"
#include "system/letters.hpp"
#include "system/registry.hpp"

namespace quill {
namespace {

using test::Bytes;

struct Outcome {
  DWORD exit_code = STILL_ACTIVE;
  bool box_shown = false;
  std::wstring box_text;
  std::wstring wizard_caption;  // when the wizard appeared instead
};

HWND FindBoxOf(DWORD process, const wchar_t* caption) { return test::VisibleWindowOf(process, L"#32770", caption); }

// Starts `program` with `arguments`; answers an error box with OK if one appears. When the
// wizard appears, it is asked to close from outside and its cancel question answered Yes.
Outcome Start(const std::wstring& program, const std::wstring& arguments) {
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  Outcome run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ADD_FAILURE() << "cannot start the setup program, error " << GetLastError();
    return run;
  }
  const KernelHandle process(info.hProcess), thread(info.hThread);
  HWND box = nullptr, wizard = nullptr;
  probe::WaitUntil(
      [&] {
        box = FindBoxOf(info.dwProcessId, L"Error");
        wizard = test::VisibleWindowOf(info.dwProcessId, L"Tqsform");
        return box != nullptr || wizard != nullptr || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
      },
      std::chrono::seconds(60));
  if (wizard) {
    wchar_t caption[256] = {};
    GetWindowTextW(wizard, caption, 256);
    run.wizard_caption = caption;
    PostMessageW(wizard, WM_CLOSE, 0, 0);
    HWND question = nullptr;
    probe::WaitUntil([&] { return (question = FindBoxOf(info.dwProcessId, L"Warning")) != nullptr; });
    if (question) PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
  }
  if (box) {
    run.box_shown = true;
    wchar_t text[512] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message's static control
    run.box_text = text;
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  }
  if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) TerminateProcess(process.get(), 99);
  GetExitCodeProcess(process.get(), &run.exit_code);
  return run;
}

std::wstring SetupProgram() { return probe::BinFolder() + L"setup.exe"; }

Bytes ReadProgram() {
  std::ifstream in(std::filesystem::path(SetupProgram()), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SetupStartup, ReportsAProgramWithoutItsData) {
  const Outcome run = Start(SetupProgram(), L"");
  EXPECT_TRUE(run.box_shown);
  EXPECT_EQ(run.box_text, L"This setup file was not downloaded completely.\nTry downloading the file again.");
  EXPECT_EQ(run.exit_code, 3u) << "start-up failed";
}

TEST(SetupStartup, ShowsTheWizardWithItsData) {
  test::TempDir dir;
  Bytes file = ReadProgram();
  ASSERT_GT(file.size(), 1000u);
  const auto image_size = static_cast<int32_t>(file.size());
  file.resize(file.size() + 4096, 0);  // stands in for the package
  SetupRecord record = test::MakeSetupRecord(image_size, static_cast<int32_t>(file.size()));
  record.DisplayName.set("Quill Player");
  record.ExeName.set("QuillPlayer.exe");
  record.InstallFolder.set(u"\\Quill\\Player");
  record.StartMenuFolder.set(u"\\Quill Player");
  test::AppendRecord(file, record);
  test::WriteBytes(dir / "player setup.exe", file);

  const Outcome run = Start((dir / "player setup.exe").wstring(), L"");
  EXPECT_FALSE(run.box_shown) << std::string(run.box_text.begin(), run.box_text.end());
  EXPECT_EQ(run.wizard_caption, L"Quill Player Installer - Quillset");
  EXPECT_EQ(run.exit_code, 2u) << "closed from outside: cancelled";
}

TEST(SetupStartup, UninstallNeedsTheRegisteredValues) {
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\quill-e2e.exe";
  DeleteKeyTree(HKEY_LOCAL_MACHINE, key);
  const Outcome missing = Start(SetupProgram(), L"-ui quill-e2e.exe");
  EXPECT_TRUE(missing.box_shown);
  EXPECT_EQ(missing.box_text, L"Could not find uninstall information for this program.");
  EXPECT_EQ(missing.exit_code, 3u) << "start-up failed";

  WriteMachineString(key, "Displayname", "Quill Player");
  WriteMachineString(key, "Path", EncodeLetters(L"C:\\Program Files\\Quill"));
  const Outcome present = Start(SetupProgram(), L"-ui quill-e2e.exe");
  DeleteKeyTree(HKEY_LOCAL_MACHINE, key);
  EXPECT_FALSE(present.box_shown);
  EXPECT_EQ(present.wizard_caption, L"Quill Player Uninstaller - Quillset");
  EXPECT_EQ(present.exit_code, 2u);
}

}  // namespace
}  // namespace quill
