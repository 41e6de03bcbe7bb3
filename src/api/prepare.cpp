/*
 * Gathers what is needed to write a payload: it reads the account listing, asks for categories at
 * most once, then fills the remaining fields by joining strings. A failed listing ends the work
 * with that error, while a failed categories query is tolerated. ToJson turns the result into an
 * object whose keys keep the order of insertion.
 */
#include "api/prepare.hpp"

#include "api/accounts.hpp"
#include "api/endpoints.hpp"
#include "platform/publish_type.hpp"

namespace vmer::api {

core::OrderedJson ToJson(const PrepareData& d) {
  core::OrderedJson j = core::OrderedJson::object();
  j["platform"] = d.platform;
  j["type"] = d.type;
  j["categories"] = core::OrderedJson(d.categories);
  j["defaultFormType"] = d.defaultFormType;
  j["workflow"] = d.workflow;
  j["docsIndex"] = d.docsIndex;
  j["platformDoc"] = d.platformDoc;
  j["schema"] = d.schema;
  j["rootSchema"] = d.rootSchema;
  return j;
}

core::Result<PrepareData> Prepare(const Client& client, const std::string& platform,
                                  const std::string& publishType) {
  // Only the first online account is used; the same pages are read.
  auto accounts = AccountsKept(client, platform, kDefaultAccountsPageSize,
                               {[found = false](const core::Json& account) mutable {
                                  // The lambda is mutable and remembers its first hit: once an
                                  // account with status 1 is kept, later ones are refused, so at
                                  // most one account is held.
                                  if (found || AccountStatus(account) != 1) return false;
                                  found = true;
                                  return true;
                                },
                                nullptr});
  if (!accounts) return std::move(accounts).error();

  PrepareData d;
  const platform::PublishType type = platform::ParsePublishType(publishType);
  if (type == platform::PublishType::kVideo || type == platform::PublishType::kArticle) {
    for (const auto& account : *accounts) {
      if (AccountStatus(account) != 1) continue;
      // Both the request and its optional value must be present, else categories stays null. The
      // break follows either way, so no second account is tried.
      auto categories = Categories(client, AccountID(account), publishType);
      if (categories && *categories) d.categories = std::move(**categories);
      break;
    }
  }
  d.platform = platform;
  d.type = publishType;
  d.defaultFormType = "task";
  d.workflow = "workflows/publish-" + publishType + ".md";
  d.docsIndex = "skills/mivora/references/platforms/" + publishType + "/index.md";
  d.platformDoc = "skills/mivora/references/platforms/" + publishType + "/" + platform + ".md";
  d.schema = "schemas/platforms/" + platform + "." + publishType + ".schema.json";
  d.rootSchema = "schemas/publish.schema.json";
  return d;
}

}  // namespace vmer::api
