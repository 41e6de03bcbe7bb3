/*
 * Turns typed account and account-group settings into JSON bodies and trimmed ids, or into usage
 * errors that carry a hint. The functions share no state and can be called in any order. Blankness
 * is always judged on trimmed text, but group bodies hold the trimmed values while account bodies
 * hold them as typed.
 */
#include "api/account_admin.hpp"

#include "core/text.hpp"

namespace vmer::api {
namespace {

bool Blank(const std::string& text) { return core::TrimSpace(text).empty(); }

}  // namespace

core::Result<core::Json> BuildAccountGroupBody(const std::string& name,
                                               const AccountGroupOptions& options) {
  std::string trimmed = core::TrimSpace(name);
  if (trimmed.empty()) {
    return core::Error::Usage("account group name must not be empty")
        .WithHint("请传入非空分组名称，例如 vmer account-group create 核心账号组 --dry-run。");
  }
  core::Json body = {{"name", trimmed}};
  std::string scope = core::ToLower(core::TrimSpace(options.visibleScope));
  // Without a scope the body holds only the name, and any visibleUsers are dropped without an
  // error, as they also are under "all".
  if (scope.empty()) return body;
  if (scope == kVisibleScopeAll) {
    body["visibleScope"] = kVisibleScopeAll;
    return body;
  }
  if (scope != kVisibleScopeSpecific) {
    // The details echo the scope as typed, so " Team " is reported with its spaces and capital,
    // not as the "team" compared here.
    return core::Error::Usage("account group visible scope must be all or specific",
                              core::Json{{"visibleScope", options.visibleScope}})
        .WithHint("请传入 --visible-scope all 或 --visible-scope specific。");
  }
  core::Json users = core::Json::array();
  // Users " u1 ", "" and "u1" give ["u1", "u1"]: blanks go, duplicates stay.
  for (const auto& user : options.visibleUsers) {
    std::string id = core::TrimSpace(user);
    if (!id.empty()) users.push_back(std::move(id));
  }
  if (users.empty()) {
    return core::Error::Usage(
               "account group visibleUsers must not be empty when visibleScope is specific",
               core::Json{{"visibleScope", kVisibleScopeSpecific}})
        .WithHint("当使用 --visible-scope specific 时，请至少传入一个 --visible-user <userId>。");
  }
  body["visibleScope"] = kVisibleScopeSpecific;
  body["visibleUsers"] = std::move(users);
  return body;
}

core::Result<std::string> AccountGroupID(const std::string& raw, const std::string& hint) {
  std::string id = core::TrimSpace(raw);
  if (id.empty()) return core::Error::Usage("account group id must not be empty").WithHint(hint);
  return id;
}

core::Result<core::Json> UpdateAccountOptions::Body() const {
  core::Json body = core::Json::object();
  // Blank only decides whether the key is set; " p1 " is stored with its spaces.
  if (!Blank(proxyID)) body["proxyId"] = proxyID;
  if (!Blank(kuaidailiArea)) body["kuaidailiArea"] = kuaidailiArea;
  if (!Blank(remark)) body["remark"] = remark;
  core::Json kept = core::Json::array();
  for (const auto& group : groups) {
    if (!Blank(group)) kept.push_back(group);
  }
  if (!kept.empty()) body["groups"] = std::move(kept);
  // Groups holding only blank entries add no key, so {"", " "} with nothing else set fails here.
  if (body.empty()) {
    return core::Error::Usage("update account request must not be empty")
        .WithHint("请至少传入 --proxy-id、--kuaidaili-area、--remark 或 --group。");
  }
  return body;
}

core::Result<std::string> UpdateAccountID(const std::string& raw) {
  std::string id = core::TrimSpace(raw);
  if (id.empty()) {
    return core::Error::Usage("account id must not be empty")
        .WithHint("请传入有效的账号 ID，可通过 vmer accounts list 查看。");
  }
  return id;
}

}  // namespace vmer::api
