// Request bodies of the account administration writes: account groups
// (name and visibility) and per-account settings (proxy, remark, groups).
// Each builder checks its inputs and fails before anything is sent.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <string>
#include <vector>

namespace vmer::api {

inline constexpr const char* kVisibleScopeAll = "all";
inline constexpr const char* kVisibleScopeSpecific = "specific";

// Visibility settings shared by group create and update.
struct AccountGroupOptions {
  std::string visibleScope;               // as typed; "" leaves it unset
  std::vector<std::string> visibleUsers;  // read only with the "specific" scope
};

// {"name": trimmed name} plus "visibleScope" ("all" or "specific", any
// letter case typed) and, for "specific", the non-blank users trimmed, in
// order. Fails on a blank name, another scope, or "specific" without users.
core::Result<core::Json> BuildAccountGroupBody(const std::string& name,
                                               const AccountGroupOptions& options);

// The group id trimmed; hint is the command's own example for a blank id.
core::Result<std::string> AccountGroupID(const std::string& raw, const std::string& hint);

// Settings of one platform account. A blank value is never sent, so a
// setting can be changed but not cleared.
struct UpdateAccountOptions {
  std::string proxyID;
  std::string kuaidailiArea;
  std::string remark;
  std::vector<std::string> groups;

  // The keys whose values are not blank, each value as typed; "groups"
  // keeps the non-blank entries in order. Fails when nothing is left.
  core::Result<core::Json> Body() const;
};

// The account id trimmed; a blank id fails, since the write would then be
// addressed to the account collection instead of one account.
core::Result<std::string> UpdateAccountID(const std::string& raw);

}  // namespace vmer::api
