#include "support/fake_service.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::Reply;
using testing::RunVmer;
using testing::ServiceEnv;

using ParamMap = std::map<std::string, std::vector<std::string>>;

// One command line with the complete request it must cause. Parameters are compared as a whole
// map, so an unexpected extra parameter fails just like a missing one.
struct RequestCase {
  // Platform names may be given as keys or aliases but are sent as Chinese names: douyin goes out
  // as 抖音 and XHS as 小红书.
  std::vector<std::string> args;  // after "query"
  std::string path;               // below the base URL
  // A name maps to its values in order. A page or size of zero or below is left out: --page 0
  // --size 5 sends only size=5.
  ParamMap params;
  // records, records list and records ls all report records.list, because the bare group runs the
  // same listing.
  std::string action;
};

TEST(QueryCommandTest, EachSubcommandSendsItsRequest) {
  ServiceEnv env;
  // --query wins over --keyword unless it is blank. Blankness is judged after trimming, but the
  // value is sent untrimmed, so " 茶 " keeps its spaces. Repeated list flags add up, commas split
  // them and empty pieces are dropped: "1,2" then "3" gives 1, 2, 3, and ",4" gives 4. The default
  // type depends on the command: video for categories, article for activities. An empty --type
  // removes locationType, whereas an empty --size for proxies falls back to 9999.
  std::vector<RequestCase> cases = {
      {{"categories", "A"},
       "/platform-accounts/A/categories",
       {{"publishType", {"video"}}},
       "categories"},
      {{"categories", "A", "--type", "article"},
       "/platform-accounts/A/categories",
       {{"publishType", {"article"}}},
       "categories"},
      {{"locations", "A", "--keyword", "咖啡"},
       "/platform-accounts/A/location",
       {{"keyWord", {"咖啡"}}, {"locationType", {"1"}}},
       "locations"},
      {{"locations", "A", "--keyword", "咖啡", "--query", "奶茶"},
       "/platform-accounts/A/location",
       {{"keyWord", {"奶茶"}}, {"locationType", {"1"}}},
       "locations"},
      {{"locations", "A", "--query", "  ", "--keyword", "咖啡"},
       "/platform-accounts/A/location",
       {{"keyWord", {"咖啡"}}, {"locationType", {"1"}}},
       "locations"},
      {{"locations", "A", "--query", " 茶 ", "--type", "2", "--next-page", "tok=1&x"},
       "/platform-accounts/A/location",
       {{"keyWord", {" 茶 "}}, {"locationType", {"2"}}, {"nextPage", {"tok=1&x"}}},
       "locations"},
      {{"locations", "A", "--type", ""}, "/platform-accounts/A/location", {}, "locations"},
      {{"music", "A", "--query", "q", "--category-id", "5", "--category-name", "流行",
        "--next-page", "2"},
       "/platform-accounts/A/music",
       {{"categoryId", {"5"}}, {"categoryName", {"流行"}}, {"keyWord", {"q"}}, {"nextPage", {"2"}}},
       "music"},
      {{"music-categories", "A"}, "/platform-accounts/A/music/category", {}, "music-categories"},
      {{"goods", "A", "--keyword", "g", "--next-page", "n"},
       "/platform-accounts/A/goods",
       {{"keyWord", {"g"}}, {"nextPage", {"n"}}},
       "goods"},
      {{"collections", "A"},
       "/platform-accounts/A/collections",
       {{"publishType", {"video"}}},
       "collections"},
      {{"miniapps", "A", "--query", "m"},
       "/platform-accounts/A/mini-apps",
       {{"keyWord", {"m"}}},
       "miniapps"},
      {{"syncapps", "A"}, "/platform-accounts/A/sync-apps", {}, "syncapps"},
      {{"games", "A", "--keyword", "x"},
       "/platform-accounts/A/games",
       {{"keyWord", {"x"}}},
       "games"},
      {{"hot-events", "A", "--type", "imageText"},
       "/platform-accounts/A/hot-events",
       {{"publishType", {"imageText"}}},
       "hot-events"},
      {{"groups", "A"}, "/platform-accounts/A/group-chats", {}, "groups"},
      {{"members"}, "/members", {{"page", {"1"}}, {"size", {"10"}}}, "members"},
      {{"members", "--status", "1,2", "--status", "3", "--page", "0", "--query", "张", "--role",
        "admin"},
       "/members",
       {{"keyWords", {"张"}}, {"role", {"admin"}}, {"size", {"10"}}, {"statuses", {"1", "2", "3"}}},
       "members"},
      {{"members", "--status", ",4", "--keyword", "k", "--size", "-1"},
       "/members",
       {{"keyWords", {"k"}}, {"page", {"1"}}, {"statuses", {"4"}}},
       "members"},
      {{"activities", "A"},
       "/platform-accounts/A/activities",
       {{"publishType", {"article"}}},
       "activities"},
      {{"activities", "A", "--category-id", "9", "--keyword", "k", "--type", "video"},
       "/platform-accounts/A/activities",
       {{"categoryId", {"9"}}, {"keyWord", {"k"}}, {"publishType", {"video"}}},
       "activities"},
      {{"challenges", "A", "--query", "c", "--next-page", "3"},
       "/platform-accounts/A/challenges",
       {{"keyWord", {"c"}}, {"nextPage", {"3"}}, {"publishType", {"video"}}},
       "challenges"},
      {{"records", "--limit", "10"}, "/v2/taskSets", {{"size", {"10"}}}, "records.list"},
      {{"records", "list", "--limit", "10", "--platform", "抖音", "--status", "2"},
       "/v2/taskSets",
       {{"platform", {"抖音"}}, {"size", {"10"}}, {"status", {"2"}}},
       "records.list"},
      {{"records", "ls", "--limit", " 5", "--platform", "XHS"},
       "/v2/taskSets",
       {{"platform", {"小红书"}}, {"size", {" 5"}}},
       "records.list"},
      {{"details", "T1"}, "/v2/taskSets/T1/tasks", {}, "details"},
      {{"account-overviews", "--platform", "douyin"},
       "/platform-accounts/overviews-v2",
       {{"page", {"1"}}, {"platform", {"抖音"}}, {"size", {"10"}}},
       "account-overviews"},
      {{"account-overviews", "--platform", "快手", "--name", "n", "--group", "g", "--login-status",
        "1", "--member-id", "a,b", "--member-id", "c", "--page", "2", "--size", "0"},
       "/platform-accounts/overviews-v2",
       {{"group", {"g"}},
        {"loginStatus", {"1"}},
        {"memberIds", {"a", "b", "c"}},
        {"name", {"n"}},
        {"page", {"2"}},
        {"platform", {"快手"}}},
       "account-overviews"},
      {{"content-overviews"},
       "/contents/overviews",
       {{"page", {"1"}}, {"size", {"10"}}},
       "content-overviews"},
      {{"content-overviews", "--platform", "bilibili", "--account-id", "x", "--publish-user-id",
        "u", "--type", "video", "--title", "t t", "--publish-start-time", "1", "--publish-end-time",
        "2", "--page", "0", "--size", "5"},
       "/contents/overviews",
       {{"platform", {"哔哩哔哩"}},
        {"platformAccountId", {"x"}},
        {"publishEndTime", {"2"}},
        {"publishStartTime", {"1"}},
        {"publishUserId", {"u"}},
        {"size", {"5"}},
        {"title", {"t t"}},
        {"type", {"video"}}},
       "content-overviews"},
      {{"proxies"}, "/proxys", {{"size", {"9999"}}}, "proxies"},
      {{"proxies", "--size", ""}, "/proxys", {{"size", {"9999"}}}, "proxies"},
      {{"proxies", "--size", "20"}, "/proxys", {{"size", {"20"}}}, "proxies"},
      {{"proxy-areas"}, "/daili/areas", {}, "proxy-areas"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"query"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string label;
    // The joined command line names the failing row, since the rows share the same assertions.
    for (const auto& a : args) label += a + " ";
    SCOPED_TRACE(label);
    env.service.On("GET", c.path, Reply::Json(R"({"data":{"ok":1}})"));
    // The environment and its counter are shared by all rows, so each row measures the difference
    // rather than a total.
    size_t before = env.service.RequestCount();
    auto run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    // A fatal check, because without a new request LastRequest would describe an earlier row. It
    // also catches a command that sends its request twice.
    ASSERT_EQ(env.service.RequestCount(), before + 1);
    auto req = env.service.LastRequest();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.ParamMap(), c.params);
    EXPECT_EQ(req.body, "");
    // The key is the entire header value, with no scheme word such as Bearer in front.
    EXPECT_EQ(req.Header("Authorization"), "test-api-key");
    core::Json doc = run.Doc();
    EXPECT_EQ(doc["action"], c.action);
    // The reply's data member becomes the data of the printed document, without a second level of
    // nesting.
    EXPECT_EQ(doc["data"], core::Json({{"ok", 1}}));
  }
}

// Compares the raw target, since decoded parameters would hide the encoding. Each Chinese
// character becomes three escaped UTF-8 bytes and the space becomes +, so "咖啡 店" turns into
// %E5%92%96%E5%95%A1+%E5%BA%97.
TEST(QueryCommandTest, ValuesAreFormEncoded) {
  ServiceEnv env;
  env.service.On("GET", "/platform-accounts/A/location", Reply::Json("{}"));
  ASSERT_EQ(RunVmer({"query", "locations", "A", "--keyword", "咖啡 店"}).code, 0);
  EXPECT_EQ(
      env.service.LastRequest().target,
      "/api/platform-accounts/A/location?keyWord=%E5%92%96%E5%95%A1+%E5%BA%97&locationType=1");
  env.service.On("GET", "/members", Reply::Json("{}"));
  // A list is sent by repeating the name once per value, not as one value joined by commas.
  ASSERT_EQ(RunVmer({"query", "members", "--status", "1,2", "--status", "3"}).code, 0);
  EXPECT_EQ(env.service.LastRequest().target,
            "/api/members?page=1&size=10&statuses=1&statuses=2&statuses=3");
}

// An identifier must not be able to add path segments or start a query or fragment. In a path the
// space becomes %20, not the + used for query values.
TEST(QueryCommandTest, IdentifiersAreOneEncodedPathSegment) {
  ServiceEnv env;
  struct Case {
    std::vector<std::string> args;
    std::string target;
  };
  // Dots are escaped only when they are the whole identifier: ".." becomes %2E%2E so that it
  // cannot act as a parent step. In "../x#1" the slash is escaped instead, which already keeps
  // everything in one segment.
  std::vector<Case> cases = {
      {{"query", "categories", "a/b c?"},
       "/api/platform-accounts/a%2Fb%20c%3F/categories?publishType=video"},
      {{"query", "groups", ".."}, "/api/platform-accounts/%2E%2E/group-chats"},
      {{"query", "details", "../x#1"}, "/api/v2/taskSets/..%2Fx%231/tasks"},
      {{"query", "syncapps", "账号"}, "/api/platform-accounts/%E8%B4%A6%E5%8F%B7/sync-apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RunVmer(c.args);  // unscripted route: the answer is a 404
    // The service records the request even though it answers 404, so the exit code is of no
    // interest here.
    EXPECT_EQ(env.service.LastRequest().target, c.target);
  }
}

// Compares the output byte for byte, which fixes the indentation, the order of the envelope's keys
// and the number format as well as the content.
TEST(QueryCommandTest, DataIsPrintedUnchanged) {
  ServiceEnv env;
  struct Case {
    std::string body;
    std::string out;
  };
  // A reply with a data member prints that member, even when it is null; one without it prints the
  // whole body. An empty body leaves data out of the envelope altogether. Object keys come out
  // sorted, <, > and & stay as they are, and 1e21 is written 1e+21 while 0.000001 keeps its
  // decimal form.
  std::vector<Case> cases = {
      {R"({"statusCode":0,"data":{"b":[1,2.5,null],"a":"<x&y>"}})",
       "{\n  \"ok\": true,\n  \"action\": \"proxy-areas\",\n  \"version\": \"3.2.2\",\n"
       "  \"data\": {\n    \"a\": \"<x&y>\",\n    \"b\": [\n      1,\n      2.5,\n      null\n"
       "    ]\n  }\n}\n"},
      {R"({"list":[]})",
       "{\n  \"ok\": true,\n  \"action\": \"proxy-areas\",\n  \"version\": \"3.2.2\",\n"
       "  \"data\": {\n    \"list\": []\n  }\n}\n"},
      {R"({"data":null})",
       "{\n  \"ok\": true,\n  \"action\": \"proxy-areas\",\n  \"version\": \"3.2.2\",\n"
       "  \"data\": null\n}\n"},
      {"", "{\n  \"ok\": true,\n  \"action\": \"proxy-areas\",\n  \"version\": \"3.2.2\"\n}\n"},
      {"[1e21, 0.000001]",
       "{\n  \"ok\": true,\n  \"action\": \"proxy-areas\",\n  \"version\": \"3.2.2\",\n"
       "  \"data\": [\n    1e+21,\n    0.000001\n  ]\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The same route is scripted again on every pass, so each run must get the newest reply.
    env.service.On("GET", "/daili/areas", Reply::Json(c.body));
    auto run = RunVmer({"query", "proxy-areas"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// The configuration file is not valid JSON, so a command that loaded it would exit with 5. Exit
// code 2 therefore proves that the value was checked first.
TEST(QueryCommandTest, RequiredValuesAreCheckedBeforeLoading) {
  testing::TempDir dir;
  testing::WriteFile(dir / "config.json", "not json");
  testing::ScopedEnv cfg("MIVORA_CONFIG", dir / "config.json");
  const std::string limitHint = "请传入有效的 --limit 值，例如 10。";
  const std::string platformHint = "请传入 --platform，例如 --platform 抖音。";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string hint;
  };
  // Whitespace counts as empty, as " \t" shows. The bare records command, its list subcommand and
  // the ls alias must all apply the same check, and a given platform does not make up for a
  // missing limit.
  std::vector<Case> cases = {
      {{"query", "records"}, "records limit must not be empty", limitHint},
      {{"query", "records", "--limit", " \t"}, "records limit must not be empty", limitHint},
      {{"query", "records", "list", "--platform", "抖音"},
       "records limit must not be empty",
       limitHint},
      {{"query", "records", "ls"}, "records limit must not be empty", limitHint},
      {{"query", "account-overviews"},
       "account overviews platform must not be empty",
       platformHint},
      {{"query", "account-overviews", "--platform", "  ", "--name", "x"},
       "account overviews platform must not be empty",
       platformHint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto run = RunVmer(c.args);
    EXPECT_EQ(run.code, 2);
    core::Json err = run.Doc()["error"];
    EXPECT_EQ(err["type"], "validation_error");
    EXPECT_EQ(err["category"], "validation_error");
    EXPECT_EQ(err["message"], c.message);
    EXPECT_EQ(err["hint"], c.hint);
    EXPECT_EQ(err["retryable"], true);
    // Unlike the parser's usage errors, these carry no details object; the hint alone says what to
    // pass.
    EXPECT_FALSE(err.contains("details"));
    EXPECT_EQ(run.out, "");
  }
  // Subcommands without checks go on to load the (broken) configuration.
  EXPECT_EQ(RunVmer({"query", "records", "--limit", "1"}).code, 5);
  // An empty identifier still counts as one argument and is not rejected up front, so this run
  // also gets as far as the configuration.
  EXPECT_EQ(RunVmer({"query", "categories", ""}).code, 5);
}

// The service searches a place (1) or a city (2); any other value is
// refused before a request leaves, with the value in the details.
TEST(QueryCommandTest, LocationTypeIsAPlaceOrACity) {
  ServiceEnv env;
  env.service.On("GET", "/platform-accounts/A/location", Reply::Json(R"({"data":[]})"));
  for (const char* type : {"3", "0", " 1", "city", "video", "1,2"}) {
    SCOPED_TRACE(type);
    const size_t before = env.service.RequestCount();
    auto run = RunVmer({"query", "locations", "A", "--query", "咖啡", "--type", type});
    EXPECT_EQ(run.code, 2);
    core::Json err = run.Doc()["error"];
    EXPECT_EQ(err["message"], "location type must be 1 (a place) or 2 (a city)");
    EXPECT_EQ(err["details"], core::Json({{"type", type}}));
    EXPECT_EQ(err["hint"], "--type 1 搜索地点（默认），--type 2 搜索城市。");
    EXPECT_EQ(env.service.RequestCount(), before);
  }
  for (const char* type : {"1", "2"}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(RunVmer({"query", "locations", "A", "--type", type}).code, 0);
    EXPECT_EQ(env.service.LastRequest().ParamMap(), (ParamMap{{"locationType", {type}}}));
  }
}

// Covers a missing identifier, one argument too many, and a stray word for a command that takes
// none.
TEST(QueryCommandTest, ArgumentCounts) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "categories"},
        std::vector<std::string>{"query", "details", "a", "b"},
        std::vector<std::string>{"query", "members", "extra"}}) {
    auto run = RunVmer(args);
    // args[1] is the subcommand name, which tells the three runs apart when a check fails.
    EXPECT_EQ(run.code, 2) << args[1];
    EXPECT_EQ(run.Doc()["error"]["type"], "validation_error") << args[1];
  }
}

// A group without a subcommand answers with its help and exit code 0, and the shared flags do not
// change that.
TEST(QueryCommandTest, GroupPrintsHelp) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query"},
        std::vector<std::string>{"query", "--json", "--debug"}}) {
    auto run = RunVmer(args);
    ASSERT_EQ(run.code, 0);
    core::Json doc = run.Doc();
    EXPECT_EQ(doc["action"], "help");
    EXPECT_EQ(doc["data"]["commandPath"], "vmer query");
    // Has to change whenever a query subcommand is added or removed, together with
    // kQuerySubcommands in cmd_root_errors_test.cpp.
    EXPECT_EQ(doc["data"]["subcommands"].size(), 20u);
  }
  auto records = RunVmer({"query", "records", "--help"});
  ASSERT_EQ(records.code, 0);
  // Only the registered name is listed; the ls alias works but does not appear.
  EXPECT_EQ(records.Doc()["data"]["subcommands"], core::Json::parse(R"(["list"])"));
  // The group shows limit, platform and status itself because it can run the listing without
  // naming list.
  EXPECT_EQ(records.Doc()["data"]["flags"],
            core::Json::parse(R"(["debug","help","json","limit","platform","status"])"));
  auto categories = RunVmer({"query", "categories", "--help"});
  EXPECT_EQ(
      categories.Doc()["data"]["long"],
      "查询分类。\n\n当前支持平台：百家号、爱奇艺、哔哩哔哩、企鹅号、网易号、一点号、知乎、蜂网、AcFun。");
}

TEST(QueryCommandTest, ServiceErrorsPassThrough) {
  ServiceEnv env;
  // A nonzero statusCode in the body makes the run fail, while the statusCode 0 used in
  // DataIsPrintedUnchanged counts as success.
  env.service.On("GET", "/v2/taskSets",
                 Reply::Json(R"({"statusCode":4001,"message":"登录失效","code":"E"})"));
  auto business = RunVmer({"query", "records", "--limit", "10"});
  EXPECT_EQ(business.code, 1);
  core::Json err = business.Doc()["error"];
  EXPECT_EQ(err["message"], "登录失效");
  // The message moves to the error itself, and the remaining fields of the body are kept as
  // details.
  EXPECT_EQ(err["details"], core::Json::parse(R"({"code":"E","statusCode":4001})"));

  // Status 200 is not enough for success: the body must also parse as JSON. The failure is marked
  // retryable.
  env.service.On("GET", "/daili/areas", Reply::Text("<html>", 200, "text/html"));
  auto invalid = RunVmer({"query", "proxy-areas"});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_EQ(invalid.Doc()["error"]["message"], "API response was not valid JSON");
  EXPECT_EQ(invalid.Doc()["error"]["retryable"], true);
}

TEST(QueryCommandTest, MissingKeyIsAuthError) {
  ServiceEnv env("");
  auto run = RunVmer({"query", "proxies"});
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.Doc()["error"]["type"], "auth_error");
  // The missing key is noticed before anything is sent, so the service must see no request at all.
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

}  // namespace
}  // namespace vmer
