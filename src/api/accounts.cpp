/*
 * Turns the service's paged account answers into flat lists of JSON objects, then filters and
 * orders them for display. A page request builds its query, unwraps the answer's data, reads the
 * paging keys and moves the accounts out. The full listings share one page walk and differ in the
 * callback that takes each account: one gathers under a byte cap, the other asks the caller's
 * predicate. The identifier reader serves both the walk's detection of repeated pages and the
 * final sort, so a change to its keys affects both.
 */
#include "api/accounts.hpp"

#include "platform/platform.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_set>
#include <variant>

namespace vmer::api {
namespace {

using core::Member;

// A positive whole number from a paging key: a number (its integer part)
// or a text of an optional sign and digits. 0 when it is not one.
std::int64_t PositiveInt(const core::Json& v) {
  std::int64_t n = 0;
  if (v.is_number()) {
    double d = v.get<double>();
    // The bound is 2^63, the first double past int64. IntegerPart would hold such a number to
    // INT64_MAX; here it counts as absent instead.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18) return 0;
    n = IntegerPart(d);
  } else if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    if (s.starts_with('-')) return 0;
    // One sign at most is removed: "+12" gives 12, while "++12" still holds a sign and fails the
    // digit test. from_chars takes no leading "+" itself.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    // Digits alone may still overflow: "9223372036854775808" is one past the int64 maximum, sets
    // res.ec and gives 0.
    auto res = std::from_chars(s.data(), s.data() + s.size(), n);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return 0;
  }
  return n > 0 ? n : 0;
}

// The order of keys is their precedence, but a value that is not positive does not end the search:
// {"page": 0, "current": "3"} gives 3 when both are asked for.
std::int64_t FirstPositive(const core::Json& data, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const core::Json* v = Member(data, key)) {
      if (std::int64_t n = PositiveInt(*v); n > 0) return n;
    }
  }
  return 0;
}

// The accounts are moved out of data, which is left unchanged when it holds
// none in a known shape.
std::optional<AccountList> Normalize(core::Json& data) {
  if (data.is_object()) {
    // Wrapper keys are tried before the object itself is taken as an account, and recursively, so
    // {"data": {"list": [...]}} is reached in two steps. An object with both a name and a usable
    // "list" is therefore a wrapper.
    for (const char* key : {"data", "list", "records", "items", "rows"}) {
      if (core::Json* inner = Member(data, key)) {
        // An empty array is a find too: {"list": []} gives an empty list, not a failure.
        if (auto accounts = Normalize(*inner)) return accounts;
      }
    }
    if (HasAccountIdentity(data)) return AccountList{std::move(data)};
    return std::nullopt;
  }
  if (data.is_array()) {
    AccountList accounts;
    accounts.reserve(data.size());
    for (auto& el : data) {
      // Elements that are not objects are dropped without an error: [1, {"id": 5}] gives one
      // account.
      if (el.is_object()) accounts.push_back(std::move(el));
    }
    return accounts;
  }
  return std::nullopt;
}

// What makes two listed accounts the same one: the identifier, or the
// whole object when it has none.
std::string AccountKey(const core::Json& account) {
  std::string id = AccountID(account);
  return id.empty() ? "object:" + account.dump() : "id:" + id;
}

}  // namespace

std::string AccountID(const core::Json& account) {
  for (const char* key : {"platformAccountId", "id"}) {
    const core::Json* v = Member(account, key);
    // The first non-null value decides, whatever its text. Unlike in AccountName, an empty text
    // does not lead on to the next key.
    if (v != nullptr && !v->is_null()) return core::GenericText(*v);
  }
  return "";
}

std::int64_t AccountStatus(const core::Json& account) {
  for (const char* key : {"status", "loginStatus"}) {
    if (const core::Json* v = Member(account, key)) {
      // {"status": null, "loginStatus": 1} gives 0, because the first key present settles it.
      return v->is_number() ? IntegerPart(v->get<double>()) : 0;
    }
  }
  return 0;
}

std::string AccountName(const core::Json& account) {
  for (const char* key :
       {"platformAccountName", "name", "nickname", "remark", "platformAuthorId"}) {
    if (const core::Json* v = Member(account, key)) {
      std::string text = core::GenericText(*v);
      if (!text.empty()) return text;
    }
  }
  return "未命名";
}

bool HasAccountIdentity(const core::Json& account) {
  for (const char* key :
       {"platformAccountId", "id", "platformAccountName", "name", "nickname", "remark"}) {
    const core::Json* v = Member(account, key);
    // Null and empty values do not count, so an object that merely has these keys is not taken for
    // an account. "platformAuthorId" is no proof of identity here, though AccountName falls back
    // to it.
    if (v != nullptr && !v->is_null() && !core::GenericText(*v).empty()) return true;
  }
  return false;
}

core::Result<AccountList> NormalizeAccounts(std::optional<core::Json> data) {
  if (data) {
    if (auto accounts = Normalize(*data)) return std::move(*accounts);
  }
  // The details can show the full data because a failed Normalize has moved nothing out of it.
  // Absent data is reported as JSON null.
  return core::Error::Remote("unexpected accounts response", data.value_or(core::Json()))
      .WithCategory("remote_response");
}

AccountsPageMeta ReadAccountsPageMeta(const std::optional<core::Json>& data) {
  AccountsPageMeta meta;
  // hasNext stays empty for a bare array, which WalkAccounts reads as the last page.
  if (!data || !data->is_object()) return meta;
  meta.total = FirstPositive(*data, {"totalSize"});
  meta.page = FirstPositive(*data, {"page", "pageNum", "current", "currentPage"});
  meta.size = FirstPositive(*data, {"size", "pageSize", "limit", "perPage"});
  std::int64_t totalPages = FirstPositive(*data, {"totalPage"});
  // An answer without a page number is judged as page 1. If it goes on reporting more, the walk
  // ends at the first page with nothing new.
  std::int64_t current = meta.page > 0 ? meta.page : 1;
  if (totalPages > 0) {
    // A page count takes precedence over the total: page 2 of 3 has a next one, page 3 of 3 has
    // none.
    meta.hasNext = current < totalPages;
  } else if (meta.total > 0 || meta.page > 0 || meta.size > 0) {
    std::int64_t seen = 0;
    // With a total of 120 and size 50, page 2 has covered 100 and more follows; page 3 covers 150
    // and ends it. Without a total the comparison is against 0, so hasNext is false.
    std::int64_t size = meta.size > 0 ? meta.size : kDefaultAccountsPageSize;
    // A product too large to hold is past any total.
    meta.hasNext = !__builtin_mul_overflow(current, size, &seen) && seen < meta.total;
  }
  return meta;
}

core::Result<AccountsPageResult> AccountsPage(const Client& client, const std::string& platform,
                                              std::int64_t page, std::int64_t size) {
  Params params = {
      {"page", std::to_string(page > 0 ? page : 1)},
      {"size", std::to_string(size > 0 ? size : kDefaultAccountsPageSize)},
  };
  if (!platform.empty()) params["platform"] = platform::ChineseName(platform);
  std::optional<core::Json> answer;
  // Expect::Object refuses a top-level array, so Normalize meets arrays only inside the envelope.
  // An empty body passes here and fails in NormalizeAccounts.
  if (auto err = client.Get(Query(kAccountsEndpoint, params), &answer, Expect::Object); !err.ok()) {
    return std::move(err).error();
  }
  std::optional<core::Json> data = DataOrSelf(std::move(answer));
  // Has to run before the next statement, which moves data away together with its paging keys.
  AccountsPageMeta meta = ReadAccountsPageMeta(data);
  auto accounts = NormalizeAccounts(std::move(data));
  if (!accounts.ok()) return std::move(accounts).error();
  return AccountsPageResult{std::move(*accounts), meta};
}

namespace {

// Walks the pages, handing every account of a page that brings one not
// seen before to take; an error from take ends the walk with it.
core::Result<std::monostate> WalkAccounts(
    const Client& client, const std::string& platform, std::int64_t size,
    const std::function<core::Status(core::Json& account)>& take,
    const std::function<bool()>& done) {
  if (size <= 0) size = kDefaultAccountsPageSize;
  // The identity of every account seen, as a 64-bit digest: a long listing
  // costs a few words per account, not a copy of its key.
  std::unordered_set<std::uint64_t> seen;
  // Reaching the page limit is no error: the walk succeeds with what was taken so far.
  for (std::int64_t page = 1; page <= kMaxAccountPages; ++page) {
    auto result = AccountsPage(client, platform, page, size);
    if (!result.ok()) return std::move(result).error();
    bool anyNew = false;
    // Keys are computed for the whole page before take sees it, since take may move accounts away.
    // A page with one new account is handed over whole: identifiers 2, 3 and then 3, 4 deliver 3
    // twice.
    for (const auto& account : result->accounts) {
      if (seen.insert(std::hash<std::string>{}(AccountKey(account))).second) anyNew = true;
    }
    // A page of nothing new means the service is repeating itself (or has
    // run out) whatever its paging keys say.
    if (!anyNew) break;
    for (auto& account : result->accounts) {
      if (auto err = take(account); !err.ok()) return std::move(err).error();
    }
    // Asked between pages only, so a caller may receive more accounts than it needed. An empty
    // function skips the question.
    if (done && done()) break;
    if (!result->meta.hasNext.value_or(false)) break;
  }
  return std::monostate{};
}

}  // namespace

core::Result<AccountList> AccountsAll(const Client& client, const std::string& platform,
                                      std::int64_t size) {
  AccountList all;
  const std::uint64_t cap = client.MaxAnswerBytes();
  std::uint64_t bytes = 0;
  auto walked = WalkAccounts(
      client, platform, size,
      [&](core::Json& account) -> core::Status {
        if (cap > 0) {
          auto text = core::WriteJSON(account, {.indent = 0});
          // Each account counts as its JSON text plus one byte for a separator, summed over all
          // pages. With a cap of 10, two accounts of 5 bytes count 6 and then 12, and the second
          // fails. An account that cannot be written counts as nothing.
          bytes += text.ok() ? text->size() + 1 : 0;
          if (bytes > cap) return AnswerTooLargeError(cap);
        }
        all.push_back(std::move(account));
        return std::nullopt;
      },
      nullptr);
  if (!walked.ok()) return std::move(walked).error();
  return all;
}

core::Result<AccountList> AccountsKept(const Client& client, const std::string& platform,
                                       std::int64_t size, const AccountKeep& keep) {
  AccountList kept;
  auto walked = WalkAccounts(
      client, platform, size,
      [&](core::Json& account) -> core::Status {
        // A refused account stays in its page and is freed with it. No byte cap applies to this
        // listing, unlike AccountsAll.
        if (!keep.keep || keep.keep(account)) kept.push_back(std::move(account));
        return std::nullopt;
      },
      keep.done);
  if (!walked.ok()) return std::move(walked).error();
  return kept;
}

core::Result<AccountList> Accounts(const Client& client, const std::string& platform) {
  return AccountsAll(client, platform, kDefaultAccountsPageSize);
}

AccountList FilterAccounts(AccountList accounts, const std::string& name, std::int64_t status) {
  // Holds the sort keys beside the account, so they are computed once and not in each comparison.
  struct Entry {
    core::Json account;
    bool online;
    std::string name;
    std::string id;
  };
  std::vector<Entry> kept;
  for (auto& account : accounts) {
    std::string accountName = AccountName(account);
    std::int64_t accountStatus = AccountStatus(account);
    // The match is case-sensitive and also sees the fallback name; lower case is used only for
    // ordering.
    if (!name.empty() && accountName.find(name) == std::string::npos) continue;
    if (status >= 0 && accountStatus != status) continue;
    // Must be read before the account is moved into its entry.
    std::string id = AccountID(account);
    kept.push_back(
        {std::move(account), accountStatus == 1, core::ToLower(accountName), core::ToLower(id)});
  }
  // Online accounts first, then by name and identifier. Accounts that are
  // not online form one group whatever their status value, so the order is
  // a strict one.
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
    if (a.online != b.online) return a.online;
    if (a.name != b.name) return a.name < b.name;
    // Identifiers compare as text, so "10" comes before "9". Full ties keep the order of the
    // listing.
    return a.id < b.id;
  });
  AccountList out;
  out.reserve(kept.size());
  for (auto& e : kept) out.push_back(std::move(e.account));
  return out;
}

core::Result<AccountList> ListWithOptions(const Client& client, const std::string& platform,
                                          const ListOptions& options) {
  AccountList accounts;
  if (options.all) {
    auto all = AccountsAll(client, platform, options.size);
    if (!all.ok()) return all;
    accounts = std::move(*all);
  } else {
    auto page = AccountsPage(client, platform, options.page, options.size);
    if (!page.ok()) return std::move(page).error();
    accounts = std::move(page->accounts);
  }
  // Without options.all the filter sees just the requested page; matches on other pages are not
  // looked for.
  return FilterAccounts(std::move(accounts), options.name, options.status);
}

}  // namespace vmer::api
