#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "format/setup_locator.hpp"
#include "support/test_files.hpp"
#include "system/letters.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/shell_folders.hpp"
#include "system/text.hpp"
#include "engine/install_texts.hpp"
#include "product/key_owners.hpp"
#include "product/product_rules.hpp"
#include "wizard/record_check.hpp"
#include "wizard/startup.hpp"

namespace quill {
namespace {

using test::Bytes;
using test::TempDir;

std::wstring Wide(const std::filesystem::path& path) { return path.wstring(); }

// A record whose every name can be used, as quillpack writes one.
SetupRecord UsableRecord(int32_t package_start, int32_t package_end) {
  SetupRecord record = test::MakeSetupRecord(package_start, package_end);
  record.DisplayName.set("Quill Player");
  record.ExeName.set("QuillPlayer.exe");
  record.StartMenuFolder.set(u"\\Quill\\Player");
  record.InstallFolder.set(u"\\Quill\\Player");
  record.AppDataFolder.set("Quill Player");
  record.ServiceFiles[0].set("bin\\quill service.exe");
  record.ServiceNames[0].set("QuillService");
  record.ShortcutTargets[0].set("QuillPlayer.exe -settings");
  record.ShortcutCaptions[0].set("Player Settings");
  return record;
}

// A setup file of a small image, a stand-in package and the record(s).
std::filesystem::path WriteSetupFile(const TempDir& dir, SetupRecord record, const SetupRecord* bundle = nullptr) {
  Bytes file = test::MakePe32(0);
  file.resize(40000, 0x11);
  record.PackageStart.set(300);
  record.PackageEnd.set(static_cast<int32_t>(file.size()));
  if (bundle) test::AppendRecord(file, *bundle);
  record.Selector = bundle ? 1 : 0;
  test::AppendRecord(file, record);
  test::WriteBytes(dir / "setup.exe", file);
  return dir / "setup.exe";
}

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
  SetupRecord record = UsableRecord(300, package_end);
  record.HasLicense = 1;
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

// Made-up folders for the record check, with the shell's own folders below them.
RecordPlaces Places() {
  const std::wstring profile = L"C:\\Users\\quill";
  const std::wstring programs = profile + L"\\Start Menu\\Programs";
  RecordPlaces places{programs, L"C:\\Program Files", profile + L"\\AppData", {}};
  places.shell_folders = {programs,
                          programs + L"\\StartUp",
                          programs + L"\\Administrative Tools",
                          L"C:\\Program Files",
                          L"C:\\Program Files\\Common Files",
                          profile + L"\\AppData",
                          profile + L"\\AppData\\Microsoft\\Windows\\Templates",
                          profile,
                          L"C:\\Windows"};
  return places;
}

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// StartMenuFolder of `length` units: names of 99 letters joined by backslashes.
std::u16string LongGroup(size_t length) {
  std::u16string group;
  while (group.size() < length) group += u"\\" + std::u16string(std::min<size_t>(99, length - group.size() - 1), u'g');
  return group;
}

// Each row changes one field of a usable record; `refused` is the field the problem must
// name first, empty when the record is to be accepted.
TEST(RecordCheck, RefusesNamesThatReachWhatIsNotTheProducts) {
  using Change = std::function<void(SetupRecord&)>;
  const auto title = [](std::string v) -> Change { return [v](SetupRecord& r) { r.DisplayName.set(v); }; };
  const auto exe = [](std::string v) -> Change { return [v](SetupRecord& r) { r.ExeName.set(v); }; };
  const auto group = [](std::u16string v) -> Change { return [v](SetupRecord& r) { r.StartMenuFolder.set(v); }; };
  const auto folder = [](std::u16string v) -> Change { return [v](SetupRecord& r) { r.InstallFolder.set(v); }; };
  const auto settings = [](std::string v) -> Change { return [v](SetupRecord& r) { r.AppDataFolder.set(v); }; };
  const auto service = [](std::string file, std::string name) -> Change {
    return [file, name](SetupRecord& r) {
      r.ServiceFiles[1].set(file);
      r.ServiceNames[1].set(name);
    };
  };
  const auto caption = [](std::string v) -> Change { return [v](SetupRecord& r) { r.ShortcutCaptions[0].set(v); }; };
  const auto type = [](std::string extension, std::string type) -> Change {
    return [extension, type](SetupRecord& r) {
      r.AssocExtension.set(extension);
      r.AssocProgId.set(type);
    };
  };
  struct Case {
    const char* what;
    Change change;
    std::string refused;
  };
  const Case cases[] = {
      {"a usable record", [](SetupRecord&) {}, ""},
      {"title: wildcards and a colon", title("Quill * Player? 2: Live"), ""},
      {"title: empty", title(""), "DisplayName"},
      {"title: a backslash", title("\\"), "DisplayName"},
      {"title: a slash", title("Quill/Player"), "DisplayName"},
      {"title: a control character", title("Quill\tPlayer"), "DisplayName"},
      {"title: two dots", title(".."), "DisplayName"},
      {"title: blanks", title("   "), "DisplayName"},
      {"title: 203 characters", title(Repeat('t', 203)), ""},
      {"title: 204 characters, too long for the uninstall key", title(Repeat('t', 204)), "DisplayName"},
      {"title: 255 characters", title(Repeat('t', 255)), "DisplayName"},
      {"title: a family title of 170 characters", title("Tracklist Maker " + Repeat('t', 154)), ""},
      {"title: a family title too long for its AutoPlay keys", title("Tracklist Maker " + Repeat('t', 155)),
       "DisplayName"},
      {"title: as long, of another product", title("Tracklist Makes " + Repeat('t', 155)), ""},
      {"title: nothing left for a file name", title("??**"), "DisplayName"},
      {"title: a device name", title("CON"), "DisplayName"},
      {"program: 202 characters", exe(Repeat('e', 198) + ".exe"), ""},
      {"program: 203 characters", exe(Repeat('e', 199) + ".exe"), "ExeName"},
      {"program: 255 characters", exe(Repeat('e', 251) + ".exe"), "ExeName"},
      {"program: empty", exe(""), "ExeName"},
      {"program: in a folder", exe("bin\\QuillPlayer.exe"), "ExeName"},
      {"program: a drive", exe("C:QuillPlayer.exe"), "ExeName"},
      {"program: a blank at its end", exe("QuillPlayer.exe "), "ExeName"},
      {"program: a device", exe("nul.exe"), "ExeName"},
      {"group: empty", group(u""), "StartMenuFolder"},
      {"group: a backslash alone", group(u"\\"), "StartMenuFolder"},
      {"group: no leading backslash", group(u"Quill"), "StartMenuFolder"},
      {"group: climbing out", group(u"\\..\\..\\windows\\x"), "StartMenuFolder"},
      {"group: a drive", group(u"\\C:\\esc"), "StartMenuFolder"},
      {"group: a leading separator pair", group(u"\\\\server\\share"), "StartMenuFolder"},
      {"group: an empty name", group(u"\\Quill\\\\Player"), "StartMenuFolder"},
      {"group: a dot name", group(u"\\Quill\\.\\Player"), "StartMenuFolder"},
      {"group: the StartUp folder", group(u"\\StartUp"), "StartMenuFolder"},
      {"group: the StartUp folder in capitals", group(u"\\STARTUP"), "StartMenuFolder"},
      {"group: the StartUp folder with a dot", group(u"\\StartUp."), "StartMenuFolder"},
      {"group: the administrative tools", group(u"\\administrative tools"), "StartMenuFolder"},
      {"group: 520 characters", group(LongGroup(520)), ""},
      {"group: 521 characters", group(LongGroup(521)), "StartMenuFolder"},
      {"folder: empty", folder(u""), "InstallFolder"},
      {"folder: no leading backslash", folder(u"Quill\\Player"), "InstallFolder"},
      {"folder: climbing out", folder(u"\\..\\Windows"), "InstallFolder"},
      {"folder: the common files", folder(u"\\Common Files"), "InstallFolder"},
      {"folder: below the common files", folder(u"\\Common Files\\Quill"), ""},
      {"settings: none", settings(""), ""},
      {"settings: two names", settings("Quill\\Player"), ""},
      {"settings: a leading backslash", settings("\\Quill"), "AppDataFolder"},
      {"settings: climbing out", settings("..\\Quill"), "AppDataFolder"},
      {"settings: a full path", settings("C:\\Quill"), "AppDataFolder"},
      {"settings: a folder holding the shell's", settings("Microsoft"), "AppDataFolder"},
      {"service: another program's name", service("bin\\spooler.exe", "Spooler"), ""},
      {"service: no name", service("bin\\svc.exe", ""), "ServiceNames[1]"},
      {"service: a backslash in the name", service("bin\\svc.exe", "Quill\\Svc"), "ServiceNames[1]"},
      {"service: a program outside", service("..\\..\\Windows\\system32\\spoolsv.exe", "QuillSvc"),
       "ServiceFiles[1]"},
      {"service: a full path", service("C:\\svc.exe", "QuillSvc"), "ServiceFiles[1]"},
      {"caption: dots, which fall back to the title", caption(".."), ""},
      {"caption: blanks and dots", caption(" . "), ""},
      {"caption: a colon, dropped", caption("Quill: Settings"), ""},
      {"caption: a device", caption("COM1"), "ShortcutCaptions[0]"},
      {"caption: a control character", caption("Quill\x01"), "ShortcutCaptions[0]"},
      {"caption: too long for a file name", caption(Repeat('c', 252)), "ShortcutCaptions[0]"},
      {"file type: the family's", type(".qpl", "Corvix.VXA"), ""},
      {"file type: the program type", type(".txt", "exefile"), "AssocProgId"},
      {"file type: another letter case", type(".qpl", "corvix.vxa"), "AssocProgId"},
      {"file type: none", type(".qpl", ""), "AssocProgId"},
      {"file type: no extension, so none written", type("", "exefile"), ""},
  };
  const RecordPlaces places = Places();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupRecord record = UsableRecord(0, 0);
    c.change(record);
    const std::wstring problem = RecordProblem(record, places);
    if (c.refused.empty()) {
      EXPECT_EQ(problem, L"");
    } else {
      EXPECT_EQ(problem.substr(0, c.refused.size() + 1), FromAnsi(c.refused) + L" ") << ToAnsi(problem);
    }
  }
}

// Start-up refuses the setup file with one message that names the field, for the bundle
// record as for the main one, and judges the folders by this machine's shell folders.
TEST(Startup, RefusesADamagedRecord) {
  TempDir dir;
  SetupRecord climbing = UsableRecord(0, 0);
  climbing.ExeName.set("..\\QuillPlayer.exe");
  WizardState state = RunStartup(Wide(WriteSetupFile(dir, climbing)), L"", L"");
  EXPECT_TRUE(state.StartupFailed);
  EXPECT_EQ(state.message,
            L"The setup data is damaged: ExeName \"..\\QuillPlayer.exe\" is not a plain file name: it holds a "
            L"character no name may hold.");

  SetupRecord bundle = UsableRecord(0, 0);
  bundle.DisplayName.set("");
  state = RunStartup(Wide(WriteSetupFile(dir, UsableRecord(0, 0), &bundle)), L"", L"");
  EXPECT_TRUE(state.StartupFailed);
  EXPECT_EQ(state.message, L"The setup data is damaged: the bundle record's DisplayName \"\" cannot name a registry key.");

  SetupRecord startup = UsableRecord(0, 0);
  startup.StartMenuFolder.set(u"\\startup");
  state = RunStartup(Wide(WriteSetupFile(dir, startup)), L"", L"");
  EXPECT_TRUE(state.StartupFailed);
  EXPECT_EQ(state.message.rfind(L"The setup data is damaged: StartMenuFolder \"\\startup\" is not a plain folder "
                                L"below the Programs folder: it is one of the shell's own folders (",
                                0),
            0u)
      << ToAnsi(state.message);

  const SetupRecord sound = UsableRecord(0, 0);
  state = RunStartup(Wide(WriteSetupFile(dir, sound, &sound)), L"", L"");
  EXPECT_FALSE(state.StartupFailed) << ToAnsi(state.message);
}

// The uninstall command an installation writes is recognised however it is quoted or spelt,
// and only for the same program.
TEST(KeyOwners, KnowsTheProductsUninstallCommand) {
  const std::wstring uninstaller = InstalledUninstaller();
  const std::wstring written = FromAnsi(UninstallCommand(ToAnsi(uninstaller), "Quill Player.exe"));
  const struct {
    std::wstring command;
    bool ours;
  } cases[] = {
      {written, true},
      {UpperW(written), true},
      {L"\"" + uninstaller + L"\" \"-ui\" \"Quill Player.exe\"", true},
      {uninstaller + L"\t-ui  \"Quill Player.exe\" ", true},
      {FromAnsi(UninstallCommand(ToAnsi(uninstaller), "Quill.exe")), false},
      {written + L" -silent", false},
      {uninstaller + L" -ui Quill Player.exe", false},
      {L"C:\\Other\\quillui.exe -ui \"Quill Player.exe\"", false},
      {L"\"C:\\Program Files\\Notes\\remove.exe\" /x", false},
      {L"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsUninstallCommandFor(c.command, uninstaller, L"Quill Player.exe"), c.ours) << ToAnsi(c.command);
  EXPECT_EQ(CommandWords(L" \"a b\"c  d\"\" "), (std::vector<std::wstring>{L"a bc", L"d"}));
}

// Keys of other programs that the record's names would take over stop start-up with a
// sentence naming the key and its owner; the product's own keys (a reinstallation) do not.
// The names carry the process number: the cases run side by side in one prefix.
class OwnedKeysStartup : public ::testing::Test {
 protected:
  const std::string id = Int64ToText(GetCurrentProcessId());
  const std::string title = "Quill Owner Test " + id;
  const std::string exe = "quill-owner-test-" + id + ".exe";
  const std::string extension = ".quill-owner-" + id;
  const std::string uninstall_key = std::string(kUninstallKey) + title;
  const std::string app_paths_key = std::string(kAppPathsKey) + exe;
  TempDir dir;

  void TearDown() override {
    DeleteKeyTree(HKEY_LOCAL_MACHINE, uninstall_key);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, app_paths_key);
    DeleteKeyTree(HKEY_CLASSES_ROOT, extension);
  }

  SetupRecord Record() const {
    SetupRecord record = UsableRecord(0, 0);
    record.DisplayName.set(title);
    record.ExeName.set(exe);
    record.AssocExtension.set(extension);
    record.AssocProgId.set("Corvix.VXA");
    return record;
  }

  std::wstring StartupMessage(const SetupRecord& record, const SetupRecord* bundle = nullptr) {
    const WizardState state = RunStartup(Wide(WriteSetupFile(dir, record, bundle)), L"", L"");
    EXPECT_EQ(state.StartupFailed, !state.message.empty());
    return state.message;
  }
};

TEST_F(OwnedKeysStartup, RefusesAnotherProgramsUninstallEntry) {
  const std::wstring key = L"HKEY_LOCAL_MACHINE\\" + FromAnsi(uninstall_key);
  EXPECT_EQ(StartupMessage(Record()), L"");
  WriteMachineString(uninstall_key, "DisplayName", title);
  EXPECT_EQ(StartupMessage(Record()),
            L"The uninstall entry " + key + L" belongs to another program. The setup does not install a product "
            L"under the same name.");
  WriteMachineString(uninstall_key, "UninstallString", "\"C:\\Program Files\\Notes\\remove.exe\" /x");
  EXPECT_EQ(StartupMessage(Record()),
            L"The uninstall entry " + key + L" belongs to another program, which is removed by \"\"C:\\Program "
            L"Files\\Notes\\remove.exe\" /x\". The setup does not install a product under the same name.");
  // An earlier installation of the same program is installed over; one of another program is not.
  WriteMachineString(uninstall_key, "UninstallString", UninstallCommand(ToAnsi(InstalledUninstaller()), exe));
  EXPECT_EQ(StartupMessage(Record()), L"");
  WriteMachineString(uninstall_key, "UninstallString", UninstallCommand(ToAnsi(InstalledUninstaller()), "other.exe"));
  EXPECT_NE(StartupMessage(Record()), L"");
  // The bundle record is installed in place of the main one: its names are checked too.
  SetupRecord main = UsableRecord(0, 0);
  main.DisplayName.set(title + " main");
  EXPECT_EQ(StartupMessage(main, &main), L"");
  const SetupRecord bundle = Record();
  EXPECT_EQ(StartupMessage(main, &bundle).rfind(L"The uninstall entry " + key, 0), 0u);
}

TEST_F(OwnedKeysStartup, RefusesAnotherProgramsAppPaths) {
  const std::wstring refused = L"The App Paths key HKEY_LOCAL_MACHINE\\" + FromAnsi(app_paths_key) +
                               L" belongs to another program, \"C:\\Other\\" + FromAnsi(exe) + L"\". The setup "
                               L"does not install a program under the same name.";
  WriteMachineString(app_paths_key, "", "C:\\Other\\" + exe);
  EXPECT_EQ(StartupMessage(Record()), refused);
  WriteMachineString(app_paths_key, "Path", EncodeLetters(L"C:\\Other"));
  EXPECT_EQ(StartupMessage(Record()), refused) << "no Displayname: not written by an installation";
  WriteMachineString(app_paths_key, "Displayname", "Other");
  EXPECT_EQ(StartupMessage(Record()), L"");
  WriteMachineString(app_paths_key, "Path", EncodeLetters(L"C:\\Quill"));
  EXPECT_EQ(StartupMessage(Record()), refused) << "the program lies outside the registered folder";
  WriteMachineString(app_paths_key, "Path", "not letters");
  EXPECT_EQ(StartupMessage(Record()), refused);
}

TEST_F(OwnedKeysStartup, RefusesAnExtensionOfAnotherType) {
  WriteClassesString(extension, "Content Type", "text/plain");
  EXPECT_EQ(StartupMessage(Record()), L"") << "no default value";
  WriteClassesString(extension, "", "");
  EXPECT_EQ(StartupMessage(Record()), L"");
  WriteClassesString(extension, "", "corvix.vxa");
  EXPECT_EQ(StartupMessage(Record()), L"") << "the family's type, left by another product of the family";
  WriteClassesString(extension, "", "txtfile");
  EXPECT_EQ(StartupMessage(Record()),
            L"The file extension \"" + FromAnsi(extension) +
                L"\" belongs to another program: its documents are of the type \"txtfile\". The setup does not "
                L"take them over from that program.");
  // Not a document extension: the install steps leave it alone, so its type does not matter.
  SetupRecord program_type = Record();
  program_type.AssocExtension.set(".exe");
  EXPECT_EQ(StartupMessage(program_type), L"");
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
  WriteMachineString(key, "Desktop", EncodeLetters(L"C:\\Users\\Quill.lnk"));
  WriteMachineString(key, "service0", "bin\\a.exe");
  WriteMachineString(key, "servicenames0", "QuillA");
  WriteMachineString(key, "service1", "bin\\b.exe");
  WriteMachineString(key, "servicenames1", "QuillB");
  WriteMachineString(key, "service3", "bin\\d.exe");  // after a missing slot: not read
  WriteMachineString(key, "fileassociations", ".qpl");
  WriteMachineString(key, "Installrecord", "1");

  const WizardState state = RunStartup(L"", L"-ui", L"quill-startup-test.exe");
  ASSERT_FALSE(state.StartupFailed) << state.message;
  EXPECT_TRUE(state.UninstallMode);
  const AppPathsValues& installed = state.Installed;
  EXPECT_EQ(installed.exe, kName);
  EXPECT_EQ(installed.display_name, "Quill Player");
  EXPECT_EQ(installed.folder, L"C:\\Program Files\\Quill \u00c9");
  EXPECT_EQ(installed.start_path, L"\\Quill");
  EXPECT_EQ(installed.app_data, "QuillData");
  EXPECT_EQ(installed.desktop_link, L"C:\\Users\\Quill.lnk");
  ASSERT_EQ(installed.services.size(), 2u);
  EXPECT_EQ(installed.services[1].file, "bin\\b.exe");
  EXPECT_EQ(installed.services[1].name, "QuillB");
  EXPECT_EQ(installed.file_extension, ".qpl");
  EXPECT_TRUE(installed.recorded);
  EXPECT_TRUE(state.SetupRecord.DisplayName.empty()) << "the values are not cut into a setup record";
}

TEST_F(UninstallStartup, MissingStartPathLeavesTheFolderEmpty) {
  WriteMachineString(key, "Displayname", "Quill Player");
  WriteMachineString(key, "Path", EncodeLetters(L"C:\\Quill"));
  const WizardState state = RunStartup(L"", L"-ui", L"quill-startup-test.exe");
  EXPECT_FALSE(state.StartupFailed);
  EXPECT_TRUE(state.Installed.start_path.empty());
  EXPECT_FALSE(state.Installed.recorded);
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
    EXPECT_FALSE(IsUsableKeyName(name));
    const WizardState state = RunStartup(L"", L"-ui", name);
    EXPECT_TRUE(state.UninstallMode);
    EXPECT_TRUE(state.StartupFailed) << std::string(name, name + wcslen(name));
    EXPECT_EQ(state.message, kNoUninstallInformationMessage);
    EXPECT_TRUE(state.Installed.exe.empty());
  }
  EXPECT_TRUE(IsUsableKeyName(L"quill player.exe"));
}

TEST_F(UninstallStartup, LongValuesAreReadWhole) {
  WriteMachineString(key, "Displayname", std::string(300, 'n'));
  WriteMachineString(key, "Path", EncodeLetters(L"C:\\Quill"));
  WriteMachineString(key, "Startpath", EncodeLetters(std::wstring(600, L's')));
  const WizardState state = RunStartup(L"", L"-ui", L"quill-startup-test.exe");
  EXPECT_EQ(state.Installed.display_name, std::string(300, 'n'));
  EXPECT_EQ(state.Installed.start_path, std::wstring(600, L's'));
}

}  // namespace
}  // namespace quill
