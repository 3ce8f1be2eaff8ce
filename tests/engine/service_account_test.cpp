// The dedicated service account against Wine's account and policy functions. Wine keeps
// accounts made by NetUserAdd in the memory of the calling process only, so they are read
// back in this process; its security identifier lookup does not know them, and its group
// and rights functions accept every request.
#include "engine/service_account.hpp"

#include <gtest/gtest.h>
#include <lm.h>

#include <cstring>

#include "system/entry_points.hpp"
#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"
#include "system/platform.hpp"
#include "system/services.hpp"

namespace quill {
namespace {

std::string CurrentUser() {
  char name[256];
  DWORD size = sizeof name;
  return GetUserNameA(name, &size) ? std::string(name) : std::string();
}

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

// Removes the account again when the test ends.
class AccountGuard {
 public:
  explicit AccountGuard(std::string name) : name_(std::move(name)) {}
  ~AccountGuard() {
    if (OptionalEntries().NetUserDel) OptionalEntries().NetUserDel(nullptr, FromAnsi(name_).c_str());
  }

 private:
  std::string name_;
};

// Clears table entries for one test and puts them back afterwards.
class EntriesCleared {
 public:
  EntriesCleared() : saved_(OptionalEntries()) {}
  ~EntriesCleared() { OptionalEntries() = saved_; }

 private:
  OptionalEntryPoints saved_;
};

TEST(ServiceAccount, NamesTheAccountAndTakesItsPasswordFromTheBuild) {
  EXPECT_STREQ(kServiceAccountName, "Corvix");
  EXPECT_STREQ(kServiceAccountComment, "Corvix Backup Service Account");
  EXPECT_GT(std::strlen(kServiceAccountPassword), 0u) << "the build setting is empty";
}

TEST(ServiceAccount, LookupGrowsItsBuffersToWhatTheSystemReports) {
  const std::vector<BYTE> administrators = WellKnownSid(WinBuiltinAdministratorsSid);
  ASSERT_FALSE(administrators.empty());
  for (const std::string& account : {std::string("Administrators"), CurrentUser()}) {
    SCOPED_TRACE(account);
    const std::optional<AccountLookup> usual = LookupLocalAccount(account);
    const std::optional<AccountLookup> grown = LookupLocalAccount(account, 1, 1);
    ASSERT_TRUE(usual.has_value());
    ASSERT_TRUE(grown.has_value());
    EXPECT_EQ(grown->sid, usual->sid);
    EXPECT_EQ(grown->domain, usual->domain);
    EXPECT_TRUE(IsValidSid(const_cast<BYTE*>(grown->sid.data())));
    if (account == "Administrators") {
      EXPECT_EQ(grown->sid, administrators);
      EXPECT_EQ(grown->domain, "BUILTIN");
    }
  }
  EXPECT_EQ(LookupLocalAccount("QuillNoSuchAccount"), std::nullopt);
  EXPECT_EQ(LookupLocalAccount("QuillNoSuchAccount", 1, 1), std::nullopt);
}

TEST(ServiceAccount, RightsGoOnlyToAnAccountTheLookupKnows) {
  EXPECT_TRUE(GrantServiceRights(CurrentUser()));
  EXPECT_FALSE(GrantServiceRights("QuillNoSuchAccount"));
}

TEST(ServiceAccount, WithoutTheOptionalEntriesNothingIsCalled) {
  const EntriesCleared restore;
  OptionalEntries().LsaOpenPolicy = nullptr;
  OptionalEntries().NetUserAdd = nullptr;
  EXPECT_FALSE(GrantServiceRights(CurrentUser()));
  EXPECT_FALSE(CreateServiceAccount("QuillProbeAccount", "unused"));
}

TEST(ServiceAccount, CreatesTheAccountWithItsPassword) {
  ASSERT_NE(OptionalEntries().NetUserAdd, nullptr);
  const AccountGuard remove(kServiceAccountName);
  const bool created = CreateServiceAccount(kServiceAccountName, kServiceAccountPassword);
  // The rights need the account's security identifier: the result follows the lookup.
  // Under Wine the lookup does not know accounts made by NetUserAdd, so this is false there.
  EXPECT_EQ(created, LookupLocalAccount(kServiceAccountName).has_value());

  // Wine keeps only the name and the password of the record (its NetUserGetInfo reports
  // fixed values for the rest), so those two are what can be read back here.
  const std::wstring name = FromAnsi(kServiceAccountName);
  BYTE* buffer = nullptr;
  ASSERT_EQ(NetUserGetInfo(nullptr, name.c_str(), 0, &buffer), static_cast<DWORD>(NERR_Success));
  NetApiBufferFree(buffer);

  // The password was handed over: changing it from the build setting's value succeeds.
  // (Compared by the system, never printed.)
  const std::wstring password = FromAnsi(kServiceAccountPassword);
  EXPECT_EQ(NetUserChangePassword(nullptr, name.c_str(), password.c_str(), password.c_str()),
            static_cast<DWORD>(NERR_Success));
  EXPECT_NE(NetUserChangePassword(nullptr, name.c_str(), L"not the password", password.c_str()),
            static_cast<DWORD>(NERR_Success));
}

// Wine creates the service whether or not the account exists; Windows refuses an account
// it does not know (ERROR_INVALID_SERVICE_ACCOUNT).
TEST(ServiceAccount, TheServiceIsCreatedForTheAccountWithItsPassword) {
  const probe::ScratchFolder scratch(L"quill probe account");
  const std::wstring program = scratch.CopyProbe(L"probe_service.exe", L"probe service.exe");
  ASSERT_TRUE(probe::Exists(program));
  const std::string service = "QuillProbeAccount" + std::to_string(GetCurrentProcessId());
  const std::string account = std::string(".\\") + kServiceAccountName;

  ASSERT_TRUE(CreateAutoStartService(service, program, account, FromAnsi(kServiceAccountPassword)));
  struct Removal {
    std::string name;
    ~Removal() { DeleteServiceByName(name); }
  } const removal{service};
  {
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    const ServiceHandle handle(OpenServiceA(manager.get(), service.c_str(), SERVICE_QUERY_CONFIG));
    ASSERT_TRUE(handle);
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(handle.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                    static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_STREQ(reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data())->lpServiceStartName, L".\\Corvix");
  }
}

}  // namespace
}  // namespace quill
