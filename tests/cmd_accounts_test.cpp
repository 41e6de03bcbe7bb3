/*
 * Checks how the accounts command turns answers of the service into a printed list, mostly by
 * running the whole command against a fake HTTP service. A test first registers an answer, the
 * same for each page through Answer or chosen by page number through ServePages, then runs the
 * command and compares the printed identifiers, the error record or the recorded requests. The
 * paging tests rely on the request count to show where --all stops. One test calls the client
 * functions directly, for defaults that the command line rejects as input. The input and
 * missing-key tests check failures that come before any request.
 */
#include "api/accounts.hpp"

#include "support/fake_service.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::CliRun;
using testing::Reply;
using testing::RunVmer;
using testing::ServiceEnv;

// The identifiers of the accounts printed as data, in order.
std::vector<std::string> PrintedIDs(const CliRun& run) {
  std::vector<std::string> ids;
  // Held in a local so that the document outlives the loop over its elements.
  core::Json doc = run.Doc();
  for (const auto& a : doc["data"]) ids.push_back(api::AccountID(a));
  return ids;
}

class AccountsCommandTest : public ::testing::Test {
 protected:
  ServiceEnv env;
  // The page asked for plays no part here: each request gets this body until another call replaces
  // it. Tests that need different pages use ServePages.
  void Answer(const std::string& body) {
    env.service.On("GET", "/v2/platform/accounts", Reply::Json(body));
  }
};

TEST_F(AccountsCommandTest, AnswerShapes) {
  struct Case {
    const char* body;
    std::vector<std::string> ids;  // printed order
  };
  // The accounts may sit under list, records, items or rows, directly in data, one data level
  // deeper, or at the top. A list that is not an array is passed over, so "list":"bad" still lets
  // rows supply "second". Entries that are not objects are dropped, and a lone object with
  // platformAccountId counts as a list of one.
  std::vector<Case> cases = {
      {R"({"data":{"list":[{"id":"a","status":1},{"id":"b","status":1}],"totalSize":120,"page":1,"size":50}})",
       {"a", "b"}},
      {R"({"data":[{"id":"a","status":1,"name":"x"},{"id":"b","status":1,"name":"y"}]})",
       {"a", "b"}},
      {R"({"data":{"totalPage":3,"page":"2","records":[{"id":"r"}]}})", {"r"}},
      {R"({"data":{"items":[{"id":"i"}, 5, "x", null, [1]]}})", {"i"}},
      {R"({"data":{"rows":[{"id":"w"}]}})", {"w"}},
      {R"({"data":{"data":{"list":[{"id":"deep"}]}}})", {"deep"}},
      {R"({"data":{"list":"bad","rows":[{"id":"second"}]}})", {"second"}},
      {R"({"data":{"platformAccountId":"x"}})", {"x"}},
      {R"({"list":[{"id":"top"}]})", {"top"}},
      {R"({"platformAccountId":"self"})", {"self"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer(c.body);
    auto run = RunVmer({"accounts"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Doc()["action"], "accounts.list");
    EXPECT_EQ(PrintedIDs(run), c.ids);
  }
}

TEST_F(AccountsCommandTest, AccountsPrintUnchanged) {
  Answer(R"({"data":[{"id":"a","status":1,"extra":{"z":1,"a":[1.5,"<&>"]},"proxyInfo":null}]})");
  auto run = RunVmer({"accounts"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Keys are printed in alphabetical order at each depth, so extra comes before id although it was
  // received later. Values stay as they were: the null is kept and "<&>" is not escaped.
  EXPECT_EQ(run.out,
            "{\n  \"ok\": true,\n  \"action\": \"accounts.list\",\n  \"version\": \"3.2.2\",\n"
            "  \"data\": [\n    {\n      \"extra\": {\n        \"a\": [\n          1.5,\n"
            "          \"<&>\"\n        ],\n        \"z\": 1\n      },\n      \"id\": \"a\",\n"
            "      \"proxyInfo\": null,\n      \"status\": 1\n    }\n  ]\n}\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(AccountsCommandTest, EmptyResultPrintsNullData) {
  for (const char* body : {R"({"data":[]})", R"({"data":{"list":[]}})"}) {
    SCOPED_TRACE(body);
    Answer(body);
    auto run = RunVmer({"accounts"});
    ASSERT_EQ(run.code, 0) << run.err;
    core::Json doc = run.Doc();
    // The key must be present and hold null; contains() tells that apart from a document without
    // data. An empty list is a success, and so is a filter that leaves nothing, as the --name zzz
    // run below shows.
    ASSERT_TRUE(doc.contains("data"));
    EXPECT_TRUE(doc["data"].is_null());
  }
  Answer(R"({"data":[{"id":"1","name":"abc"}]})");
  auto run = RunVmer({"accounts", "--name", "zzz"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("\"data\": null"), std::string::npos);
}

TEST_F(AccountsCommandTest, UnrecognisedAnswers) {
  // These hold no usable list at all and so are errors, whereas an empty array is a valid answer.
  // In {"list":"x"} there is no second key to fall back on, unlike the "list":"bad" case in
  // AnswerShapes.
  for (const char* body : {R"({"data":"oops"})", R"({"data":{"foo":1}})", R"({"data":null})",
                           R"({"data":{"list":"x"}})", "null", "{}"}) {
    SCOPED_TRACE(body);
    Answer(body);
    auto run = RunVmer({"accounts"});
    EXPECT_EQ(run.code, 1);
    core::Json err = run.Doc()["error"];
    EXPECT_EQ(err["type"], "remote_error");
    EXPECT_EQ(err["category"], "remote_response");
    EXPECT_EQ(err["message"], "unexpected accounts response");
    EXPECT_EQ(run.out, "");
  }
  Answer(R"({"data":"oops"})");
  EXPECT_EQ(RunVmer({"accounts"}).Doc()["error"]["details"], "oops");
  env.service.On("GET", "/v2/platform/accounts", Reply::Text(""));
  auto empty = RunVmer({"accounts"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.Doc()["error"]["message"], "unexpected accounts response");
}

TEST_F(AccountsCommandTest, RequestParameters) {
  Answer(R"({"data":[]})");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::vector<std::string>> params;
  };
  // The platform is trimmed and a known alias such as douyin is sent as its Chinese name, while an
  // unknown word goes out as typed. The whole parameter map is compared, so without a platform the
  // parameter must be absent, not empty.
  std::vector<Case> cases = {
      {{"accounts"}, {{"page", {"1"}}, {"size", {"50"}}}},
      {{"accounts", "douyin", "--page", "3", "--size", "20"},
       {{"page", {"3"}}, {"platform", {"抖音"}}, {"size", {"20"}}}},
      {{"accounts", "list", " 小红书 "},
       {{"page", {"1"}}, {"platform", {"小红书"}}, {"size", {"50"}}}},
      {{"accounts", "ls", "SomeNewPlatform"},
       {{"page", {"1"}}, {"platform", {"SomeNewPlatform"}}, {"size", {"50"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    auto run = RunVmer(c.args);
    ASSERT_EQ(run.code, 0) << run.err;
    auto req = env.service.LastRequest();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/v2/platform/accounts");
    EXPECT_EQ(req.ParamMap(), c.params);
    // The key is sent bare, with no scheme word in front of it.
    EXPECT_EQ(req.Header("Authorization"), "test-api-key");
  }
}

TEST_F(AccountsCommandTest, FiltersAndOrderEndToEnd) {
  // Accounts with status 1 come first, and names order each group: A, b, then a, Ab. The status
  // "x" of account 4 counts as 0, so --status 0 finds it. The name filter matches part of a name
  // and respects case: "A" finds A and Ab but not a.
  Answer(R"({"data":[{"id":"1","status":1,"name":"b"},{"id":"2","status":0,"name":"a"},)"
         R"({"id":"3","status":1,"name":"A"},{"id":"4","status":"x","name":"Ab"}]})");
  EXPECT_EQ(PrintedIDs(RunVmer({"accounts"})), (std::vector<std::string>{"3", "1", "2", "4"}));
  EXPECT_EQ(PrintedIDs(RunVmer({"accounts", "--status", "0"})),
            (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(PrintedIDs(RunVmer({"accounts", "list", "--name", "A"})),
            (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(PrintedIDs(RunVmer({"accounts", "--status", "1", "--name", "b"})),
            (std::vector<std::string>{"1"}));
}

// Serves accounts page by page: `pages` lists the body of each page number.
void ServePages(testing::FakeService& service, std::vector<std::string> pages) {
  // The list is captured by value because the handler runs after this function has returned. Page
  // numbers start at 1, and one outside the list gets an empty answer. Each request must carry a
  // numeric page, since std::stoi throws on text that is not a number.
  service.On("GET", "/v2/platform/accounts", [pages](const testing::RecordedRequest& req) {
    size_t page = static_cast<size_t>(std::stoi(req.Param("page")));
    if (page < 1 || page > pages.size()) return Reply::Json(R"({"data":[]})");
    return Reply::Json(pages[page - 1]);
  });
}

TEST_F(AccountsCommandTest, AllFollowsPagingMetadata) {
  ServePages(env.service, {R"({"data":{"list":[{"id":"a1"},{"id":"a2"}],"totalPage":3,"page":1}})",
                           R"({"data":{"list":[{"id":"b1"},{"id":"b2"}],"totalPage":3,"page":2}})",
                           R"({"data":{"list":[{"id":"c1"}],"totalPage":3,"page":3}})"});
  // With --all the loading starts at page 1 whatever --page says, so the 7 has no effect, while
  // --size still applies.
  auto run = RunVmer({"accounts", "--all", "--size", "2", "--page", "7"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(PrintedIDs(run), (std::vector<std::string>{"a1", "a2", "b1", "b2", "c1"}));
  auto requests = env.service.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Param("page"), std::to_string(i + 1));
    EXPECT_EQ(requests[i].Param("size"), "2");
  }
}

TEST_F(AccountsCommandTest, AllStopsWhenPagingIsUnknownOrDone) {
  struct Case {
    std::vector<std::string> pages;
    size_t requests;
  };
  std::vector<Case> cases = {
      // A bare list says nothing about further pages.
      {{R"({"data":[{"id":"a"}]})", R"({"data":[{"id":"b"}]})"}, 1},
      // 2 x 50 reaches the total of 100.
      {{R"({"data":{"list":[{"id":"a"}],"totalSize":100,"page":1,"size":50}})",
        R"({"data":{"list":[{"id":"b"}],"totalSize":100,"page":2,"size":50}})",
        R"({"data":{"list":[{"id":"c"}],"totalSize":100,"page":3,"size":50}})"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pages.front());
    ServePages(env.service, c.pages);
    // The service keeps counting from one case to the next, so the requests of this run are the
    // difference.
    size_t before = env.service.RequestCount();
    auto run = RunVmer({"accounts", "--all"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(env.service.RequestCount() - before, c.requests);
  }
}

TEST_F(AccountsCommandTest, AllStopsWhenPagesRepeat) {
  // The answer keeps claiming more pages but never names the current one,
  // so by its own keys there is always a next page.
  Answer(R"({"data":{"list":[{"id":"a"},{"id":"b"}],"totalPage":5}})");
  auto run = RunVmer({"accounts", "--all"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(PrintedIDs(run), (std::vector<std::string>{"a", "b"}));
  // The second request brings the same two accounts, which ends the loop despite the claimed five
  // pages. The repeated accounts are not added, so the result is a, b and not a, b, a, b.
  EXPECT_EQ(env.service.RequestCount(), 2u);
}

TEST_F(AccountsCommandTest, AllStopsAtThePageBound) {
  // Every page brings a new account and claims another page after it.
  env.service.On("GET", "/v2/platform/accounts", [](const testing::RecordedRequest& req) {
    return Reply::Json(R"({"data":{"list":[{"id":"p)" + req.Param("page") +
                       R"("}],"totalPage":100000,"page":)" + req.Param("page") + "}}");
  });
  // The accounts have neither status nor name, so they count as status 0 and as 未命名. Both filters
  // therefore keep them all, and the printed size equals the number of pages loaded. Reaching the
  // bound ends the run normally, without an error.
  auto run = RunVmer({"accounts", "--all", "--status", "0", "--name", "未命名"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(env.service.RequestCount(), static_cast<size_t>(api::kMaxAccountPages));
  EXPECT_EQ(run.Doc()["data"].size(), static_cast<size_t>(api::kMaxAccountPages));
}

TEST_F(AccountsCommandTest, ClientDefaultsForPagesAndSizes) {
  config::Config cfg;
  cfg.apiKey = "k";
  cfg.apiUrl = env.service.BaseURL();
  api::Client client(cfg);

  // One page: page and size that are not positive fall back to 1 and 50.
  Answer(R"({"data":{"list":[{"id":"a"}],"totalSize":120}})");
  auto page = api::AccountsPage(client, "", 0, -1);
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(env.service.LastRequest().ParamMap(),
            (std::map<std::string, std::vector<std::string>>{{"page", {"1"}}, {"size", {"50"}}}));
  EXPECT_EQ(page->meta.total, 120);
  // The optional must hold a value and that value must be true: one page of 50 leaves 70 of the
  // 120 accounts.
  EXPECT_EQ(page->meta.hasNext, std::optional<bool>(true));

  // Every account of a platform: all pages, 50 per page, the Chinese name.
  ServePages(env.service, {R"({"data":{"list":[{"id":"a"}],"totalSize":51,"page":1,"size":50}})",
                           R"({"data":{"list":[{"id":"b"}],"totalSize":51,"page":2,"size":50}})"});
  // A total of 51 is one more than a page holds, so a second request is needed. Earlier requests
  // are still recorded, hence the loop below starts at this count and subtracts it to get page
  // numbers 1 and 2.
  size_t before = env.service.RequestCount();
  auto all = api::Accounts(client, "xhs");
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(api::AccountID((*all)[1]), "b");
  auto requests = env.service.Requests();
  ASSERT_EQ(requests.size() - before, 2u);
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Param("page"), std::to_string(i - before + 1));
    EXPECT_EQ(requests[i].Param("size"), "50");
    EXPECT_EQ(requests[i].Param("platform"), "小红书");
  }
}

TEST_F(AccountsCommandTest, AllPassesErrorsOfLaterPages) {
  env.service.On("GET", "/v2/platform/accounts", [](const testing::RecordedRequest& req) {
    // The first page succeeds and claims a second. When that one fails, the account already loaded
    // is dropped and standard output stays empty.
    if (req.Param("page") == "2") return Reply::Json(R"({"message":"boom"})", 500);
    return Reply::Json(R"({"data":{"list":[{"id":"a"}],"totalPage":2,"page":1}})");
  });
  auto run = RunVmer({"accounts", "--all"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.Doc()["error"]["message"], "boom");
  EXPECT_EQ(run.out, "");
}

TEST(AccountsInputTest, PageAndSizeAreCheckedBeforeLoading) {
  // A configuration file that cannot be read would fail any loading.
  testing::TempDir dir;
  testing::WriteFile(dir / "config.json", "not json");
  testing::ScopedEnv cfg("MIVORA_CONFIG", dir / "config.json");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    core::Json details;
  };
  // Code 2 proves that the input was rejected before the unreadable file was touched, as loading
  // it ends with code 5. When both numbers are wrong, the page is reported and the size is not.
  std::vector<Case> cases = {
      {{"accounts", "--page", "0"}, "accounts page must be greater than 0", {{"page", 0}}},
      {{"accounts", "--page", "-3", "--all"},
       "accounts page must be greater than 0",
       {{"page", -3}}},
      {{"accounts", "list", "--size", "0"}, "accounts size must be greater than 0", {{"size", 0}}},
      {{"accounts", "ls", "--page", "0", "--size", "0"},
       "accounts page must be greater than 0",
       {{"page", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto run = RunVmer(c.args);
    EXPECT_EQ(run.code, 2);
    core::Json err = run.Doc()["error"];
    EXPECT_EQ(err["type"], "validation_error");
    EXPECT_EQ(err["category"], "invalid_input");
    EXPECT_EQ(err["message"], c.message);
    EXPECT_EQ(err["details"], c.details);
    EXPECT_EQ(err["retryable"], true);
  }
  // With valid input the broken file is what fails.
  EXPECT_EQ(RunVmer({"accounts"}).code, 5);
}

TEST(AccountsInputTest, TooManyArguments) {
  auto run = RunVmer({"accounts", "a", "b"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.Doc()["error"]["type"], "validation_error");
}

TEST(AccountsAuthTest, MissingKeyIsAuthError) {
  ServiceEnv env("");
  auto run = RunVmer({"accounts"});
  // A key missing on this side gives code 3 with no request, while a key the service rejects is a
  // remote error with code 1.
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.Doc()["error"]["message"], "Missing apiKey configuration");
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(AccountsCommandTest, RejectedKeyAndTransportFailuresPassThrough) {
  env.service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"message":"invalid"})", 401));
  auto rejected = RunVmer({"accounts"});
  EXPECT_EQ(rejected.code, 1);
  core::Json err = rejected.Doc()["error"];
  EXPECT_EQ(err["type"], "remote_error");
  EXPECT_EQ(err["nextCommand"], "vmer config set-api-key <apiKey>");
  EXPECT_EQ(err["details"]["httpStatus"], 401);
  EXPECT_EQ(rejected.err.find("test-api-key"), std::string::npos);

  // Redirects the rest of the test to a port where nothing listens, so the 401 checks have to come
  // first.
  testing::ScopedBaseURL closed("http://127.0.0.1:" + std::to_string(testing::ClosedPort()));
  auto refused = RunVmer({"accounts"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.Doc()["error"]["message"], "HTTP request failed");
}

}  // namespace
}  // namespace vmer
