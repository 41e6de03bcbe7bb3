// The user's platform accounts: the keys of an account object that are
// read, the answer shapes and paging metadata of the account list, fetching
// one or all pages, and filtering and ordering for display.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vmer::api {

inline constexpr const char* kAccountsEndpoint = "/v2/platform/accounts";
inline constexpr int kDefaultAccountsPageSize = 50;
// Upper bound on the pages one full listing requests.
inline constexpr int kMaxAccountPages = 1000;

using AccountList = std::vector<core::Json>;

// Identifier: "platformAccountId", else "id" (first present, non-null), as text.
std::string AccountID(const core::Json& account);
// Status: "status", else "loginStatus" (first present even when null); the
// integer part of a number, 0 for anything else. 1 means online.
std::int64_t AccountStatus(const core::Json& account);
// Display name: first non-empty of the name keys, else "未命名".
std::string AccountName(const core::Json& account);
// True when the object carries an identifier or a name.
bool HasAccountIdentity(const core::Json& account);

// The accounts in a list answer's data, in any of the shapes the service
// uses; fails with "unexpected accounts response" otherwise.
core::Result<AccountList> NormalizeAccounts(std::optional<core::Json> data);

struct AccountsPageMeta {
  std::int64_t total = 0;
  std::int64_t page = 0;
  std::int64_t size = 0;
  std::optional<bool> hasNext;  // empty when the answer does not say
};
AccountsPageMeta ReadAccountsPageMeta(const std::optional<core::Json>& data);

struct AccountsPageResult {
  AccountList accounts;
  AccountsPageMeta meta;
};

// One page (page and size fall back to 1 and 50 when not positive).
core::Result<AccountsPageResult> AccountsPage(const Client& client, const std::string& platform,
                                              std::int64_t page, std::int64_t size);
// Every page while the paging metadata reports more. Stops as well at a page
// that brings no account not seen before, and after kMaxAccountPages pages.
// The listing gathered is held to the client's answer size cap as one
// answer is: past it the listing fails as too large.
core::Result<AccountList> AccountsAll(const Client& client, const std::string& platform,
                                      std::int64_t size);
// Which accounts of the listing a caller keeps; it may also end the walk.
struct AccountKeep {
  // Keeps an account when true; empty keeps every one.
  std::function<bool(const core::Json& account)> keep;
  // Asked after each page; true ends the walk early.
  std::function<bool()> done;
};
// The same pages AccountsAll requests, keeping only the accounts keep
// accepts, so memory follows what the caller needs rather than the size of
// the whole listing.
core::Result<AccountList> AccountsKept(const Client& client, const std::string& platform,
                                       std::int64_t size, const AccountKeep& keep);
// All accounts on a platform, 50 per page.
core::Result<AccountList> Accounts(const Client& client, const std::string& platform);

struct ListOptions {
  std::string name;          // kept when the account name contains it; empty keeps all
  std::int64_t status = -1;  // kept when equal; negative keeps all
  std::int64_t page = 1;
  std::int64_t size = kDefaultAccountsPageSize;
  bool all = false;
};

// Keeps accounts whose name contains name (when not empty) and whose status
// equals status (when not negative); online accounts first, then by name
// and identifier, case-insensitively.
AccountList FilterAccounts(AccountList accounts, const std::string& name, std::int64_t status);

// One page or all pages, then FilterAccounts.
core::Result<AccountList> ListWithOptions(const Client& client, const std::string& platform,
                                          const ListOptions& options);

}  // namespace vmer::api
