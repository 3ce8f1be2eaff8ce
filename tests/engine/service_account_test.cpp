// The dedicated service account against Wine's account and policy functions. Wine keeps
// accounts made by NetUserAdd in the memory of the calling process only, so they are read
// back in this process; its security identifier lookup does not know them, and its group
// and rights functions accept every request.
#include "engine/service_account.hpp"

#include <gtest/gtest.h>
#include <lm.h>

#include <cstring>
#include <set>

#include "engine/account_calls.hpp"
#include "engine/service_password.hpp"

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

TEST(ServiceAccount, NamesTheAccount) {
  EXPECT_STREQ(kServiceAccountName, "Corvix");
  EXPECT_STREQ(kServiceAccountComment, "Corvix Backup Service Account");
}

TEST(ServicePassword, EachPasswordIsFreshAndMeetsTheComplexityRules) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const SecretText password = MakeServicePassword();
    ASSERT_EQ(password.get().size(), kServicePasswordLength);
    EXPECT_TRUE(MeetsComplexityRules(password.get()));
    EXPECT_EQ(password.get().find_first_of(" \t\"\\\'"), std::string::npos)
        << "no blank, quote or backslash to trip a command line";
    seen.insert(password.get());
  }
  EXPECT_EQ(seen.size(), 200u);
  // The default build fixes no password.
  const SecretText a = ServiceAccountPassword();
  const SecretText b = ServiceAccountPassword();
  EXPECT_EQ(a.get().size(), kServicePasswordLength);
  EXPECT_NE(a.get(), b.get());
}

TEST(ServicePassword, ComplexityRulesNeedAllFourKinds) {
  EXPECT_TRUE(MeetsComplexityRules("aB3!"));
  for (const char* weak : {"", "abcdefgh", "ABCdef123", "abc!@#123", "ABC!@#123", "ABCdef!@#"}) {
    EXPECT_FALSE(MeetsComplexityRules(weak)) << weak;
  }
}

TEST(ServicePassword, AMovedSecretLeavesNothingBehind) {
  SecretText first(std::string(40, 'k'));
  SecretText second(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.get(), std::string(40, 'k'));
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
  const test::EntriesCleared restore;
  OptionalEntries().LsaOpenPolicy = nullptr;
  OptionalEntries().NetUserAdd = nullptr;
  EXPECT_FALSE(GrantServiceRights(CurrentUser()));
  EXPECT_FALSE(CreateServiceAccount("QuillProbeAccount", "unused"));
}

TEST(ServiceAccount, CreatesTheAccountWithItsPassword) {
  ASSERT_NE(OptionalEntries().NetUserAdd, nullptr);
  const AccountGuard remove(kServiceAccountName);
  const SecretText secret = MakeServicePassword();
  ASSERT_FALSE(secret.empty());
  const bool created = CreateServiceAccount(kServiceAccountName, secret.get());
  // The rights need the account's security identifier: the result follows the lookup.
  // Under Wine the lookup does not know accounts made by NetUserAdd, so this is false there.
  EXPECT_EQ(created, LookupLocalAccount(kServiceAccountName).has_value());

  // Wine keeps only the name and the password of the record (its NetUserGetInfo reports
  // fixed values for the rest), so those two are what can be read back here.
  const std::wstring name = FromAnsi(kServiceAccountName);
  BYTE* buffer = nullptr;
  ASSERT_EQ(NetUserGetInfo(nullptr, name.c_str(), 0, &buffer), static_cast<DWORD>(NERR_Success));
  NetApiBufferFree(buffer);

  // The password was handed over: changing it from the generated value succeeds.
  // (Compared by the system, never printed.)
  const std::wstring password = FromAnsi(secret.get());
  EXPECT_EQ(NetUserChangePassword(nullptr, name.c_str(), password.c_str(), password.c_str()),
            static_cast<DWORD>(NERR_Success));
  EXPECT_NE(NetUserChangePassword(nullptr, name.c_str(), L"not the password", password.c_str()),
            static_cast<DWORD>(NERR_Success));
}

TEST(ServiceAccount, AnExistingAccountTakesTheNewPasswordAndNothingElse) {
  const test::EntriesCleared restore;
  test::AccountCalls::Install(NERR_UserExists);
  EXPECT_FALSE(CreateServiceAccount(kServiceAccountName, "Fresh-Pass1"));
  ASSERT_EQ(test::AccountCalls::added.size(), 1u);
  EXPECT_EQ(test::AccountCalls::set_levels, std::vector<DWORD>{1003});
  EXPECT_EQ(test::AccountCalls::passwords_set, std::vector<std::wstring>{L"Corvix|Fresh-Pass1"});
  EXPECT_TRUE(test::AccountCalls::joined.empty()) << "group and rights stay untouched";

  // A new account is not touched afterwards; any other refusal changes no password.
  test::AccountCalls::Install(NERR_Success);
  CreateServiceAccount(kServiceAccountName, "Fresh-Pass2");
  EXPECT_EQ(test::AccountCalls::added, std::vector<std::wstring>{L"Corvix|Fresh-Pass2"});
  EXPECT_TRUE(test::AccountCalls::set_levels.empty());
  EXPECT_EQ(test::AccountCalls::joined, std::vector<std::wstring>{L"Administrators"});
  test::AccountCalls::Install(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreateServiceAccount(kServiceAccountName, "Fresh-Pass3"));
  EXPECT_TRUE(test::AccountCalls::set_levels.empty());
  EXPECT_TRUE(test::AccountCalls::joined.empty());
}

// Wine creates the service whether or not the account exists; Windows refuses an account
// it does not know (ERROR_INVALID_SERVICE_ACCOUNT).
TEST(ServiceAccount, TheServiceIsCreatedForTheAccountWithItsPassword) {
  const probe::ScratchFolder scratch(L"quill probe account");
  const std::wstring program = scratch.CopyProbe(L"probe_service.exe", L"probe service.exe");
  ASSERT_TRUE(probe::Exists(program));
  const std::string service = "QuillProbeAccount" + std::to_string(GetCurrentProcessId());
  const std::string account = std::string(".\\") + kServiceAccountName;

  const SecretText secret = MakeServicePassword();
  ASSERT_TRUE(CreateAutoStartService(service, program, account, FromAnsi(secret.get())));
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
