// "prepare" end to end through the fake service.
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmer {
namespace {

using core::Json;
using testing::RecordedRequest;
using testing::Reply;
using testing::RunVmer;
using testing::ServiceEnv;
using Names = std::vector<std::string>;

// Each test gets its own fixture object and thus its own fake service, so routes and recorded
// requests do not carry over between tests.
class PrepareCommandTest : public ::testing::Test {
 protected:
  void Accounts(const std::string& body) {
    env.service.On("GET", "/v2/platform/accounts", Reply::Json(body));
  }

  // Paths of the requests made, categories with their publish type.
  Names Requests() const {
    // Flattens each request to one line, in the order received, so that a test can compare the
    // whole traffic at once. An account listing becomes "/v2/platform/accounts?page=1&size=50".
    // Other parameters, such as platform, are left out and have to be checked on the request
    // itself.
    Names paths;
    for (const auto& r : env.service.Requests()) {
      std::string line = r.path;
      if (r.HasParam("publishType")) line += "?publishType=" + r.Param("publishType");
      if (r.HasParam("page")) line += "?page=" + r.Param("page") + "&size=" + r.Param("size");
      paths.push_back(line);
    }
    return paths;
  }

  ServiceEnv env;
};

TEST_F(PrepareCommandTest, CategoriesForTheFirstOnlineAccount) {
  // A1 is offline and is passed over. A2 and A3 are both online, so the expected A2 shows that
  // listing order decides.
  Accounts(R"({"data":[{"platformAccountId":"A1","status":0},{"platformAccountId":"A2","status":1},
                       {"platformAccountId":"A3","status":1}]})");
  env.service.On("GET", "/platform-accounts/A2/categories",
                 Reply::Json(R"({"code":0,"data":[{"id":7,"name":"科技"}]})"));
  auto run = RunVmer({"prepare", "抖音", "video"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The output is compared as exact text, which also fixes the key order, the indentation and the
  // final newline.
  EXPECT_EQ(run.out, R"({
  "ok": true,
  "action": "prepare",
  "version": "3.2.2",
  "data": {
    "platform": "抖音",
    "type": "video",
    "categories": [
      {
        "id": 7,
        "name": "科技"
      }
    ],
    "defaultFormType": "task",
    "workflow": "workflows/publish-video.md",
    "docsIndex": "skills/mivora/references/platforms/video/index.md",
    "platformDoc": "skills/mivora/references/platforms/video/抖音.md",
    "schema": "schemas/platforms/抖音.video.schema.json",
    "rootSchema": "schemas/publish.schema.json"
  }
}
)");
  // The order matters: the account id in the second path is known only from the answer to the
  // first request.
  EXPECT_EQ(Requests(), (Names{"/v2/platform/accounts?page=1&size=50",
                               "/platform-accounts/A2/categories?publishType=video"}));
  EXPECT_EQ(env.service.Requests()[0].Param("platform"), "抖音");
}

TEST_F(PrepareCommandTest, WhichAccountIsOnline) {
  struct Case {
    std::string accounts;
    std::string type;
    Names requests;  // after the account listing
  };
  const std::string cat = "/platform-accounts/";
  // loginStatus counts only where status is absent: "a" with status 0 and loginStatus 1 is
  // skipped, and a null status does not fall back either. A number such as 1.9 passes as online,
  // while the string "1" does not. The type must match exactly, so "Video" asks for no categories,
  // just as imageText does.
  std::vector<Case> cases = {
      {R"([{"id":"a","loginStatus":1}])", "article", {cat + "a/categories?publishType=article"}},
      {R"([{"id":"a","status":0,"loginStatus":1},{"id":"b","status":1.9}])",
       "video",
       {cat + "b/categories?publishType=video"}},
      {R"([{"id":"a","status":"1"},{"id":"b","status":null,"loginStatus":1}])", "video", {}},
      {R"([{"id":"a","status":1}])", "imageText", {}},
      {R"([{"id":"a","status":1}])", "Video", {}},
      {R"([])", "video", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accounts + " " + c.type);
    // A separate environment for each case keeps the requests of earlier cases out of the list
    // collected below.
    ServiceEnv local;
    local.service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"data":)" + c.accounts + "}"));
    local.service.On("GET", "/platform-accounts/a/categories", Reply::Json(R"({"data":["A"]})"));
    local.service.On("GET", "/platform-accounts/b/categories", Reply::Json(R"({"data":["B"]})"));
    auto run = RunVmer({"prepare", "douyin", c.type});
    ASSERT_EQ(run.code, 0) << run.err;
    Names made;
    for (const auto& r : local.service.Requests()) {
      // The account listing is filtered out, leaving what the case expects: one category request
      // or none.
      if (r.path.find("categories") != std::string::npos) {
        made.push_back(r.path + "?publishType=" + r.Param("publishType"));
      }
    }
    EXPECT_EQ(made, c.requests);
    Json data = run.Doc()["data"];
    // categories stays in the output as null when no request was made, so readers find the key in
    // either case.
    EXPECT_EQ(data["categories"].is_null(), c.requests.empty());
  }
}

TEST_F(PrepareCommandTest, ImageTextNeedsNoCategories) {
  Accounts(R"({"data":[{"id":"a","status":1}]})");
  auto run = RunVmer({"prepare", "抖音", "imageText"});
  ASSERT_EQ(run.code, 0) << run.err;
  Json data = run.Doc()["data"];
  EXPECT_TRUE(data["categories"].is_null());
  EXPECT_EQ(data["platformDoc"], "skills/mivora/references/platforms/imageText/抖音.md");
  EXPECT_EQ(data["schema"], "schemas/platforms/抖音.imageText.schema.json");
  EXPECT_EQ(data["defaultFormType"], "task");
  EXPECT_EQ(data["rootSchema"], "schemas/publish.schema.json");
  // The accounts are still listed, although this type makes no use of an online account's
  // categories.
  EXPECT_EQ(Requests(), Names{"/v2/platform/accounts?page=1&size=50"});
}

TEST_F(PrepareCommandTest, FailedCategoriesAreLeftNull) {
  Accounts(R"({"data":[{"id":"a","status":1}]})");
  // Four ways to fail: an HTTP error, an error code inside a 200 answer, text that is not JSON,
  // and an empty body. The command treats categories as optional, so each one ends with exit code
  // 0 and null.
  for (auto reply : {Reply::Json(R"({"code":500,"message":"boom"})", 500),
                     Reply::Json(R"({"statusCode":40001,"message":"bad"})"),
                     Reply::Text("not json"), Reply::Json("")}) {
    env.service.On("GET", "/platform-accounts/a/categories", reply);
    auto run = RunVmer({"prepare", "douyin", "video"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.Doc()["data"]["categories"].is_null()) << reply.body;
  }
}

TEST_F(PrepareCommandTest, AccountsOverEveryPage) {
  // Page 1 holds one of two accounts, and that one is offline. The answer reports size 1 although
  // 50 was asked for, so working out the page count from the requested size would stop after page
  // 1 and miss p2.
  env.service.On("GET", "/v2/platform/accounts", [](const RecordedRequest& r) {
    if (r.Param("page") == "1") {
      return Reply::Json(
          R"({"data":{"list":[{"id":"p1","status":0}],"totalSize":2,"page":1,"size":1}})");
    }
    return Reply::Json(
        R"({"data":{"list":[{"id":"p2","status":1}],"totalSize":2,"page":2,"size":1}})");
  });
  env.service.On("GET", "/platform-accounts/p2/categories", Reply::Json(R"({"data":{"k":1}})"));
  auto run = RunVmer({"prepare", "xhs", "article"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The categories here are an object instead of an array and are passed on unchanged.
  EXPECT_EQ(run.Doc()["data"]["categories"], (Json{{"k", 1}}));
  EXPECT_EQ(Requests(),
            (Names{"/v2/platform/accounts?page=1&size=50", "/v2/platform/accounts?page=2&size=50",
                   "/platform-accounts/p2/categories?publishType=article"}));
  // The alias xhs is turned into the platform's Chinese name before the service is asked.
  EXPECT_EQ(env.service.Requests()[0].Param("platform"), "小红书");
}

TEST_F(PrepareCommandTest, AccountListingErrorsEndTheCommand) {
  env.service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"message":"unauthorized"})", 401));
  auto run = RunVmer({"prepare", "douyin", "video"});
  EXPECT_EQ(run.code, 1);
  // Errors leave standard output empty, so a script reading it does not mistake an error document
  // for a result.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.Doc()["error"]["message"], "unauthorized");
  EXPECT_EQ(run.Doc()["error"]["nextCommand"], "vmer config set-api-key <apiKey>");

  env.service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"message":"down"})", 502));
  run = RunVmer({"prepare", "douyin", "video"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.Doc()["error"]["type"], "remote_error");
  // Unlike failed categories, a failed listing is fatal, so neither run may go on to ask for
  // categories.
  for (const auto& r : env.service.Requests()) {
    EXPECT_EQ(r.path.find("categories"), std::string::npos);
  }
}

TEST(PrepareCommandNoKeyTest, NeedsTheAPIKey) {
  ServiceEnv env("");
  auto run = RunVmer({"prepare", "douyin", "video"});
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.Doc()["error"]["type"], "auth_error");
  // The key is checked before any traffic, which is why exit code 3 comes with no recorded
  // request.
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST(PrepareCommandArgsTest, ArgumentsAndHelp) {
  testing::TempHome home;
  // A missing argument is a usage error with exit code 2, distinct from 1 for service failures and
  // 3 for the key.
  auto one = RunVmer({"prepare", "douyin"});
  EXPECT_EQ(one.code, 2);
  EXPECT_EQ(one.Doc()["error"]["type"], "validation_error");
  Json help = RunVmer({"prepare", "--help"}).Doc()["data"];
  EXPECT_EQ(help["use"], "vmer prepare <platform> <type> [flags]");
  EXPECT_EQ(help["short"], "获取发布前置数据");
}

}  // namespace
}  // namespace vmer
