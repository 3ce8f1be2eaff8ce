#include <gtest/gtest.h>

#include "format/setup_locator.hpp"
#include "support/test_files.hpp"
#include "system/letters.hpp"
#include "system/registry.hpp"
#include "system/shell_folders.hpp"
#include "wizard/startup.hpp"

namespace quill {
namespace {

using test::Bytes;
using test::TempDir;

std::wstring Wide(const std::filesystem::path& path) { return path.wstring(); }

TEST(Startup, OnlyTheExactSwitchSelectsUninstallMode) {
  for (const wchar_t* mode : {L"", L"-UI", L"/ui", L"-ui ", L"ui", L"--ui"}) {
    const WizardState state = RunStartup(L"C:\\no\\such\\setup.exe", mode, L"product.exe");
    EXPECT_FALSE(state.UninstallMode) << mode;
    EXPECT_EQ(state.message, L"Unable to find Setup Files in C:\\no\\such\\setup.exe") << mode;
  }
  EXPECT_TRUE(RunStartup(L"", L"-ui", L"").UninstallMode);
}

TEST(Startup, InstallModeReadsTheAppendedData) {
  TempDir dir;
  Bytes file = test::MakePe32(0);
  file.resize(40000, 0x11);
  const auto package_end = static_cast<int32_t>(file.size());
  const std::string licence = "Terms\r\nof use";
  test::Append(file, licence.data(), licence.size());
  SetupRecord record = test::MakeSetupRecord(300, package_end);
  record.HasLicense = 1;
  record.DisplayName.set("Quill Player");
  test::AppendRecord(file, record);
  test::WriteBytes(dir / "setup.exe", file);

  const WizardState state = RunStartup(Wide(dir / "setup.exe"), L"", L"");
  ASSERT_FALSE(state.StartupFailed) << state.message;
  EXPECT_FALSE(state.UninstallMode);
  EXPECT_EQ(state.SetupRecord.DisplayName.get(), "Quill Player");
  EXPECT_EQ(state.SetupRecord.PackageStart.get(), 300);
  EXPECT_EQ(state.LicenseText, licence);
  EXPECT_EQ(state.BaseFolder, GetProgramFilesFolder());
  EXPECT_FALSE(state.BaseFolder.empty());
}

TEST(Startup, InstallModeReportsDamagedFiles) {
  TempDir dir;
  test::WriteBytes(dir / "short.exe", test::MakePe32(0));
  test::WriteBytes(dir / "cut.exe", Bytes(30000, 0));
  const WizardState short_file = RunStartup(Wide(dir / "short.exe"), L"", L"");
  EXPECT_TRUE(short_file.StartupFailed);
  EXPECT_EQ(short_file.message, L"Unable to read from setup file!");
  EXPECT_EQ(RunStartup(Wide(dir / "cut.exe"), L"", L"").message,
            L"This setup file was not downloaded completely.\nTry downloading the file again.");
}

class UninstallStartup : public ::testing::Test {
 protected:
  static constexpr const char* kName = "quill-startup-test.exe";
  std::string key = std::string(kAppPathsKey) + kName;
  void TearDown() override { DeleteKeyTree(HKEY_LOCAL_MACHINE, key); }
};

TEST_F(UninstallStartup, ReadsAndDecodesTheRegisteredValues) {
  WriteMachineString(key, "Displayname", "Quill Player");
  WriteMachineString(key, "Path", EncodeLetters(L"C:\\Program Files\\Quill \u00c9"));
  WriteMachineString(key, "Startpath", EncodeLetters(L"\\Quill"));
  WriteMachineString(key, "AppData", "QuillData");

  const WizardState state = RunStartup(L"", L"-ui", L"quill-startup-test.exe");
  ASSERT_FALSE(state.StartupFailed) << state.message;
  EXPECT_TRUE(state.UninstallMode);
  EXPECT_EQ(state.SetupRecord.ExeName.get(), kName);
  EXPECT_EQ(state.SetupRecord.DisplayName.get(), "Quill Player");
  EXPECT_EQ(state.BaseFolder, L"C:\\Program Files\\Quill \u00c9");
  EXPECT_EQ(state.SetupRecord.StartMenuFolder.get(), u"\\Quill");
  EXPECT_EQ(state.SetupRecord.AppDataFolder.get(), "QuillData");
}

TEST_F(UninstallStartup, MissingStartPathLeavesTheFolderEmpty) {
  WriteMachineString(key, "Displayname", "Quill Player");
  WriteMachineString(key, "Path", EncodeLetters(L"C:\\Quill"));
  const WizardState state = RunStartup(L"", L"-ui", L"quill-startup-test.exe");
  EXPECT_FALSE(state.StartupFailed);
  EXPECT_TRUE(state.SetupRecord.StartMenuFolder.empty());
}

TEST_F(UninstallStartup, FailsWithoutPathOrName) {
  const WizardState missing = RunStartup(L"", L"-ui", L"quill-startup-test.exe");
  EXPECT_TRUE(missing.StartupFailed);
  EXPECT_EQ(missing.message, kNoUninstallInformationMessage);

  WriteMachineString(key, "Displayname", "Quill Player");
  WriteMachineString(key, "Path", "ABC");  // not a whole letter group: decodes to nothing
  EXPECT_TRUE(RunStartup(L"", L"-ui", L"quill-startup-test.exe").StartupFailed);

  WriteMachineString(key, "Path", EncodeLetters(L"C:\\Quill"));
  WriteMachineString(key, "Displayname", "");
  EXPECT_TRUE(RunStartup(L"", L"-ui", L"quill-startup-test.exe").StartupFailed);
}

// "-ui" with an empty name would read the App Paths key itself, and a separator in the
// name would reach another key, which the uninstall would then delete.
TEST_F(UninstallStartup, RefusesNamesThatReachOtherKeys) {
  const std::string inner = key + "\\inner";
  WriteMachineString(inner, "Displayname", "Quill Player");
  WriteMachineString(inner, "Path", EncodeLetters(L"C:\\Quill"));
  for (const wchar_t* name : {L"", L"quill-startup-test.exe\\inner", L"quill-startup-test.exe/inner", L"\\",
                              L"/", L"..\\App Paths\\quill-startup-test.exe\\inner"}) {
    EXPECT_FALSE(IsAppKeyName(name));
    const WizardState state = RunStartup(L"", L"-ui", name);
    EXPECT_TRUE(state.UninstallMode);
    EXPECT_TRUE(state.StartupFailed) << std::string(name, name + wcslen(name));
    EXPECT_EQ(state.message, kNoUninstallInformationMessage);
    EXPECT_TRUE(state.SetupRecord.ExeName.empty());
  }
  EXPECT_TRUE(IsAppKeyName(L"quill player.exe"));
}

TEST_F(UninstallStartup, LongValuesAreCutToTheirFields) {
  WriteMachineString(key, "Displayname", std::string(300, 'n'));
  WriteMachineString(key, "Path", EncodeLetters(L"C:\\Quill"));
  WriteMachineString(key, "Startpath", EncodeLetters(std::wstring(600, L's')));
  const WizardState state = RunStartup(L"", L"-ui", L"quill-startup-test.exe");
  EXPECT_EQ(state.SetupRecord.DisplayName.get(), std::string(255, 'n'));
  EXPECT_EQ(state.SetupRecord.StartMenuFolder.get(), std::u16string(520, u's'));
}

}  // namespace
}  // namespace quill
