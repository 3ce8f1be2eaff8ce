// What the end-to-end tests of the wizard share: products named by the test, removed again
// with whatever an installation registered for them; setup.exe packed in a test folder; the
// wizard walked to the installing page and from the finish page to the program's end.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/packed_setup.hpp"
#include "support/setup_walker.hpp"
#include "support/test_files.hpp"
#include "system/fixtures/probe_support.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/shell_folders.hpp"

namespace quill::e2e {

namespace fs = std::filesystem;
using test::SetupRun;

inline constexpr char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
inline constexpr char kUninstallEntries[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";

struct Product {
  std::string title;
  std::string exe;
  std::string start_menu_folder;  // "\Quill E2E ..."
};

inline bool Registered(const Product& product) {
  return !ReadMachineString(kAppPaths + product.exe, "Displayname", "").empty();
}
inline bool HasUninstallEntry(const Product& product) {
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
inline std::string ManifestLines(const Product& product, std::string_view version, std::string_view install_folder,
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

inline test::Bytes BytesOf(std::string_view text) { return test::Bytes(text.begin(), text.end()); }

inline std::wstring Command(const fs::path& setup) { return L"\"" + setup.wstring() + L"\""; }

// Welcome page (with the edition's radio button when given), licence-less, destination set
// to `folder`, Next: the installation starts.
inline void StartInstall(SetupRun& run, const fs::path& folder, const std::wstring& edition = L"") {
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
inline DWORD FinishInstall(SetupRun& run, bool launch) {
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
inline std::map<std::string, test::Bytes> FilesBelow(const fs::path& folder) {
  std::map<std::string, test::Bytes> files;
  if (!fs::exists(folder)) return files;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file())
      files[fs::relative(item.path(), folder).generic_string()] = test::ReadBytes(item.path());
  return files;
}

}  // namespace quill::e2e
