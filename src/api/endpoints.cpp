#include "api/endpoints.hpp"

#include "platform/platform.hpp"

namespace vmer::api {
namespace {

core::Result<core::Json> AnswerObject(const Client& c, std::string_view method,
                                      const std::string& endpoint, const core::Json& body,
                                      const CallOptions& options = {}) {
  std::optional<core::Json> answer;
  if (auto err = c.Do(method, endpoint, &body, &answer, Expect::Object, options)) {
    return std::move(*err);
  }
  return answer.value_or(core::Json());
}

Data WriteData(const Client& c, std::string_view method, const std::string& endpoint,
               const core::Json* body) {
  std::optional<core::Json> answer;
  if (auto err = c.Do(method, endpoint, body, &answer)) return std::move(*err);
  return DataOrSelf(std::move(answer));
}

}  // namespace

std::string AccountPath(const std::string& accountID, const std::string& resource) {
  std::string path = "/platform-accounts/" + PathEscape(accountID);
  if (!resource.empty()) path += "/" + resource;
  return path;
}

std::string TaskSetTasksPath(const std::string& taskSetID) {
  return "/v2/taskSets/" + PathEscape(taskSetID) + "/tasks";
}

std::string GroupPath(const std::string& groupID) {
  return "/groups/" + PathEscape(core::TrimSpace(groupID));
}

std::string UploadURLPath(const std::string& bucket) {
  return "/storages/" + PathEscape(bucket) + "/upload-url";
}

Data Categories(const Client& c, const std::string& accountID, const std::string& publishType) {
  return c.QueryData(Query(AccountPath(accountID, "categories"), {{"publishType", publishType}}));
}

Data Locations(const Client& c, const std::string& accountID, const std::string& keyWord,
               const std::string& locationType, const std::string& nextPage) {
  return c.QueryData(Query(AccountPath(accountID, "location"), {{"locationType", locationType},
                                                                {"keyWord", keyWord},
                                                                {"nextPage", nextPage}}));
}

Data Music(const Client& c, const std::string& accountID, const std::string& keyWord,
           const std::string& categoryID, const std::string& categoryName,
           const std::string& nextPage) {
  return c.QueryData(Query(AccountPath(accountID, "music"), {{"keyWord", keyWord},
                                                             {"categoryId", categoryID},
                                                             {"categoryName", categoryName},
                                                             {"nextPage", nextPage}}));
}

Data MusicCategories(const Client& c, const std::string& accountID) {
  return c.QueryData(AccountPath(accountID, "music/category"));
}

Data Goods(const Client& c, const std::string& accountID, const std::string& keyWord,
           const std::string& nextPage) {
  return c.QueryData(
      Query(AccountPath(accountID, "goods"), {{"keyWord", keyWord}, {"nextPage", nextPage}}));
}

Data Collections(const Client& c, const std::string& accountID, const std::string& publishType) {
  return c.QueryData(Query(AccountPath(accountID, "collections"), {{"publishType", publishType}}));
}

Data MiniApps(const Client& c, const std::string& accountID, const std::string& keyWord) {
  return c.QueryData(Query(AccountPath(accountID, "mini-apps"), {{"keyWord", keyWord}}));
}

Data SyncApps(const Client& c, const std::string& accountID) {
  return c.QueryData(AccountPath(accountID, "sync-apps"));
}

Data Games(const Client& c, const std::string& accountID, const std::string& keyWord) {
  return c.QueryData(Query(AccountPath(accountID, "games"), {{"keyWord", keyWord}}));
}

Data HotEvents(const Client& c, const std::string& accountID, const std::string& publishType) {
  return c.QueryData(Query(AccountPath(accountID, "hot-events"), {{"publishType", publishType}}));
}

Data Groups(const Client& c, const std::string& accountID) {
  return c.QueryData(AccountPath(accountID, "group-chats"));
}

Data Activities(const Client& c, const std::string& accountID, const std::string& publishType,
                const std::string& categoryID, const std::string& keyWord) {
  return c.QueryData(Query(AccountPath(accountID, "activities"), {{"publishType", publishType},
                                                                  {"categoryId", categoryID},
                                                                  {"keyWord", keyWord}}));
}

Data Challenges(const Client& c, const std::string& accountID, const std::string& publishType,
                const std::string& keyWord, const std::string& nextPage) {
  return c.QueryData(Query(AccountPath(accountID, "challenges"), {{"publishType", publishType},
                                                                  {"keyWord", keyWord},
                                                                  {"nextPage", nextPage}}));
}

Data Members(const Client& c, const MembersOptions& options) {
  Values values;
  SetIfPositive(values, "page", options.page);
  SetIfPositive(values, "size", options.size);
  SetIfNotEmpty(values, "keyWords", options.keyWords);
  SetIfNotEmpty(values, "role", options.role);
  for (const auto& status : options.statuses) SetIfNotEmpty(values, "statuses", status);
  return c.QueryData(QueryValues("/members", values));
}

Data Records(const Client& c, const std::string& limit, const std::string& platform,
             const std::string& status) {
  return c.QueryData(Query("/v2/taskSets", {{"size", limit},
                                            {"platform", platform::ChineseName(platform)},
                                            {"status", status}}));
}

Data Details(const Client& c, const std::string& taskSetID) {
  return c.QueryData(TaskSetTasksPath(taskSetID));
}

Data AccountOverviews(const Client& c, const AccountOverviewOptions& options) {
  Values values;
  values["platform"].push_back(platform::ChineseName(options.platform));
  SetIfNotEmpty(values, "name", options.name);
  SetIfNotEmpty(values, "group", options.group);
  SetIfNotEmpty(values, "loginStatus", options.loginStatus);
  SetIfPositive(values, "page", options.page);
  SetIfPositive(values, "size", options.size);
  for (const auto& id : options.memberIDs) SetIfNotEmpty(values, "memberIds", id);
  return c.QueryData(QueryValues("/platform-accounts/overviews-v2", values));
}

Data ContentOverviews(const Client& c, const ContentOverviewOptions& options) {
  Values values;
  SetIfNotEmpty(values, "platform", platform::ChineseName(options.platform));
  SetIfNotEmpty(values, "platformAccountId", options.platformAccountID);
  SetIfNotEmpty(values, "publishUserId", options.publishUserID);
  SetIfNotEmpty(values, "type", options.type);
  SetIfNotEmpty(values, "title", options.title);
  SetIfNotEmpty(values, "publishStartTime", options.publishStartTime);
  SetIfNotEmpty(values, "publishEndTime", options.publishEndTime);
  SetIfPositive(values, "page", options.page);
  SetIfPositive(values, "size", options.size);
  return c.QueryData(QueryValues("/contents/overviews", values));
}

Data Proxies(const Client& c, const std::string& size) {
  return c.QueryData(Query("/proxys", {{"size", size.empty() ? kDefaultProxiesSize : size}}));
}

Data ProxyAreas(const Client& c) { return c.QueryData("/daili/areas"); }

Data AccountGroups(const Client& c) { return c.QueryData("/groups"); }

Data CreateAccountGroup(const Client& c, const core::Json& body) {
  return WriteData(c, "POST", "/groups", &body);
}

Data UpdateAccountGroup(const Client& c, const std::string& groupID, const core::Json& body) {
  return WriteData(c, "PATCH", GroupPath(groupID), &body);
}

Data DeleteAccountGroup(const Client& c, const std::string& groupID) {
  return WriteData(c, "DELETE", GroupPath(groupID), nullptr);
}

Data UpdateAccount(const Client& c, const std::string& accountID, const core::Json& body) {
  return WriteData(c, "PATCH", AccountPath(accountID), &body);
}

core::Result<core::Json> SaveDraft(const Client& c, const core::Json& body) {
  return AnswerObject(c, "PUT", "/taskSets/drafts", body);
}

core::Result<core::Json> Material(const Client& c, const core::Json& body) {
  return AnswerObject(c, "POST", "/material", body);
}

core::Result<core::Json> CreateTaskSet(const Client& c, const core::Json& body,
                                       bool* mayHaveBeenSent) {
  return AnswerObject(c, "POST", "/taskSets/v2", body,
                      CallOptions{.freshConnection = true, .mayHaveBeenSent = mayHaveBeenSent});
}

core::Result<core::Json> UploadURL(const Client& c, const std::string& bucket,
                                   const std::string& fileKey, const std::string& contentType,
                                   std::int64_t size) {
  Values values;
  SetIfNotEmpty(values, "fileKey", fileKey);
  SetIfNotEmpty(values, "contentType", contentType);
  SetIfPositive(values, "size", size);
  std::optional<core::Json> answer;
  if (auto err = c.Get(QueryValues(UploadURLPath(bucket), values), &answer, Expect::Object)) {
    return std::move(*err);
  }
  return answer.value_or(core::Json());
}

}  // namespace vmer::api
