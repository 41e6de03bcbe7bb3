/*
 * Maps each service operation to a method, a path and its parameters, and leaves the sending to
 * Client. Reads build a query string and go through QueryData. Writes go through Client::Do with a
 * cap on the answer size, then reduce the answer either to its data part or to the whole object.
 * CreateTaskSet is the exception: it returns the Answer unreduced. No state is kept between calls.
 */
#include "api/endpoints.hpp"

#include "platform/platform.hpp"

namespace vmer::api {
namespace {

// Writes and the upload address: the answer is one small object.
constexpr CallOptions kSmallAnswer{.maxAnswerBytes = kMaxObjectAnswerBytes};

// Passes a failure on unchanged and turns an empty answer body into a JSON null, so a caller that
// needs a member must check for null first.
core::Result<core::Json> ObjectOf(Answer answer) {
  if (!answer.document.ok()) return std::move(answer.document).error();
  return answer.document->value_or(core::Json());
}

// For writes whose answer must be an object. The body is a reference here, so unlike in WriteData
// it cannot be left out.
core::Result<core::Json> AnswerObject(const Client& c, std::string_view method,
                                      const std::string& endpoint, const core::Json& body) {
  return ObjectOf(c.Do(method, endpoint, &body, Expect::Object, kSmallAnswer));
}

// For writes whose answer may be any JSON value, which DataOrSelf then reduces. body may be null:
// DeleteAccountGroup has none to send.
Data WriteData(const Client& c, std::string_view method, const std::string& endpoint,
               const core::Json* body) {
  Answer answer = c.Do(method, endpoint, body, Expect::Any, kSmallAnswer);
  // This check must come before the dereference below, as a failed result holds no document.
  if (!answer.document.ok()) return std::move(answer.document).error();
  return DataOrSelf(std::move(*answer.document));
}

}  // namespace

// Only the account id is escaped. The resource is appended as it stands, so that "music/category"
// keeps its slash: id "a1" gives "/platform-accounts/a1/music/category". Pass fixed text as the
// resource, not user input. An empty resource leaves no trailing slash.
std::string AccountPath(const std::string& accountID, const std::string& resource) {
  std::string path = "/platform-accounts/" + PathEscape(accountID);
  if (!resource.empty()) path += "/" + resource;
  return path;
}

std::string TaskSetTasksPath(const std::string& taskSetID) {
  return "/v2/taskSets/" + PathEscape(taskSetID) + "/tasks";
}

// Trimming has to come before escaping, since an escaped blank would no longer be recognised as
// one and would become part of the id. The other path builders here do not trim.
std::string GroupPath(const std::string& groupID) {
  return "/groups/" + PathEscape(core::TrimSpace(groupID));
}

std::string UploadURLPath(const std::string& bucket) {
  return "/storages/" + PathEscape(bucket) + "/upload-url";
}

Data Categories(const Client& c, const std::string& accountID, const std::string& publishType) {
  return c.QueryData(Query(AccountPath(accountID, "categories"), {{"publishType", publishType}}));
}

Data Locations(const Client& c, const std::string& accountID, const LocationsOptions& o) {
  return c.QueryData(
      Query(AccountPath(accountID, "location"),
            {{"locationType", o.locationType}, {"keyWord", o.keyWord}, {"nextPage", o.nextPage}}));
}

// A category id and a category name are both sent when both are set; nothing here chooses between
// them.
Data Music(const Client& c, const std::string& accountID, const MusicOptions& o) {
  return c.QueryData(Query(AccountPath(accountID, "music"), {{"keyWord", o.keyWord},
                                                             {"categoryId", o.categoryID},
                                                             {"categoryName", o.categoryName},
                                                             {"nextPage", o.nextPage}}));
}

Data MusicCategories(const Client& c, const std::string& accountID) {
  return c.QueryData(AccountPath(accountID, "music/category"));
}

Data Goods(const Client& c, const std::string& accountID, const GoodsOptions& o) {
  return c.QueryData(
      Query(AccountPath(accountID, "goods"), {{"keyWord", o.keyWord}, {"nextPage", o.nextPage}}));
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

// The group chats of one platform account, not the account groups under "/groups" that
// AccountGroups lists.
Data Groups(const Client& c, const std::string& accountID) {
  return c.QueryData(AccountPath(accountID, "group-chats"));
}

Data Activities(const Client& c, const std::string& accountID, const ActivitiesOptions& o) {
  return c.QueryData(Query(
      AccountPath(accountID, "activities"),
      {{"publishType", o.publishType}, {"categoryId", o.categoryID}, {"keyWord", o.keyWord}}));
}

Data Challenges(const Client& c, const std::string& accountID, const ChallengesOptions& o) {
  return c.QueryData(
      Query(AccountPath(accountID, "challenges"),
            {{"publishType", o.publishType}, {"keyWord", o.keyWord}, {"nextPage", o.nextPage}}));
}

// Built with Values rather than Query because the numbers need the positive check and "statuses"
// can have several values. A page or size of 0, the default in MembersOptions, is left out.
Data Members(const Client& c, const MembersOptions& options) {
  Values values;
  SetIfPositive(values, "page", options.page);
  SetIfPositive(values, "size", options.size);
  SetIfNotEmpty(values, "keyWords", options.keyWords);
  SetIfNotEmpty(values, "role", options.role);
  // Values holds a list for each key, so several statuses can share one name; empty entries are
  // skipped.
  for (const auto& status : options.statuses) SetIfNotEmpty(values, "statuses", status);
  return c.QueryData(QueryValues("/members", values));
}

// The limit is a string passed on without a check, and the platform is converted before Query sees
// it, so it is the converted name that counts as empty or not.
Data Records(const Client& c, const RecordsOptions& o) {
  return c.QueryData(Query(
      "/v2/taskSets",
      {{"size", o.limit}, {"platform", platform::ChineseName(o.platform)}, {"status", o.status}}));
}

// The id is escaped but not trimmed, so blanks around it reach the service.
Data Details(const Client& c, const std::string& taskSetID) {
  return c.QueryData(TaskSetTasksPath(taskSetID));
}

Data AccountOverviews(const Client& c, const AccountOverviewOptions& options) {
  Values values;
  // Pushed directly to bypass the empty check, which keeps the key in the query even without a
  // platform name. Using SetIfNotEmpty here would drop it.
  values["platform"].push_back(platform::ChineseName(options.platform));
  SetIfNotEmpty(values, "name", options.name);
  SetIfNotEmpty(values, "group", options.group);
  SetIfNotEmpty(values, "loginStatus", options.loginStatus);
  SetIfPositive(values, "page", options.page);
  SetIfPositive(values, "size", options.size);
  for (const auto& id : options.memberIDs) SetIfNotEmpty(values, "memberIds", id);
  return c.QueryData(QueryValues("/platform-accounts/overviews-v2", values));
}

// Here the platform does go through the empty check, so unlike in AccountOverviews the key is
// missing when the converted name is empty. The start and end times are passed on as given,
// without checking their format or order.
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

// The default is filled in before Query, which would otherwise drop an empty size: "" sends
// size=9999, while "20" sends size=20.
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

// Takes the same trimmed path as UpdateAccountGroup, so both address the same group for the same
// input.
Data DeleteAccountGroup(const Client& c, const std::string& groupID) {
  return WriteData(c, "DELETE", GroupPath(groupID), nullptr);
}

// Without a resource the path ends at the account id, so the PATCH goes to the account itself.
Data UpdateAccount(const Client& c, const std::string& accountID, const core::Json& body) {
  return WriteData(c, "PATCH", AccountPath(accountID), &body);
}

// The body is sent as given; DraftBody is what adds the draft mark, so a caller that skips it must
// set "isDraft" itself.
core::Result<core::Json> SaveDraft(const Client& c, const core::Json& body) {
  return AnswerObject(c, "PUT", "/taskSets/drafts", body);
}

core::Result<core::Json> Material(const Client& c, const core::Json& body) {
  return AnswerObject(c, "POST", "/material", body);
}

// Returns the Answer unreduced, since ObjectOf would keep only the document and lose what a caller
// needs to decide whether trying again could create a second task set.
Answer CreateTaskSet(const Client& c, const core::Json& body) {
  // libcurl may resend a request by itself when a reused connection turns out to be dead; a new
  // connection rules that out. The options are written out because kSmallAnswer does not ask for
  // one, though the size cap is the same.
  return c.Do("POST", "/taskSets/v2", &body, Expect::Object,
              CallOptions{.freshConnection = true, .maxAnswerBytes = kMaxObjectAnswerBytes});
}

// Only asks for the address; no file data is sent here. The bucket goes into the path and the rest
// into the query, so a size of 0 is left out, even for a file that really is empty.
core::Result<core::Json> UploadURL(const Client& c, const UploadURLRequest& request) {
  Values values;
  SetIfNotEmpty(values, "fileKey", request.fileKey);
  SetIfNotEmpty(values, "contentType", request.contentType);
  SetIfPositive(values, "size", request.size);
  return ObjectOf(c.Do("GET", QueryValues(UploadURLPath(request.bucket), values), nullptr,
                       Expect::Object, kSmallAnswer));
}

}  // namespace vmer::api
