// Which folders the uninstall may delete: paths as recorded values may spell them, against
// the folders of the system that runs the tests (Wine's), and a table of made-up ones.
#include "product/folder_guard.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include "support/test_files.hpp"
#include "system/paths.hpp"
#include "system/shell_folders.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

// Shell lookup by CSIDL number: no folder is created, and an unknown folder gives an empty string.
std::wstring Special(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  return SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE) ? std::wstring(buffer) : std::wstring();
}

// The 8.3 name of an existing path, or an empty string if there is none or it does not fit in
// MAX_PATH characters.
std::wstring ShortName(const std::wstring& path) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// The folder that holds path, without a trailing backslash; the refused list uses it to go from
// the user's profile to the folder of all profiles.
std::wstring Parent(const std::wstring& path) { return ExcludeBackslash(ExtractFolder(path)); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(RemovalGuard, SpellingsComeToOnePath) {
  const struct {
    const wchar_t* text;
    const wchar_t* normalised;  // null: refused as no full path
  } cases[] = {
      {L"C:\\Program Files\\Quill", L"C:\\Program Files\\Quill"},
      {L"c:/Program Files//Quill/", L"C:\\Program Files\\Quill"},
      {L"C:\\Program Files\\\\Quill\\\\", L"C:\\Program Files\\Quill"},
      {L"\\\\?\\C:\\Quill\\", L"C:\\Quill"},
      {L"\\\\?\\UNC\\server\\share\\Quill", L"\\\\server\\share\\Quill"},
      {L"\\\\server\\share\\Quill\\.", L"\\\\server\\share\\Quill"},
      {L"C:\\Quill\\..\\Windows", L"C:\\Windows"},
      {L"C:\\Quill\\.\\Data", L"C:\\Quill\\Data"},
      {L"C:\\Windows. . ", L"C:\\Windows"},
      {L"C:\\Windows.\\System32 \\", L"C:\\Windows\\System32"},
      {L"C:\\ Quill", L"C:\\ Quill"},  // leading blanks stay
      {L"C:\\", L"C:\\"},
      {L"c:", L"C:\\"},
      {L"C:\\..\\..", nullptr},
      {L"C:\\Quill\\...", nullptr},
      {L"C:\\Quill\\.. ", nullptr},
      {L"Quill", nullptr},
      {L"C:Quill", nullptr},
      {L"\\Quill", nullptr},
      {L"\\\\.\\C:\\Quill", nullptr},
      {L"\\\\?\\GLOBALROOT\\Device\\Quill", nullptr},
      {L"\\\\server", nullptr},
      {L"C:\\Program Files\\*", nullptr},
      {L"C:\\Qu?ll", nullptr},
      {L"C:\\Quill|x", nullptr},
      {L"C:\\Quill:stream", nullptr},
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::wstring> result = NormalisePathText(c.text);
    if (c.normalised) {
      // A refusal shows up as "(refused)" rather than an empty string, so it cannot pass for a
      // normalised result.
      EXPECT_EQ(result.value_or(L"(refused)"), c.normalised) << Narrow(c.text);
    } else {
      // The text that came back is printed, to show what should have been refused.
      EXPECT_FALSE(result.has_value()) << Narrow(c.text) << " -> " << Narrow(result.value_or(L""));
    }
  }
  // A zero inside the text would make a second entry of the shell's list of paths.
  EXPECT_FALSE(NormalisePathText(std::wstring(L"C:\\Quill\0C:\\Windows", 19)).has_value());
}

TEST(RemovalGuard, ChecksAgainstAFolderTable) {
  // A made-up table, so these verdicts do not depend on the machine's folders; the profile and its
  // Programs folder nest inside one another.
  const std::vector<ProtectedFolder> table = {
      {L"C:\\Windows", L"the Windows folder"},
      {L"C:\\Users\\ann", L"the user's profile folder"},
      {L"C:\\Users\\ann\\Start Menu\\Programs", L"the Programs folder of the Start menu"},
  };
  const std::wstring programs = L"C:\\Users\\ann\\Start Menu\\Programs";
  // An empty place sets no bound. Against this table C:\WINDOWS matches C:\Windows whatever the
  // case, C:\Users is refused because ann's profile lies inside it, and C:\Windows2 and
  // C:\Windows\Quill pass, as this check refuses only a listed folder and the folders that hold
  // one. With the Programs folder as place, a folder below it passes, the place itself is a
  // protected folder, and anything outside, even the neighbour "Programs2", is outside its place.
  const struct {
    const wchar_t* path;
    const wchar_t* place;
    RemovalVerdict verdict;
  } cases[] = {
      {L"C:\\", L"", RemovalVerdict::kDriveRoot},
      {L"\\\\server\\share", L"", RemovalVerdict::kDriveRoot},
      {L"C:\\WINDOWS", L"", RemovalVerdict::kProtectedFolder},
      {L"C:\\Users", L"", RemovalVerdict::kHoldsProtectedFolder},
      {L"C:\\Windows2", L"", RemovalVerdict::kAllowed},
      {L"C:\\Windows\\Quill", L"", RemovalVerdict::kAllowed},
      {L"C:\\Users\\ann\\Start Menu\\Programs\\Maker\\Quill", programs.c_str(), RemovalVerdict::kAllowed},
      {L"C:\\Users\\ann\\Start Menu\\Programs", programs.c_str(), RemovalVerdict::kProtectedFolder},
      {L"C:\\Users\\ann\\Start Menu\\Programs2", programs.c_str(), RemovalVerdict::kOutsideItsPlace},
      {L"C:\\Quill", programs.c_str(), RemovalVerdict::kOutsideItsPlace},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckFolderRemoval(c.path, table, c.place).verdict, c.verdict) << Narrow(c.path);

  const RemovalCheck users = CheckFolderRemoval(L"C:\\Users", table, L"");
  // The reason names the held folder by its table description and its path.
  EXPECT_EQ(RefusalReason(users), L"it holds the user's profile folder (C:\\Users\\ann)");
}

// The folders of the machine the test runs on, each in the spellings a damaged or edited
// value could use: all refused. A product folder below Program Files is allowed.
TEST(RemovalGuard, RefusesTheSystemsFolders) {
  const std::wstring windows = GetWindowsFolder();
  const std::wstring program_files = GetProgramFilesFolder();
  const std::wstring profile = Special(CSIDL_PROFILE);
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(program_files.empty());
  ASSERT_FALSE(profile.empty());
  // The Windows folder with forward slashes, another spelling that must still be recognised.
  std::wstring flipped = windows;
  for (wchar_t& c : flipped)
    if (c == L'\\') c = L'/';
  const std::wstring short_program_files = ShortName(program_files);

  const std::wstring refused[] = {
      windows.substr(0, 3),
      windows,
      IncludeBackslash(windows) + L"system32",
      Special(CSIDL_SYSTEM),
      program_files,
      Special(CSIDL_PROGRAM_FILES),
      profile,
      Parent(profile),  // the folder of all users' profiles
      GetDesktopFolder(),
      Special(CSIDL_PERSONAL),
      GetProgramsFolder(),
      GetStartMenuFolder(),
      GetAppDataFolder(),
      IncludeBackslash(program_files) + L"Quill\\..",
      L"\\\\?\\" + windows,
      short_program_files,
      windows + L". .",
      flipped,
      Special(CSIDL_COMMON_PROGRAMS),
  };
  for (const std::wstring& path : refused) {
    ASSERT_FALSE(path.empty());
    const RemovalCheck check = CheckFolderRemoval(path);
    EXPECT_NE(check.verdict, RemovalVerdict::kAllowed) << Narrow(path);
    // Every refusal must carry a reason that can be shown.
    EXPECT_FALSE(RefusalReason(check).empty());
  }
  // Checked after the loop, so the other spellings are still tested when Wine gives no short name.
  EXPECT_NE(short_program_files, program_files) << "Wine gave no 8.3 name; the short-name case proves nothing";

  // A product folder that need not exist: the check judges the path.
  const std::wstring product = IncludeBackslash(program_files) + L"Quill Test Maker\\Quill Test";
  const RemovalCheck allowed = CheckFolderRemoval(L"\\\\?\\" + product + L"\\");
  EXPECT_EQ(allowed.verdict, RemovalVerdict::kAllowed);
  // The result's path is the normalised form, without the prefix and the trailing backslash, so it
  // is compared with SamePath rather than as text.
  EXPECT_TRUE(SamePath(allowed.path, product)) << Narrow(allowed.path);

  // With the Programs folder as its place, the product folder under Program Files is outside it,
  // while a folder directly inside Programs passes.
  EXPECT_EQ(CheckFolderRemoval(product, GetProgramsFolder()).verdict, RemovalVerdict::kOutsideItsPlace);
  EXPECT_EQ(CheckFolderRemoval(IncludeBackslash(GetProgramsFolder()) + L"Quill Test", GetProgramsFolder()).verdict,
            RemovalVerdict::kAllowed);
}

// Wine's drive Z: is the machine's root, so the prefix's folders have a second spelling
// there: another drive letter for the same folders, as a mapped or substituted drive
// gives on Windows.
std::wstring ThroughDriveZ(const std::wstring& path) {
  // As with GetShortPathNameW, a result above MAX_PATH is the size the value would need, so it did
  // not fit.
  wchar_t prefix[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH + 1);
  // Only paths that begin with exactly "C:\", upper case, are respelled; anything else, or a
  // missing prefix, gives an empty string, which the tests assert against.
  if (length == 0 || length > MAX_PATH || path.size() < 3 || path.substr(0, 3) != L"C:\\") return {};
  // E.g. with prefix "/p", "C:\Windows" becomes "Z:/p\drive_c\Windows" and, after the slashes are
  // turned, "Z:\p\drive_c\Windows".
  std::wstring spelled = L"Z:" + std::wstring(prefix, length) + L"\\drive_c\\" + path.substr(3);
  for (wchar_t& c : spelled)
    if (c == L'/') c = L'\\';
  return spelled;
}

TEST(RemovalGuard, KnowsFoldersByWhatTheyAreNotHowTheyAreSpelled) {
  test::TempDir dir;
  const std::wstring windows = GetWindowsFolder();
  // The process id in the name keeps parallel runs apart; this folder is made inside the Windows
  // folder, outside the temporary folder, so it is removed at the end.
  const std::wstring inside_windows = IncludeBackslash(windows) + L"quill guard test " + Int64ToTextW(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(inside_windows.c_str(), nullptr));
  const std::wstring product = (dir / "Product").wstring();
  ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
  // The Z: spellings name the same folders and get the same verdicts. A folder inside the Windows
  // folder is refused whether it exists (the one made above), is reached through Z:, or does not
  // exist yet (Sysnative, "not made yet"), while a missing folder below the product folder passes.
  const struct {
    std::wstring path;
    RemovalVerdict verdict;
  } cases[] = {
      {ThroughDriveZ(windows), RemovalVerdict::kProtectedFolder},
      {ThroughDriveZ(Special(CSIDL_SYSTEM)), RemovalVerdict::kProtectedFolder},
      {ThroughDriveZ(Parent(Special(CSIDL_PROFILE))), RemovalVerdict::kHoldsProtectedFolder},
      {ThroughDriveZ(inside_windows), RemovalVerdict::kInsideClosedFolder},
      {inside_windows, RemovalVerdict::kInsideClosedFolder},
      {IncludeBackslash(windows) + L"Sysnative", RemovalVerdict::kInsideClosedFolder},
      {ThroughDriveZ(product), RemovalVerdict::kAllowed},
      {ThroughDriveZ(windows) + L"\\not made yet\\Quill", RemovalVerdict::kInsideClosedFolder},
      {ThroughDriveZ(product) + L"\\not made yet", RemovalVerdict::kAllowed},
  };
  for (const auto& c : cases) {
    // An empty path means ThroughDriveZ found no prefix or no C: path.
    ASSERT_FALSE(c.path.empty()) << "no WINEPREFIX: these spellings need Wine's drive Z:";
    EXPECT_EQ(CheckFolderRemoval(c.path).verdict, c.verdict) << Narrow(c.path);
  }
  RemoveDirectoryW(inside_windows.c_str());
}

// The destination check judges a folder the installation will make by what its parents are,
// and takes a folder that already holds files.
TEST(DestinationCheck, JudgesTheFolderOnTheDisk) {
  test::TempDir dir;
  const std::wstring used = (dir / "Used").wstring();
  ASSERT_TRUE(CreateDirectoryW(used.c_str(), nullptr));
  // A file inside makes "Used" a folder that already holds files, which the destination check
  // still accepts.
  test::WriteBytes(dir / "Used" / "readme.txt", {'r'});
  const std::wstring windows = ThroughDriveZ(GetWindowsFolder());
  ASSERT_FALSE(windows.empty()) << "no WINEPREFIX: these spellings need Wine's drive Z:";
  // An empty problem means accepted: the used folder itself, missing folders below it, and the
  // same spelled through Z:.
  for (const std::wstring& accepted : {used, used + L"\\New\\Quill", ThroughDriveZ(used) + L"\\New"})
    EXPECT_EQ(CheckDestination(accepted, L"quill-guard-test.exe").problem, L"") << Narrow(accepted);
  const DestinationCheck refused = CheckDestination(windows + L"\\New\\Quill", L"quill-guard-test.exe");
  // The message names the Windows folder in its normalised C: spelling, not the Z: spelling that
  // was checked.
  EXPECT_EQ(refused.problem, L"it lies inside the Windows folder (" + *NormalisePath(GetWindowsFolder()) + L")");
}

// Where a drive's root is the Windows folder (subst W: C:\Windows; under Wine a dosdevices
// link w: to the windows folder), every folder on that drive lies inside the Windows folder,
// made yet or not. Wine 8's DefineDosDevice reaches no file call, and a Windows program
// cannot make the link, so the queries show such drives: W: on the Windows folder, V: on a
// folder of the test's own. The end-to-end table maps a real one.
std::wstring mapped_w, mapped_v;

// The capture-less query lambdas reach the mapping only through the globals above. "W:\..." goes
// onto mapped_w and "V:\..." onto mapped_v, e.g. "W:\X\Y" becomes mapped_w + "\X\Y" and "W:\"
// becomes mapped_w; other letters, lower case ones included, and paths without "X:\" pass
// unchanged.
std::wstring OnMappedDrive(const std::wstring& path) {
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return path;
  const std::wstring rest = path.substr(3);
  if (path[0] == L'W') return rest.empty() ? mapped_w : mapped_w + L"\\" + rest;
  if (path[0] == L'V') return rest.empty() ? mapped_v : mapped_v + L"\\" + rest;
  return path;
}

TEST(RemovalGuard, KnowsADriveWhoseRootIsTheWindowsFolder) {
  test::TempDir dir;
  // The globals must be set before any query runs through OnMappedDrive.
  mapped_w = *NormalisePath(GetWindowsFolder());
  mapped_v = *NormalisePath((dir / "V").wstring());
  ASSERT_TRUE(CreateDirectoryW(mapped_v.c_str(), nullptr));
  const std::wstring inside_windows = mapped_w + L"\\quill drive test " + Int64ToTextW(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(inside_windows.c_str(), nullptr));
  DiskQueries disk;
  // Only the two disk queries are replaced; CheckFolderRemoval still sees the W: and V: spellings
  // as text.
  disk.attributes = [](const std::wstring& path) { return SystemDiskQueries().attributes(OnMappedDrive(path)); };
  disk.identity = [](const std::wstring& path) { return SystemDiskQueries().identity(OnMappedDrive(path)); };
  const std::vector<ProtectedFolder> folders = SystemProtectedFolders();
  // W: paths are refused whether the folder exists or not, W:\system32 is the protected folder
  // itself, and V:, a drive on an ordinary folder, passes. The third case strips mapped_w and its
  // backslash from the made folder, leaving its name below W:.
  const struct {
    std::wstring path;
    RemovalVerdict verdict;
  } cases[] = {
      {L"W:\\X", RemovalVerdict::kInsideClosedFolder},
      {L"W:\\X\\Y", RemovalVerdict::kInsideClosedFolder},
      {L"W:\\" + inside_windows.substr(mapped_w.size() + 1), RemovalVerdict::kInsideClosedFolder},
      {L"W:\\system32", RemovalVerdict::kProtectedFolder},
      {L"V:\\X", RemovalVerdict::kAllowed},
  };
  for (const auto& c : cases) {
    // The text check runs first, and its result goes to the disk check, which uses the replaced
    // queries.
    const RemovalCheck check = CheckFolderOnDisk(CheckFolderRemoval(c.path, folders, L""), folders, disk);
    EXPECT_EQ(check.verdict, c.verdict) << Narrow(c.path);
  }
  const RemovalCheck w = CheckFolderOnDisk(CheckFolderRemoval(L"W:\\X", folders, L""), folders, disk);
  // The reason names the real Windows folder, not the W: spelling.
  EXPECT_EQ(RefusalReason(w), L"it lies inside the Windows folder (" + mapped_w + L")");
  RemoveDirectoryW(inside_windows.c_str());
}

// Wine makes no reparse points, so the attribute query is replaced to show one on the way.
TEST(RemovalGuard, RefusesAPathThroughALink) {
  test::TempDir dir;
  const std::wstring folder = (dir / "Maker").wstring();
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\Product").c_str(), nullptr));
  // Static, so the capture-less lambda below can read it; each loop pass moves the pretended link.
  static std::wstring link;
  DiskQueries disk = SystemDiskQueries();
  // Adds the reparse flag only to the path that matches link, on top of the real attributes.
  disk.attributes = [](const std::wstring& path) {
    const DWORD attributes = SystemDiskQueries().attributes(path);
    return SamePath(path, link) ? attributes | FILE_ATTRIBUTE_REPARSE_POINT : attributes;
  };
  const std::vector<ProtectedFolder> folders = SystemProtectedFolders();
  const std::wstring product = *NormalisePath(folder + L"\\Product");
  // A link at the parent and one at the folder itself both give kThroughLink, and the reason names
  // where the link is.
  for (const std::wstring& at : {*NormalisePath(folder), product}) {
    link = at;
    const RemovalCheck check = CheckFolderOnDisk(CheckFolderRemoval(product, folders, L""), folders, disk);
    EXPECT_EQ(check.verdict, RemovalVerdict::kThroughLink) << Narrow(at);
    EXPECT_EQ(RefusalReason(check), L"its path passes through a link (" + at + L")");
  }
  // With no link shown, the same path passes, so the refusals came from the link alone.
  link.clear();
  EXPECT_EQ(CheckFolderOnDisk(CheckFolderRemoval(product, folders, L""), folders, disk).verdict,
            RemovalVerdict::kAllowed);
}

TEST(RemovalGuard, ShortNamesBecomeLongNames) {
  test::TempDir dir;
  const std::wstring folder = (dir / "A long folder name for the uninstall").wstring();
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring short_folder = ShortName(folder);
  ASSERT_FALSE(short_folder.empty());
  ASSERT_NE(short_folder, folder);
  // The tail does not exist, yet the existing short part is still expanded to its long name.
  const std::optional<std::wstring> long_path = NormalisePath(short_folder + L"\\not there yet");
  ASSERT_TRUE(long_path.has_value());
  EXPECT_TRUE(SamePath(*long_path, folder + L"\\not there yet")) << Narrow(*long_path);
}

TEST(RemovalGuard, DesktopShortcutLiesDirectlyOnTheDesktop) {
  const std::wstring desktop = GetDesktopFolder();
  const std::wstring inside = IncludeBackslash(desktop);
  // The .lnk extension is matched in any case.
  EXPECT_TRUE(ShortcutDirectlyInside(inside + L"Quill Player.lnk", desktop).has_value());
  EXPECT_TRUE(ShortcutDirectlyInside(inside + L"Quill Player.LNK", desktop).has_value());
  // Refused: a shortcut in a subfolder, another extension, a ".." step, a name that is only the
  // extension, a folder, a shortcut in another folder and a relative name.
  for (const std::wstring& path : {inside + L"Sub\\Quill Player.lnk", inside + L"Quill Player.exe",
                                   inside + L"..\\Quill Player.lnk", inside + L".lnk", inside + L"Sub",
                                   GetWindowsFolder() + L"\\Quill Player.lnk", std::wstring(L"Quill.lnk")})
    EXPECT_FALSE(ShortcutDirectlyInside(path, desktop).has_value()) << Narrow(path);
}

}  // namespace
}  // namespace quill
