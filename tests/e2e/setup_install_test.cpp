// The whole road through a real setup executable: setup.exe with a package packed by the
// test behind it, started as a program, its wizard worked from outside as a user works it;
// the install engine extracts and registers for real (in the Wine prefix). Each test uses
// product names of its own, installs below its own folder and removes what it registered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "format/package.hpp"
#include "support/packed_setup.hpp"
#include "support/setup_walker.hpp"
#include "system/fixtures/probe_support.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/shell_folders.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SetupRun;

constexpr char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr char kUninstallEntries[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";

struct Product {
  std::string title;
  std::string exe;
  std::string start_menu_folder;  // "\Quill E2E ..."
};

bool Registered(const Product& product) {
  return !ReadMachineString(kAppPaths + product.exe, "Displayname", "").empty();
}
bool HasUninstallEntry(const Product& product) {
  return !ReadMachineString(kUninstallEntries + product.title, "UninstallString", "").empty();
}

// Removes what an installation of these products registered outside the test's folder: the
// keys, the program group and the shortcuts beside it.
class Registrations {
 public:
  explicit Registrations(std::vector<Product> products) : products_(std::move(products)) { Remove(); }
  ~Registrations() { Remove(); }

 private:
  void Remove() const {
    for (const Product& product : products_) {
      DeleteKeyTree(HKEY_LOCAL_MACHINE, kAppPaths + product.exe);
      DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallEntries + product.title);
      const std::wstring title = FromAnsi(product.title);
      std::error_code ignored;
      fs::remove_all(fs::path(ExcludeBackslash(GetProgramsFolder()) + FromAnsi(product.start_menu_folder)), ignored);
      for (const std::wstring& folder : {GetProgramsFolder(), GetStartMenuFolder(), GetDesktopFolder()})
        fs::remove(fs::path(IncludeBackslash(folder) + title + L".lnk"), ignored);
    }
  }
  std::vector<Product> products_;
};

// A product's lines of the manifest, its names as the test's Product has them.
std::string ManifestLines(const Product& product, std::string_view version, std::string_view install_folder,
                          std::string_view files) {
  return "display_name = \"" + product.title + "\"\nversion = \"" + std::string(version) + "\"\nexe_name = \"" +
         product.exe + "\"\ninstall_folder = '" + std::string(install_folder) + "'\nstart_menu_folder = '" +
         product.start_menu_folder + "'\nfiles = \"" + std::string(files) + "\"\n";
}

// A test's folder with setup.exe as the stub that PackSetup packs behind.
class SetupFolder {
 public:
  SetupFolder() { fs::copy_file(probe::BinFolder() + L"setup.exe", dir_ / "stub.exe"); }
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(std::string_view name) const { return dir_ / name; }
  void Write(std::string_view name, const test::Bytes& bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    test::WriteBytes(dir_ / name, bytes);
  }

 private:
  test::TempDir dir_;
};

test::Bytes BytesOf(std::string_view text) { return test::Bytes(text.begin(), text.end()); }

std::wstring Command(const fs::path& setup) { return L"\"" + setup.wstring() + L"\""; }

// Welcome page (with the edition's radio button when given), licence-less, destination set
// to `folder`, Next: the installation starts.
void StartInstall(SetupRun& run, const fs::path& folder, const std::wstring& edition = L"") {
  ASSERT_TRUE(run.WaitForWizard()) << "no wizard";
  if (!edition.empty()) {
    ASSERT_TRUE(test::Click(run.Control(edition, L"Button"))) << "no radio button";
  }
  ASSERT_TRUE(test::ClickLater(run.Next()));
  ASSERT_TRUE(run.WaitForShown(test::kDestinationTitle));
  SendMessageW(run.InstallPath(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.wstring().c_str()));
  ASSERT_TRUE(test::ClickLater(run.Next()));
}

// The finish page: launch set as asked, then Finish; the program's exit code.
DWORD FinishInstall(SetupRun& run, bool launch) {
  if (!run.WaitForShown(test::kFinishTitle)) {
    ADD_FAILURE() << "no finish page";
    return STILL_ACTIVE;
  }
  if (test::Checked(run.Launch()) != launch) {
    EXPECT_TRUE(test::Click(run.Launch()));
  }
  EXPECT_EQ(test::Checked(run.Launch()), launch);
  EXPECT_TRUE(test::ClickLater(run.Finish()));
  return run.WaitForExit();
}

// Every file below `folder`, by its path relative to it, with its bytes.
std::map<std::string, test::Bytes> FilesBelow(const fs::path& folder) {
  std::map<std::string, test::Bytes> files;
  if (!fs::exists(folder)) return files;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) files[fs::relative(item.path(), folder).generic_string()] = test::ReadBytes(item.path());
  return files;
}

TEST(SetupInstall, EachEditionTakesOnlyItsEntries) {
  const Product main{"Quill E2E Main", "QuillE2EMain.exe", "\\Quill E2E Main"};
  const Product extra{"Quill E2E Extra", "QuillE2EExtra.exe", "\\Quill E2E Extra"};
  const Registrations cleanup({main, extra});
  SetupFolder dir;
  const std::map<std::string, test::Bytes> main_files{{"QuillE2EMain.exe", BytesOf("main program")},
                                                      {"docs/main.txt", test::TextBytes(150000)}};
  const std::map<std::string, test::Bytes> extra_files{{"QuillE2EExtra.exe", BytesOf("extra program")},
                                                       {"extra.txt", BytesOf("extra only")}};
  for (const auto& [name, bytes] : main_files) dir.Write("main/" + name, bytes);
  for (const auto& [name, bytes] : extra_files) dir.Write("extra/" + name, bytes);
  const std::string manifest = "[product]\n" + ManifestLines(main, "1.0", "\\Quillset E2E\\Main", "main") +
                               "\n[bundle]\nselector = 3\n" +
                               ManifestLines(extra, "2.0", "\\Quillset E2E\\Extra", "extra");
  const test::PackedSetup setup = test::PackSetup(dir.path(), manifest, "editions setup.exe");

  struct Edition {
    const Product& product;
    const Product& other;
    std::wstring radio;
    const std::map<std::string, test::Bytes>& files;
  };
  for (const Edition& edition : {Edition{main, extra, L"Install Quill E2E Main", main_files},
                                 Edition{extra, main, L"Install Quill E2E Extra", extra_files}}) {
    SCOPED_TRACE(edition.product.title);
    const fs::path folder = dir / ("installed " + edition.product.exe);
    {
      SetupRun run(Command(setup.path));
      StartInstall(run, folder, edition.radio);
      EXPECT_EQ(FinishInstall(run, false), 0u);
    }
    EXPECT_EQ(FilesBelow(folder), edition.files);
    EXPECT_TRUE(Registered(edition.product));
    EXPECT_EQ(ReadMachineString(kAppPaths + edition.product.exe, "", ""),
              ToAnsi(folder.wstring()) + "\\" + edition.product.exe);
    EXPECT_TRUE(HasUninstallEntry(edition.product));
    EXPECT_FALSE(Registered(edition.other));
    EXPECT_FALSE(HasUninstallEntry(edition.other));
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kAppPaths + edition.product.exe);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallEntries + edition.product.title);
  }
}

TEST(SetupInstall, CancelDuringALargeFileCompletesItAndRegistersNothing) {
  const Product product{"Quill E2E Cancel", "QuillE2ECancel.exe", "\\Quill E2E Cancel"};
  const Registrations cleanup({product});
  SetupFolder dir;
  constexpr size_t kLarge = 64u << 20;  // 1,024 blocks
  dir.Write("files/0-large.bin", test::Bytes(kLarge, 0x5A));
  dir.Write("files/QuillE2ECancel.exe", BytesOf("program"));
  dir.Write("files/zz-last.txt", BytesOf("after the large file"));
  const test::PackedSetup setup = test::PackSetup(
      dir.path(), "[product]\n" + ManifestLines(product, "1.0", "\\Quillset E2E\\Cancel", "files"), "cancel setup.exe");
  const fs::path folder = dir / "installed";
  const fs::path large = folder / "0-large.bin";

  SetupRun run(Command(setup.path));
  StartInstall(run, folder);
  // The bar moves once the large file's blocks are being written.
  ASSERT_TRUE(test::WaitFor([&] { return run.Progress() > 0; }, 60s));
  ASSERT_TRUE(test::ClickLater(run.Cancel()));
  const HWND question = run.WaitForBox(L"Warning");
  ASSERT_TRUE(question);
  EXPECT_EQ(test::BoxText(question), L"Are you sure you want to cancel this installation?");
  // The engine stands still while the question is open: the large file is half written.
  std::error_code error;
  const auto held_size = fs::file_size(large, error);
  EXPECT_FALSE(error);
  EXPECT_LT(held_size, kLarge);
  test::AnswerBox(question, IDYES);
  EXPECT_EQ(run.WaitForExit(), 2u) << "cancelled";

  EXPECT_EQ(fs::file_size(large, error), kLarge) << "the file under way is completed";
  EXPECT_FALSE(fs::exists(folder / "QuillE2ECancel.exe"));
  EXPECT_FALSE(fs::exists(folder / "zz-last.txt"));
  EXPECT_FALSE(Registered(product)) << "no App Paths key";
  EXPECT_FALSE(HasUninstallEntry(product));
  EXPECT_FALSE(fs::exists(ExcludeBackslash(GetProgramsFolder()) + FromAnsi(product.start_menu_folder)));
}

// Error boxes that end the installation, in order, and what is left.
struct FailureCase {
  const char* name;
  std::vector<std::wstring> boxes;
};

TEST(SetupInstall, FailuresAreReportedAndEndTheProgram) {
  const Product product{"Quill E2E Failure", "QuillE2EFailure.exe", "\\Quill E2E Failure"};
  const Registrations cleanup({product});
  const std::wstring encrypted(kEncryptedStatus.begin(), kEncryptedStatus.end());
  const std::wstring corrupt(kFileCorruptStatus.begin(), kFileCorruptStatus.end());
  const FailureCase cases[] = {
      {"damaged block", {L"An error occurred during the installation process. (" + corrupt + L")"}},
      {"package that cannot be opened",
       {L"Problem accessing setup data. (" + encrypted + L")",
        L"An error occurred during the installation process. (" + encrypted + L")"}},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.name);
    SetupFolder dir;
    dir.Write("files/QuillE2EFailure.exe", BytesOf("program"));
    dir.Write("files/z-damaged.txt", test::TextBytes(100000));
    const std::string manifest = "[product]\n" + ManifestLines(product, "1.0", "\\Quillset E2E\\Failure", "files");
    const test::PackedSetup setup = test::PackSetup(dir.path(), manifest, "failing setup.exe");
    // The package header's Encrypted byte set, or the tag of the last entry's first block
    // made wrong.
    const int64_t damaged = failure.boxes.size() == 2 ? setup.setup.PackageStart.get() + 6
                                                      : test::BlockOffset(setup, setup.entries.size() - 1, 0);
    {
      std::fstream file(setup.path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(damaged);
      file.put(1);
    }
    const fs::path folder = dir / "installed";

    SetupRun run(Command(setup.path));
    StartInstall(run, folder);
    for (const std::wstring& expected : failure.boxes) {
      const HWND box = run.WaitForBox(L"Error");
      ASSERT_TRUE(box) << "no box for " << ToAnsi(expected);
      EXPECT_EQ(test::BoxText(box), expected);
      test::AnswerBox(box, IDOK);
      test::WaitFor([&] { return !IsWindow(box); });
    }
    EXPECT_EQ(run.WaitForExit(), 1u);
    EXPECT_FALSE(run.PageShown(test::kFinishTitle));
    EXPECT_FALSE(Registered(product));
    EXPECT_FALSE(HasUninstallEntry(product));
    // The file before the damaged one stays where it was written.
    EXPECT_EQ(fs::exists(folder / "QuillE2EFailure.exe"), failure.boxes.size() == 1);
  }
}

TEST(SetupInstall, FinishStartsTheInstalledProgramOnlyWhenAsked) {
  const Product product{"Quill E2E Launch", "QuillE2ELaunch.exe", "\\Quill E2E Launch"};
  const Registrations cleanup({product});
  SetupFolder dir;
  // A real program that leaves evidence of its start where QUILL_PROBE_EVIDENCE says.
  fs::create_directories(dir / "files");
  fs::copy_file(probe::BinFolder() + L"probe_helper.exe", dir / "files" / "QuillE2ELaunch.exe");
  const test::PackedSetup setup = test::PackSetup(
      dir.path(), "[product]\n" + ManifestLines(product, "1.0", "\\Quillset E2E\\Launch", "files"), "launch setup.exe");
  const fs::path folder = dir / "installed";
  const fs::path evidence = dir / "started.txt";
  SetEnvironmentVariableW(L"QUILL_PROBE_EVIDENCE", evidence.wstring().c_str());

  for (const bool launch : {true, false}) {
    SCOPED_TRACE(launch ? "launch checked" : "launch unchecked");
    fs::remove(evidence);
    {
      SetupRun run(Command(setup.path));
      StartInstall(run, folder);
      EXPECT_EQ(FinishInstall(run, launch), 0u);
    }
    const bool started = test::WaitFor([&] { return fs::exists(evidence); }, launch ? 30s : 3s);
    EXPECT_EQ(started, launch);
    if (started) {
      std::ifstream in(evidence);
      std::string first_line;
      std::getline(in, first_line);
      EXPECT_EQ(first_line, ToAnsi((folder / "QuillE2ELaunch.exe").wstring()));
    }
  }
  SetEnvironmentVariableW(L"QUILL_PROBE_EVIDENCE", nullptr);
}

}  // namespace
}  // namespace quill
