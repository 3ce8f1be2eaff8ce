// The dedicated local account under which one service of the product runs: created,
// made a member of the local Administrators group and granted the rights a service
// account needs. Its password comes from ServiceAccountPassword (service_password.hpp)
// and is never printed, logged or shown.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "product/product_family.hpp"

namespace quill {

inline constexpr char kServiceAccountComment[] = "Corvix Backup Service Account";

// Adds the local account (password never expires), puts it in "Administrators" and grants
// it its rights. False at the first step that fails; nothing is undone. An account that
// already exists is given this password (so that the service created with it can log on)
// and the result is false: its group and rights are left as they are.
bool CreateServiceAccount(const std::string& account, const std::string& password);

// Grants "SeTcbPrivilege", "SeServiceLogonRight" and "SeDenyInteractiveLogonRight" in one
// call; false when the policy cannot be opened, the account is unknown or the grant is
// refused.
bool GrantServiceRights(const std::string& account);

struct AccountLookup {
  std::vector<BYTE> sid;
  std::string domain;
};
// The account's security identifier on the local system. The buffers start at the given
// sizes and grow to what the lookup reports it needs.
std::optional<AccountLookup> LookupLocalAccount(const std::string& account, DWORD sidBytes = 128,
                                                DWORD domainChars = 16);

}  // namespace quill
