// One operation per service endpoint (besides the account list, in
// accounts.hpp). Identifiers placed in a path are percent-encoded as one
// segment; empty query values are not sent unless noted.
//
// Operations returning std::optional<core::Json> give DataOrSelf of the
// answer, empty when the answer body is empty. Operations returning the
// answer object give it whole (null when the body is empty). Writes and the
// upload address accept answers up to kMaxObjectAnswerBytes.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vmer::api {

using Data = core::Result<std::optional<core::Json>>;

// Filters and paging of the account resource lookups; empty values are not sent.
struct LocationsOptions {
  std::string keyWord;
  std::string locationType;
  std::string nextPage;
};

struct MusicOptions {
  std::string keyWord;
  std::string categoryID;
  std::string categoryName;
  std::string nextPage;
};

struct GoodsOptions {
  std::string keyWord;
  std::string nextPage;
};

struct ActivitiesOptions {
  std::string publishType;
  std::string categoryID;
  std::string keyWord;
};

struct ChallengesOptions {
  std::string publishType;
  std::string keyWord;
  std::string nextPage;
};

struct RecordsOptions {
  std::string limit;     // sent as "size"
  std::string platform;  // any platform name; sent as the Chinese name
  std::string status;
};

// The request for a pre-signed upload address.
struct UploadURLRequest {
  std::string bucket;
  std::string fileKey;
  std::string contentType;
  std::int64_t size = 0;  // sent when positive
};

struct MembersOptions {
  std::int64_t page = 0;
  std::int64_t size = 0;
  std::vector<std::string> statuses;
  std::string keyWords;
  std::string role;
};

struct AccountOverviewOptions {
  std::string platform;
  std::string name;
  std::string group;
  std::string loginStatus;
  std::vector<std::string> memberIDs;
  std::int64_t page = 0;
  std::int64_t size = 0;
};

struct ContentOverviewOptions {
  std::string platform;
  std::string platformAccountID;
  std::string publishUserID;
  std::string type;
  std::string title;
  std::string publishStartTime;
  std::string publishEndTime;
  std::int64_t page = 0;
  std::int64_t size = 0;
};

inline constexpr const char* kDefaultProxiesSize = "9999";

// Resources of one platform account.
Data Categories(const Client& c, const std::string& accountID, const std::string& publishType);
Data Locations(const Client& c, const std::string& accountID, const LocationsOptions& options);
Data Music(const Client& c, const std::string& accountID, const MusicOptions& options);
Data MusicCategories(const Client& c, const std::string& accountID);
Data Goods(const Client& c, const std::string& accountID, const GoodsOptions& options);
Data Collections(const Client& c, const std::string& accountID, const std::string& publishType);
Data MiniApps(const Client& c, const std::string& accountID, const std::string& keyWord);
Data SyncApps(const Client& c, const std::string& accountID);
Data Games(const Client& c, const std::string& accountID, const std::string& keyWord);
Data HotEvents(const Client& c, const std::string& accountID, const std::string& publishType);
Data Groups(const Client& c, const std::string& accountID);
Data Activities(const Client& c, const std::string& accountID, const ActivitiesOptions& options);
Data Challenges(const Client& c, const std::string& accountID, const ChallengesOptions& options);

// Team members, publish records and overviews. Platform values are sent as
// the Chinese platform names the service expects.
Data Members(const Client& c, const MembersOptions& options);
Data Records(const Client& c, const RecordsOptions& options);
Data Details(const Client& c, const std::string& taskSetID);
// "platform" is always sent, even when empty.
Data AccountOverviews(const Client& c, const AccountOverviewOptions& options);
Data ContentOverviews(const Client& c, const ContentOverviewOptions& options);
// An empty size asks for kDefaultProxiesSize.
Data Proxies(const Client& c, const std::string& size);
Data ProxyAreas(const Client& c);

// Account groups (the group id is trimmed) and account settings.
Data AccountGroups(const Client& c);
Data CreateAccountGroup(const Client& c, const core::Json& body);
Data UpdateAccountGroup(const Client& c, const std::string& groupID, const core::Json& body);
Data DeleteAccountGroup(const Client& c, const std::string& groupID);
Data UpdateAccount(const Client& c, const std::string& accountID, const core::Json& body);

// Writes whose callers read the whole answer object.
core::Result<core::Json> SaveDraft(const Client& c, const core::Json& body);
core::Result<core::Json> Material(const Client& c, const core::Json& body);
// The task-set request goes out on a fresh connection, at most once; the
// answer tells whether a failed one may have reached the service.
Answer CreateTaskSet(const Client& c, const core::Json& body);
// The request for a pre-signed upload address.
core::Result<core::Json> UploadURL(const Client& c, const UploadURLRequest& request);

// Endpoint paths with their identifiers encoded.
std::string AccountPath(const std::string& accountID, const std::string& resource = "");
std::string TaskSetTasksPath(const std::string& taskSetID);
std::string GroupPath(const std::string& groupID);
std::string UploadURLPath(const std::string& bucket);

}  // namespace vmer::api
