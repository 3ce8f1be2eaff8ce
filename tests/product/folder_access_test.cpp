// The access list of a folder the installation makes outside the Program Files folders, as
// the system reads it back, and which paths lie in a Program Files folder.
#include "product/folder_access.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "support/test_files.hpp"
#include "system/paths.hpp"
#include "system/shell_folders.hpp"

namespace quill {
namespace {

// Casts each wide character to a char; the result only labels failure messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Looks up a shell folder by its CSIDL number without creating it (the FALSE argument); an empty
// string stands for a folder the shell does not know, and the tests assert against that.
std::wstring Special(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  return SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE) ? std::wstring(buffer) : std::wstring();
}

std::wstring ShortName(const std::wstring& path) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH + 1);
  // GetShortPathNameW returns the length without the terminating zero when the name fits, the size
  // it needs (zero included) when it does not, and 0 on failure; so 1 to MAX_PATH is a usable
  // name, while MAX_PATH + 1 or more means it did not fit and gives an empty string.
  return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

TEST(FolderAccess, KnowsTheProgramFilesFolders) {
  const std::wstring program_files = GetProgramFilesFolder();
  const std::wstring x86 = Special(CSIDL_PROGRAM_FILESX86);
  ASSERT_FALSE(x86.empty());
  // Without a short name that differs from the long one, the second case below would only repeat
  // the first.
  ASSERT_NE(ShortName(program_files), program_files) << "Wine gave no 8.3 name";
  const struct {
    std::wstring path;
    bool inside;
  } cases[] = {
      {program_files + L"\\Maker\\Quill", true},
      {ShortName(program_files) + L"\\Quill", true},
      {x86 + L"\\Quill", true},
      {L"\\\\?\\" + Special(CSIDL_PROGRAM_FILES) + L"\\Quill\\", true},
      {program_files + L"\\Quill\\..\\..\\Tools\\Quill", false},
      {program_files + L"2\\Quill", false},
      {L"C:\\Tools\\Quill", false},
      {GetWindowsFolder() + L"\\Quill", false},
      {L"Quill", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InProgramFiles(c.path), c.inside) << Narrow(c.path);
}

// Builds a built-in SID, which needs no domain SID, in a buffer of the largest SID size; the
// vector is not trimmed to the size written.
std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
  return sid;
}

// One access entry as read from an ACL; sid points into the ACL's own memory, so it is valid only
// while that ACL is.
struct ReadAce {
  BYTE type;
  BYTE flags;
  DWORD mask;
  PSID sid;
};

std::vector<ReadAce> EntriesOf(PACL acl) {
  std::vector<ReadAce> aces;
  // A null ACL gives no entries, and a failing GetAce ends the list early, which the count check
  // in ExpectTheIntendedEntries then reports.
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) break;
    // Every entry is read through the allowed-entry layout whatever its type; the caller checks
    // the type, so a different type fails there.
    const auto allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    aces.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask, &allowed->SidStart});
  }
  return aces;
}

// Administrators and the system account in full, the users to read and run, each passed on
// to everything inside the folder.
void ExpectTheIntendedEntries(PACL acl) {
  const std::vector<BYTE> administrators = WellKnown(WinBuiltinAdministratorsSid);
  const std::vector<BYTE> system = WellKnown(WinLocalSystemSid);
  const std::vector<BYTE> users = WellKnown(WinBuiltinUsersSid);
  // Entries are compared by position, so the list must hold them in this order: administrators,
  // then the system account, then the users.
  const struct {
    const std::vector<BYTE>& sid;
    DWORD mask;
  } expected[] = {
      {administrators, FILE_ALL_ACCESS},
      {system, FILE_ALL_ACCESS},
      {users, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE},
  };
  // An ASSERT here returns only from this helper, not from the calling test.
  ASSERT_TRUE(acl != nullptr);
  EXPECT_TRUE(IsValidAcl(acl));
  const std::vector<ReadAce> aces = EntriesOf(acl);
  // Exactly three entries: any extra one, such as an entry inherited from a parent folder, fails
  // the count.
  ASSERT_EQ(aces.size(), std::size(expected));
  for (size_t i = 0; i < aces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(aces[i].type, ACCESS_ALLOWED_ACE_TYPE);
    // The flags must be exactly these two: INHERITED_ACE would mean the entry came from the
    // parent, and INHERIT_ONLY_ACE would leave the folder itself without it.
    EXPECT_EQ(aces[i].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(aces[i].mask, expected[i].mask);
    EXPECT_TRUE(EqualSid(aces[i].sid, const_cast<BYTE*>(expected[i].sid.data())));
  }
}

TEST(FolderAccess, TheAccessListHoldsTheIntendedEntries) {
  // The list comes back as DWORDs, which keeps the four-byte alignment an ACL needs when the
  // buffer is read as one.
  std::vector<DWORD> acl = CreatedFolderAccessList();
  ASSERT_FALSE(acl.empty());
  ExpectTheIntendedEntries(reinterpret_cast<PACL>(acl.data()));
}

// Wine's ntdll exports wine_get_version; Windows' ntdll does not, so the lookup yields null there.
bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// As the system reads it back. Wine 8 as Debian builds it keeps no access list of a file: the
// call succeeds, and the list read back is made from the Unix mode bits, so there only the
// call is checked.
TEST(FolderAccess, TheCreatedFolderReadsBackProtected) {
  test::TempDir dir;
  const std::wstring folder = (dir / "Quill").wstring();
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  // The folder is secured before the Wine check, so under Wine the call's success is still tested.
  ASSERT_TRUE(SecureCreatedFolder(folder));
  if (UnderWine()) GTEST_SKIP() << "Wine keeps no access list of a file to read back";

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A copy, because GetNamedSecurityInfoW takes a non-const name.
  std::wstring name = folder;
  // dacl points into descriptor, which the call allocates; descriptor is freed with LocalFree only
  // after the entries have been checked.
  ASSERT_EQ(GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the parent's entries must not reach the folder";
  ExpectTheIntendedEntries(dacl);
  LocalFree(descriptor);
}

TEST(FolderAccess, AMissingFolderIsNotSecured) {
  test::TempDir dir;
  // The temporary folder exists but its child does not, so only the missing leaf can make the call
  // fail.
  EXPECT_FALSE(SecureCreatedFolder((dir / "not there").wstring()));
}

}  // namespace
}  // namespace quill
