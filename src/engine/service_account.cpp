#include "engine/service_account.hpp"

#include <lm.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cwchar>

#include "engine/service_password.hpp"
#include "system/entry_points.hpp"
#include "system/handles.hpp"
#include "system/platform.hpp"

namespace quill {

namespace {

constexpr ACCESS_MASK kPolicyAllAccess = 0x000F0FFF;
constexpr wchar_t kAdministratorsGroup[] = L"Administrators";

struct LsaPolicyTraits {
  using Handle = LSA_HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { LsaClose(h); }
};
using LsaPolicy = UniqueHandle<LsaPolicyTraits>;

// Counted strings whose buffers really hold the 256 bytes their maximum length claims.
class ServiceRights {
 public:
  ServiceRights() {
    const wchar_t* names[kCount] = {L"SeTcbPrivilege", L"SeServiceLogonRight",
                                    L"SeDenyInteractiveLogonRight"};
    for (int i = 0; i < kCount; ++i) {
      std::wcsncpy(buffers_[i], names[i], kChars - 1);
      strings_[i].Buffer = buffers_[i];
      strings_[i].Length = static_cast<USHORT>(std::wcslen(buffers_[i]) * sizeof(wchar_t));
      strings_[i].MaximumLength = kChars * sizeof(wchar_t);
    }
  }
  LSA_UNICODE_STRING* data() { return strings_; }
  static constexpr ULONG count() { return kCount; }

 private:
  static constexpr int kCount = 3;
  static constexpr int kChars = 128;
  wchar_t buffers_[kCount][kChars]{};
  LSA_UNICODE_STRING strings_[kCount]{};
};

DWORD AddAccount(const OptionalEntryPoints& entries, const std::string& account,
                 const std::string& password) {
  std::wstring name = FromAnsi(account);
  WideSecret secret(FromAnsi(password));
  std::wstring comment = FromAnsi(kServiceAccountComment);
  std::wstring empty;
  USER_INFO_2 info{};
  info.usri2_name = name.data();
  info.usri2_password = secret.data();
  info.usri2_password_age = 0;
  info.usri2_priv = USER_PRIV_USER;
  info.usri2_home_dir = empty.data();
  info.usri2_comment = comment.data();
  info.usri2_flags = UF_SCRIPT | UF_DONT_EXPIRE_PASSWD;
  info.usri2_script_path = empty.data();
  info.usri2_full_name = name.data();
  info.usri2_acct_expires = TIMEQ_FOREVER;
  return entries.NetUserAdd(nullptr, 2, reinterpret_cast<LPBYTE>(&info), nullptr);
}

// An account left by an earlier installation takes the new password, which its service
// is about to be given.
bool SetAccountPassword(const OptionalEntryPoints& entries, const std::string& account,
                        const std::string& password) {
  if (!entries.NetUserSetInfo) return false;
  const std::wstring name = FromAnsi(account);
  WideSecret secret(FromAnsi(password));
  USER_INFO_1003 info{};
  info.usri1003_password = secret.data();
  return entries.NetUserSetInfo(nullptr, name.c_str(), 1003, reinterpret_cast<LPBYTE>(&info), nullptr) ==
         NERR_Success;
}

bool JoinAdministrators(const OptionalEntryPoints& entries, const std::string& account) {
  std::wstring name = FromAnsi(account);
  LOCALGROUP_MEMBERS_INFO_3 member{};
  member.lgrmi3_domainandname = name.data();
  return entries.NetLocalGroupAddMembers(nullptr, kAdministratorsGroup, 3,
                                         reinterpret_cast<LPBYTE>(&member), 1) == NERR_Success;
}

}  // namespace

std::optional<AccountLookup> LookupLocalAccount(const std::string& account, DWORD sidBytes,
                                                DWORD domainChars) {
  AccountLookup result;
  // A short buffer is answered with the size needed; a few rounds settle any race with a
  // name that changes meanwhile.
  for (int attempt = 0; attempt < 4; ++attempt) {
    result.sid.assign(std::max<DWORD>(sidBytes, 1), 0);
    std::string domain(std::max<DWORD>(domainChars, 1), '\0');
    DWORD sidSize = static_cast<DWORD>(result.sid.size());
    DWORD domainSize = static_cast<DWORD>(domain.size());
    SID_NAME_USE use{};
    if (LookupAccountNameA(nullptr, account.c_str(), result.sid.data(), &sidSize, domain.data(),
                           &domainSize, &use)) {
      if (!IsValidSid(result.sid.data())) return std::nullopt;
      result.sid.resize(GetLengthSid(result.sid.data()));
      result.domain.assign(domain.c_str());
      return result;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    const bool grows = sidSize > result.sid.size() || domainSize > domain.size();
    if (!grows) return std::nullopt;
    sidBytes = std::max<DWORD>(sidSize, static_cast<DWORD>(result.sid.size()));
    domainChars = std::max<DWORD>(domainSize, static_cast<DWORD>(domain.size()));
  }
  return std::nullopt;
}

bool GrantServiceRights(const std::string& account) {
  try {
    const OptionalEntryPoints& entries = OptionalEntries();
    if (!entries.LsaOpenPolicy || !entries.LsaAddAccountRights) return false;
    LSA_UNICODE_STRING systemName{0, 256, nullptr};
    LSA_OBJECT_ATTRIBUTES attributes{};
    LsaPolicy policy;
    if (entries.LsaOpenPolicy(&systemName, &attributes, kPolicyAllAccess, policy.put()) != 0) {
      return false;
    }
    const std::optional<AccountLookup> found = LookupLocalAccount(account);
    if (!found) return false;
    ServiceRights rights;
    return entries.LsaAddAccountRights(policy.get(), const_cast<BYTE*>(found->sid.data()),
                                       rights.data(), rights.count()) == 0;
  } catch (...) {
    return false;
  }
}

bool CreateServiceAccount(const std::string& account, const std::string& password) {
  const OptionalEntryPoints& entries = OptionalEntries();
  if (!entries.NetUserAdd || !entries.NetLocalGroupAddMembers) return false;
  const DWORD added = AddAccount(entries, account, password);
  if (added == NERR_UserExists) SetAccountPassword(entries, account, password);
  if (added != NERR_Success) return false;
  if (!JoinAdministrators(entries, account)) return false;
  return GrantServiceRights(account);
}

}  // namespace quill
