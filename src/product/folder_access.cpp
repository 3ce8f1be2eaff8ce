#include "product/folder_access.hpp"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "product/folder_guard.hpp"
#include "system/platform.hpp"
#include "system/shell_folders.hpp"

namespace quill {
namespace {

// A SID of two sub-authorities below the NT authority, laid out as the system's SID.
struct FixedSid {
  BYTE revision;
  BYTE count;
  SID_IDENTIFIER_AUTHORITY authority;
  DWORD sub[2];
};
static_assert(offsetof(FixedSid, authority) == offsetof(SID, IdentifierAuthority));
static_assert(offsetof(FixedSid, sub) == offsetof(SID, SubAuthority));

constexpr FixedSid kAdministrators = {SID_REVISION, 2, SECURITY_NT_AUTHORITY,
                                      {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};
constexpr FixedSid kUsers = {SID_REVISION, 2, SECURITY_NT_AUTHORITY,
                             {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}};
constexpr FixedSid kSystem = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID, 0}};

struct Grant {
  const FixedSid* account;
  DWORD access;
};
constexpr Grant kGrants[] = {
    {&kAdministrators, FILE_ALL_ACCESS},
    {&kSystem, FILE_ALL_ACCESS},
    {&kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE},
};

// Looked up by name: Windows 95 and NT 4 lack some of these, and a missing import would
// keep the whole program from starting there.
template <typename Function>
Function SecurityEntry(const char* name) {
  const HMODULE advapi32 = GetModuleHandleA("advapi32.dll");
  return advapi32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(advapi32, name))) : nullptr;
}

std::wstring SpecialFolder(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  return IsWindows2000OrLater() && SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE) ? buffer : L"";
}

// The 64-bit Program Files folder, which a 32-bit program learns only from its environment.
std::wstring NativeProgramFiles() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableW(L"ProgramW6432", buffer, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

bool InProgramFiles(std::wstring_view path) {
  const std::optional<std::wstring> normalised = NormalisePath(path);
  if (!normalised) return false;
  for (const std::wstring& folder : {GetProgramFilesFolder(), SpecialFolder(CSIDL_PROGRAM_FILES),
                                     SpecialFolder(CSIDL_PROGRAM_FILESX86), NativeProgramFiles()}) {
    if (folder.empty()) continue;
    const std::optional<std::wstring> base = NormalisePath(folder);
    if (base && LiesInside(*normalised, *base)) return true;
  }
  return false;
}

std::vector<DWORD> CreatedFolderAccessList() {
  if (!IsWindows2000OrLater()) return {};
  const auto initialize_acl = SecurityEntry<BOOL(WINAPI*)(PACL, DWORD, DWORD)>("InitializeAcl");
  const auto add_ace = SecurityEntry<BOOL(WINAPI*)(PACL, DWORD, DWORD, DWORD, PSID)>("AddAccessAllowedAceEx");
  if (!initialize_acl || !add_ace) return {};
  std::vector<DWORD> buffer(64);  // three entries take well under 256 bytes
  const auto acl = reinterpret_cast<PACL>(buffer.data());
  if (!initialize_acl(acl, static_cast<DWORD>(buffer.size() * sizeof(DWORD)), ACL_REVISION)) return {};
  for (const Grant& grant : kGrants) {
    const auto sid = const_cast<FixedSid*>(grant.account);
    if (!add_ace(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, grant.access, sid)) return {};
  }
  return buffer;
}

bool SecureCreatedFolder(const std::wstring& folder) {
  const auto set_security = SecurityEntry<DWORD(WINAPI*)(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID,
                                                         PACL, PACL)>("SetNamedSecurityInfoW");
  std::vector<DWORD> acl = CreatedFolderAccessList();
  if (!set_security || acl.empty()) return false;
  std::wstring name = folder;
  return set_security(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, reinterpret_cast<PACL>(acl.data()), nullptr) == ERROR_SUCCESS;
}

}  // namespace quill
