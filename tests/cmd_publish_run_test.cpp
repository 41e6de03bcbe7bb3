/*
 * Runs the publish command end to end through RunVmer against a fake service held by PublishEnv,
 * then checks the exit code, the printed document and the recorded requests. A real publish passes
 * local checks, fetches the account list and posts a task set; a dry run prints the request and
 * sends nothing. Replies must be registered before the command runs. The failure tests guard one
 * rule above others: a task set that may already exist is not posted again. The last tests poll
 * with --wait and use the journal that outlives a single run.
 */
#include "support/fake_service.hpp"
#include "support/instant_waits.hpp"
#include "support/json_fixture.hpp"
#include "support/publish_project.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::CliRun;
using testing::ParseFixture;
using testing::PublishEnv;
using testing::RecordedRequest;
using testing::Reply;
using testing::RunVmer;

// Two platforms are listed although a command publishes to one, so tests can see the list being
// narrowed. The two hashtags in the description are what sets off the rewrite to topic HTML.
constexpr const char* kDouyinVideo = R"({
  "action":"publish","publishType":"video","platforms":["抖音","小红书"],"taskSetId":"client-ts",
  "publishArgs":{"accountForms":[{"platformAccountId":"acc-1",
    "video":{"key":"up/v.mp4","duration":12.5,"size":2048,"width":1080,"height":1920},
    "cover":{"key":"up/c.png","size":1024,"width":1080,"height":1920},"coverKey":"up/c.png",
    "contentPublishForm":{"title":"周末","description":"周末去爬山 #户外 #旅行"}}]}})";

// The images and the cover are shared by both accounts and sit beside accountForms. The second
// form has no description, which must not stop the publish.
constexpr const char* kXhsImages = R"({
  "action":"publish","publishType":"imageText","platforms":["小红书"],
  "publishArgs":{"images":[{"key":"i1.png","size":10,"width":1,"height":1},{"key":"i2.png","size":10,"width":1,"height":1}],
    "cover":{"key":"i1.png","size":10,"width":1,"height":1},"coverKey":"i1.png",
    "accountForms":[{"platformAccountId":"x-1","contentPublishForm":{"title":"早餐","description":"好吃"}},
                    {"platformAccountId":"x-2","contentPublishForm":{"title":"午餐"}}]}})";

// The payload says nothing about a proxy. Whether a cloud publish may go ahead depends on the
// account list each test serves.
constexpr const char* kShipinhaoVideo = R"({
  "action":"publish","publishType":"video","platforms":["视频号"],
  "publishArgs":{"accountForms":[{"platformAccountId":"sph-1",
    "video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png","size":1000},"coverKey":"c.png",
    "contentPublishForm":{"description":"hello"}}]}})";

// The %KEY% marker stands where the video key goes, so this text is passed through WithKey before
// use.
constexpr const char* kInstagramVideo = R"({
  "action":"publish","publishType":"video","platforms":["Instagram"],
  "publishArgs":{"accountForms":[{"platformAccountId":"ig-1",
    "video":{"key":"%KEY%","duration":3},"cover":{"key":"c.png"},"coverKey":"c.png",
    "contentPublishForm":{"description":"hi"}}]}})";

// The article lives under platformForms, keyed by the platform's Chinese name, and the account
// form carries nothing but an id. Description and cover therefore have to be found in the article.
constexpr const char* kWeixinArticle = R"({
  "action":"publish","publishType":"article","platforms":["微信公众号"],
  "publishArgs":{"platformForms":{"微信公众号":{"pubType":0,"articles":[
      {"title":"标题","content":"<p>正文</p>","digest":"摘要","cover":{"key":"wx.png"}}]}},
    "accountForms":[{"platformAccountId":"wx-1"}]}})";

// There is no cover, no description and no hashtag here, which makes it the payload for which
// nothing is rewritten.
constexpr const char* kDoubanArticle = R"({
  "action":"publish","publishType":"article","platforms":["豆瓣"],
  "publishArgs":{"content":"<p>豆瓣正文</p>","accountForms":[{"platformAccountId":"db-1",
    "contentPublishForm":{"title":"豆瓣标题"}}]}})";

// The payload is taken by value, so the shared constant stays as it is. Only the first marker is
// replaced, and text without one makes replace throw std::out_of_range, because find then returns
// npos.
std::string WithKey(std::string payload, const std::string& key) {
  payload.replace(payload.find("%KEY%"), 5, key);
  return payload;
}

// The account list answers every platform with these accounts.
void ServeAccounts(PublishEnv& env, const std::string& accounts) {
  // The accounts text is pasted into the body unparsed, so it must be a complete JSON array,
  // brackets included.
  env.service.service.On("GET", "/v2/platform/accounts",
                         Reply::Json(R"({"data":{"list":)" + accounts + "}}"));
}

// Picks out the posts that create a task set, in the order they arrived. Tests count these to
// prove that a publish was sent once, twice or not at all, without the account list request
// getting in the way.
std::vector<RecordedRequest> TaskSetRequests(const PublishEnv& env) {
  std::vector<RecordedRequest> out;
  for (auto& r : env.service.service.Requests()) {
    if (r.method == "POST" && r.path == "/taskSets/v2") out.push_back(r);
  }
  return out;
}

// A failed command leaves standard output empty. The message is still read through Doc(), so the
// error document comes from the error stream. These are EXPECT checks, so the caller goes on after
// a mismatch.
void ExpectError(const CliRun& run, int code, const std::string& message) {
  EXPECT_EQ(run.code, code) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.Doc()["error"]["message"], message) << run.err;
}

TEST(PublishRunTest, DryRunOfADouyinVideoShowsTheRequestWithoutContactingTheService) {
  PublishEnv env("");  // no API key: a dry run needs none
  std::string path = env.Payload(kDouyinVideo);
  // The description gets rewritten for the request, so the file is read before and after to show
  // that the rewrite never reaches the user's payload.
  std::string before = testing::ReadFile(path);
  // The spaces around video are deliberate: the type argument is trimmed before it is matched.
  auto run = RunVmer({"publish", " video ", "douyin", path, "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(env.service.service.RequestCount(), 0u);
  EXPECT_EQ(testing::ReadFile(path), before);

  core::Json doc = run.Doc();
  EXPECT_EQ(doc["action"], "publish.dry-run");
  const core::Json& data = doc["data"];
  EXPECT_EQ(data["dryRun"], true);
  const core::Json& request = data["request"];
  // The action belongs to the payload file and not to the service's request, so it is dropped. A
  // clientId goes along only when the channel is local.
  EXPECT_FALSE(request.contains("action"));
  EXPECT_FALSE(request.contains("clientId"));
  // The payload names two platforms; the one on the command line replaces the list.
  EXPECT_EQ(request["platforms"], core::Json::array({"抖音"}));
  EXPECT_EQ(request["publishType"], "video");
  // The payload sets no channel, so this is the default.
  EXPECT_EQ(request["publishChannel"], "cloud");
  EXPECT_EQ(request["taskSetId"], "client-ts");
  // Plain text and hashtags end up in separate paragraphs. "周末去爬山 #户外 #旅行" loses the space before
  // the first tag and the one between the tags, and each tag turns into a topic element whose text
  // attribute has no # sign.
  const std::string topicHTML =
      "<p>周末去爬山</p><p><topic text=\"户外\">#户外</topic><topic text=\"旅行\">#旅行</topic></p>";
  EXPECT_EQ(request["desc"], topicHTML);
  EXPECT_EQ(request["publishArgs"]["accountForms"][0]["contentPublishForm"]["description"],
            topicHTML);
  // The payload has the cover only inside the account form; it is lifted to the top level of the
  // request as well.
  EXPECT_EQ(request["cover"]["key"], "up/c.png");
  EXPECT_EQ(request["coverKey"], "up/c.png");

  const core::Json& meta = data["meta"];
  EXPECT_EQ(meta["platform"], "抖音");
  EXPECT_EQ(meta["publishType"], "video");
  EXPECT_EQ(meta["publishChannel"], "cloud");
  // The metadata keeps the key with an empty value, whereas the request leaves it out altogether.
  EXPECT_EQ(meta["clientId"], "");
  EXPECT_EQ(meta["accountIds"], core::Json::array({"acc-1"}));
  EXPECT_EQ(meta["platformDraft"], false);
  EXPECT_EQ(meta["mivoraDraft"], false);
  EXPECT_EQ(meta["schemaChecked"], true);
  EXPECT_EQ(meta["remoteChecks"], false);
  // Indexing a const JSON array past its end is undefined, so a wrong size has to end the test
  // here. The rewritten text also shows up in desc, but it is recorded once, under the field it
  // came from.
  ASSERT_EQ(meta["normalizations"].size(), 1u);
  EXPECT_EQ(meta["normalizations"][0]["action"], "description_topic_html");
  EXPECT_EQ(meta["normalizations"][0]["path"], "accountForms[0].contentPublishForm.description");
  EXPECT_EQ(meta["inferredFields"]["desc"]["sourcePath"],
            "publishArgs.accountForms[0].contentPublishForm.description");
  EXPECT_EQ(meta["inferredFields"]["isDraft"]["sourcePath"], "default");
  // Records print in field order, map-built objects in byte order.
  EXPECT_NE(
      run.out.find(
          "\"isAppContent\": {\n          \"value\": false,\n          \"sourcePath\": \"default\""),
      std::string::npos)
      << run.out;
  EXPECT_LT(run.out.find("\"dryRun\""), run.out.find("\"meta\""));
  EXPECT_LT(run.out.find("\"meta\""), run.out.find("\"request\""));
}

TEST(PublishRunTest, DryRunWithNothingRewrittenListsNoNormalizations) {
  PublishEnv env;
  std::string path = env.Payload(kDoubanArticle);
  auto run = RunVmer({"publish", "article", "豆瓣", path, "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  core::Json data = run.Doc()["data"];
  // With nothing to report the key is still there and holds an empty array, so a consumer can loop
  // over it without testing for it first.
  EXPECT_EQ(data["meta"]["normalizations"], core::Json::array());
  // The article body travels in publishArgs.content only.
  EXPECT_EQ(data["request"]["publishArgs"]["content"], "<p>豆瓣正文</p>");
  EXPECT_FALSE(
      data["request"]["publishArgs"]["accountForms"][0]["contentPublishForm"].contains("content"));
  EXPECT_FALSE(data["request"].contains("cover"));
  // The account form has a title but no description, and the title is used for desc instead.
  EXPECT_EQ(data["request"]["desc"], "豆瓣标题");
  EXPECT_EQ(env.service.service.RequestCount(), 0u);
}

TEST(PublishRunTest, WeixinArticleDryRunIsAPlatformDraft) {
  PublishEnv env;
  auto run =
      RunVmer({"publish", "article", "微信公众号", env.Payload(kWeixinArticle), "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  core::Json data = run.Doc()["data"];
  // The payload never asks for a draft. The flag is worked out by the command and tells the user
  // that the article will not go straight out.
  EXPECT_EQ(data["meta"]["platformDraft"], true);
  // The digest of the first article supplies desc and its cover supplies coverKey. The source path
  // below records where the key was found, with the platform name in brackets.
  EXPECT_EQ(data["request"]["desc"], "摘要");
  EXPECT_EQ(data["request"]["coverKey"], "wx.png");
  EXPECT_EQ(data["meta"]["inferredFields"]["coverKey"]["sourcePath"],
            "publishArgs.platformForms[微信公众号].articles[0].cover.key");
}

// The platform is what the user types, which may be an alias, and chineseName is what the service
// must receive. The type serves both as the argument and as the expected publishType.
struct RealPublishCase {
  const char* name;
  std::string type;
  std::string platform;
  std::string payload;
  std::string accounts;
  std::string chineseName;
};

TEST(PublishRunTest, RealPublishChecksAccountsThenSendsOneTaskSetRequest) {
  // Aliases, Chinese names and a dotted form are mixed on purpose. In the second case one account
  // is given by platformAccountId and status and the other by id and loginStatus; both spellings
  // have to be recognised as online.
  std::vector<RealPublishCase> cases = {
      {"douyin video", "video", "douyin", kDouyinVideo,
       R"([{"platformAccountId":"acc-1","status":1}])", "抖音"},
      {"xhs image post", "imageText", "xhs", kXhsImages,
       R"([{"platformAccountId":"x-1","status":1},{"id":"x-2","loginStatus":1}])", "小红书"},
      {"shipinhao video with a proxy", "video", "视频号", kShipinhaoVideo,
       R"([{"platformAccountId":"sph-1","status":1,"proxyId":"p-1"}])", "视频号"},
      {"instagram video with an ASCII key", "video", "instagram",
       WithKey(kInstagramVideo, "clip.mp4"), R"([{"platformAccountId":"ig-1","status":1}])",
       "Instagram"},
      {"weixin article", "article", "weixin.account", kWeixinArticle,
       R"([{"platformAccountId":"wx-1","status":1}])", "微信公众号"},
      {"douban article", "article", "douban", kDoubanArticle,
       R"([{"platformAccountId":"db-1","status":1}])", "豆瓣"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own environment, so the request count checked below starts from zero.
    PublishEnv env;
    ServeAccounts(env, c.accounts);
    env.service.service.On("POST", "/taskSets/v2", Reply::Json(R"({"data":{"taskSetId":"ts-9"}})"));
    std::string path = env.Payload(c.payload);
    auto run = RunVmer({"publish", c.type, c.platform, path});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(testing::ReadFile(path), c.payload);
    core::Json doc = run.Doc();
    EXPECT_EQ(doc["action"], "publish");
    // The response member holds the service's data object without its outer wrapper, and
    // nextCommand is built from the identifier found in it.
    EXPECT_EQ(doc["data"], (core::Json{{"taskSetId", "ts-9"},
                                       {"nextCommand", "vmer query details ts-9"},
                                       {"response", {{"taskSetId", "ts-9"}}}}));
    EXPECT_FALSE(doc.contains("next"));

    auto requests = env.service.service.Requests();
    // Exactly two requests, in this order: the accounts are looked up before anything is created.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    // The account list is asked for by the Chinese name even when an alias such as xhs was typed.
    EXPECT_EQ(requests[0].Param("platform"), c.chineseName);
    EXPECT_EQ(requests[1].path, "/taskSets/v2");
    core::Json body = ParseFixture(requests[1].body);
    EXPECT_EQ(body["platforms"], core::Json::array({c.chineseName}));
    EXPECT_EQ(body["publishType"], c.type);
    EXPECT_EQ(body["publishChannel"], "cloud");
    EXPECT_FALSE(body.contains("action"));
    EXPECT_FALSE(body.contains("clientId"));
    // This holds for the Weixin article too, although its dry run reports a platform draft. The
    // two ideas are separate: isDraft in the request stays at its default.
    EXPECT_EQ(body["isDraft"], false);
    EXPECT_EQ(body["isAppContent"], false);
  }
}

TEST(PublishRunTest, AccountCheckFailuresStopBeforeThePublishRequest) {
  struct Case {
    const char* name;
    std::string payload;
    std::string platform;
    Reply accounts;
    int code;
    std::string message;
  };
  // Exit code 2 means the answer was understood and the check turned the publish down; 1 means the
  // service gave no usable answer. In the offline case status 0 outweighs loginStatus 1, so a
  // login alone is not enough.
  std::vector<Case> cases = {
      {"account offline", kDouyinVideo, "douyin",
       Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":0,"loginStatus":1}]})"), 2,
       "Account preflight failed"},
      {"account missing", kDouyinVideo, "douyin", Reply::Json(R"({"data":[]})"), 2,
       "Account preflight failed"},
      {"shipinhao account without proxy", kShipinhaoVideo, "shipinhao",
       Reply::Json(
           R"({"data":[{"platformAccountId":"sph-1","status":1,"proxyInfo":{},"proxyId":null}]})"),
       2, "Cloud publish preflight failed"},
      {"account list fails", kDouyinVideo, "douyin", Reply::Json(R"({"message":"down"})", 500), 1,
       "down"},
      {"account list is html", kDouyinVideo, "douyin",
       Reply::Text("<html></html>", 200, "text/html"), 1, "API response was not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishEnv env;
    env.service.service.On("GET", "/v2/platform/accounts", c.accounts);
    // The publish endpoint would answer with success. If a failed check let the command carry on,
    // the post would be recorded and the count below would show it.
    env.service.service.On("POST", "/taskSets/v2", Reply::Json(R"({"data":"ts"})"));
    auto run = RunVmer({"publish", "video", c.platform, env.Payload(c.payload)});
    ExpectError(run, c.code, c.message);
    EXPECT_TRUE(TaskSetRequests(env).empty());
  }
}

// The next command of an account failure names the platform being
// published to, and it runs as printed.
TEST(PublishRunTest, AccountFailureNamesTheAccountListOfThePlatform) {
  PublishEnv env;
  env.service.service.On(
      "GET", "/v2/platform/accounts",
      Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":0,"loginStatus":1}]})"));
  auto run = RunVmer({"publish", "video", "douyin", env.Payload(kDouyinVideo)});
  ExpectError(run, 2, "Account preflight failed");
  const std::string next = run.Doc()["error"]["nextCommand"];
  // The user typed douyin, but the suggested command carries the Chinese name.
  EXPECT_EQ(next, "vmer accounts 抖音");
  // The suggestion is run for real. Listing accounts succeeds even though the account is offline,
  // so the user can see its state.
  auto listed = RunVmer({"accounts", "抖音"});
  EXPECT_EQ(listed.code, 0) << listed.err;
}

TEST(PublishRunTest, UnreachableServiceFailsAtTheAccountList) {
  PublishEnv env;
  // The override is declared after env so that the command looks for its service at a port where
  // nobody listens. Locals are destroyed in reverse order, so it also ends before env does.
  testing::ScopedBaseURL closed("http://127.0.0.1:" + std::to_string(testing::ClosedPort()) +
                                "/api");
  auto run = RunVmer({"publish", "video", "douyin", env.Payload(kDouyinVideo)});
  ExpectError(run, 1, "HTTP request failed");
}

TEST(PublishRunTest, TaskSetAnswersWhoseOutcomeIsUnknownSendTheAgentToTheListing) {
  struct Case {
    const char* name;
    Reply reply;
    std::string message;
  };
  // In these cases the post reached the service but the reply does not say which task set, if any,
  // came of it. A 200 status without an identifier is treated like a lost connection.
  std::vector<Case> cases = {
      {"connection closed without an answer", Reply::Drop(), "HTTP request failed"},
      {"no identifier", Reply::Json(R"({"data":{"status":"queued"}})"),
       "publish succeeded over HTTP but the response did not contain a taskSetId"},
      {"html", Reply::Text("<html>ok</html>", 200, "text/html"), "API response was not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishEnv env;
    ServeAccounts(env, R"([{"platformAccountId":"acc-1","status":1}])");
    env.service.service.On("POST", "/taskSets/v2", c.reply);
    auto run = RunVmer({"publish", "video", "douyin", env.Payload(kDouyinVideo)});
    ExpectError(run, 1, c.message);
    core::Json err = run.Doc()["error"];
    EXPECT_EQ(err["nextCommand"], "vmer query records list --limit 10");
    // The key must be absent and not just false: nothing in the error may invite an agent to send
    // the publish again.
    EXPECT_FALSE(err.contains("retryable"));
    EXPECT_NE(err["hint"].get<std::string>().find("vmer query records list --limit 10"),
              std::string::npos);
    // One request, even after the dropped connection: the command does not repeat the post by
    // itself.
    EXPECT_EQ(TaskSetRequests(env).size(), 1u);
  }
}

TEST(PublishRunTest, ServiceFailuresOfThePublishRequestPassThrough) {
  PublishEnv env;
  ServeAccounts(env, R"([{"platformAccountId":"acc-1","status":1}])");
  env.service.service.On("POST", "/taskSets/v2",
                         Reply::Json(R"({"message":"内容违规","code":"E1"})", 500));
  auto run = RunVmer({"publish", "video", "douyin", env.Payload(kDouyinVideo)});
  ExpectError(run, 1, "内容违规");
  // The service's message becomes the error message, and its own code is kept under details for
  // the reader.
  EXPECT_EQ(run.Doc()["error"]["details"]["code"], "E1");
  EXPECT_EQ(TaskSetRequests(env).size(), 1u);
}

TEST(PublishRunTest, LocalFallbackAfterAProxyFailure) {
  // This body, sent with status 400, is the refusal that opens the way to the local channel. The
  // blocks below vary the flags and the configured client.
  const char* proxyFailure = R"({"message":"account proxy missing","code":"PROXY_NOT_CONFIGURED"})";
  {
    SCOPED_TRACE("offered without the flag");
    // The second argument is the configured client id; it reappears in the suggested command.
    PublishEnv env("test-api-key", "desk-1");
    ServeAccounts(env, R"([{"platformAccountId":"acc-1","status":1}])");
    env.service.service.On("POST", "/taskSets/v2", Reply::Json(proxyFailure, 400));
    auto run = RunVmer({"publish", "video", "douyin", env.Payload(kDouyinVideo)});
    ExpectError(run, 1, "cloud publish failed; local publish fallback is available");
    core::Json err = run.Doc()["error"];
    EXPECT_EQ(err["category"], "publish_channel_fallback");
    EXPECT_EQ(err["details"], "account proxy missing");
    // Payload is called a second time to build the expected text, so the comparison relies on it
    // giving the same path for the same content. The command spells out channel and client, and
    // the user can run it unchanged.
    EXPECT_EQ(err["nextCommand"], "vmer publish video 抖音 " + env.Payload(kDouyinVideo) +
                                      " --publish-channel local --client-id desk-1");
    EXPECT_EQ(TaskSetRequests(env).size(), 1u);
  }
  {
    SCOPED_TRACE("automatic with a configured client");
    PublishEnv env("test-api-key", "desk-1");
    ServeAccounts(env, R"([{"platformAccountId":"acc-1","status":1}])");
    // One handler serves both attempts and tells them apart by the channel in the body: the cloud
    // request is refused and the local one succeeds. That reply names its identifier id and not
    // taskSetId, and it has to be accepted all the same.
    env.service.service.On("POST", "/taskSets/v2", [&](const RecordedRequest& r) {
      if (ParseFixture(r.body)["publishChannel"] == "cloud") return Reply::Json(proxyFailure, 400);
      return Reply::Json(R"({"data":{"id":"local-ts"}})");
    });
    auto run =
        RunVmer({"publish", "video", "douyin", env.Payload(kDouyinVideo), "--auto-fallback-local"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Doc()["data"]["taskSetId"], "local-ts");
    auto sent = TaskSetRequests(env);
    ASSERT_EQ(sent.size(), 2u);
    core::Json second = ParseFixture(sent[1].body);
    EXPECT_EQ(second["publishChannel"], "local");
    EXPECT_EQ(second["clientId"], "desk-1");
    // The client was configured from the start, yet the cloud request does not mention it. Only
    // the second, local request does.
    EXPECT_FALSE(ParseFixture(sent[0].body).contains("clientId"));
  }
  {
    SCOPED_TRACE("automatic without a configured client");
    PublishEnv env;
    ServeAccounts(env, R"([{"platformAccountId":"acc-1","status":1}])");
    env.service.service.On("POST", "/taskSets/v2", Reply::Json(proxyFailure, 400));
    auto run =
        RunVmer({"publish", "video", "douyin", env.Payload(kDouyinVideo), "--auto-fallback-local"});
    // The cloud request has been sent and refused by now, but the local retry lacks a client. The
    // command ends with the code for bad input, 2, and the count stays at one.
    ExpectError(run, 2, "clientId is required when publishChannel is \"local\"");
    EXPECT_EQ(TaskSetRequests(env).size(), 1u);
  }
  {
    SCOPED_TRACE("local channel never falls back");
    PublishEnv env;
    env.service.service.On("POST", "/taskSets/v2", Reply::Json(proxyFailure, 400));
    ServeAccounts(env, R"([{"platformAccountId":"acc-1","status":1}])");
    auto run =
        RunVmer({"publish", "video", "douyin", env.Payload(kDouyinVideo), "--publish-channel",
                 "local", "--client-id", "c-2", "--auto-fallback-local"});
    // The publish is already local, so there is nothing to fall back to. The service's message
    // comes through as it is, despite the flag.
    ExpectError(run, 1, "account proxy missing");
    auto sent = TaskSetRequests(env);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ParseFixture(sent[0].body)["clientId"], "c-2");
  }
}

TEST(PublishRunTest, AGatewayFailureThatMentionsAProxyIsNeverPublishedAgain) {
  // Apache's page for a 502 reads "Proxy Error": the task set may exist all
  // the same, so neither the fallback offer nor the automatic retry applies.
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> flags;
  };
  // The last case carries the very code that sets off the fallback when the status is 400. With
  // 504 it must not, so the status has to be weighed before the code.
  std::vector<Case> cases = {
      {"502 page, no flag",
       Reply::Text("<html><title>502 Proxy Error</title></html>", 502, "text/html"),
       {}},
      {"502 page, automatic fallback",
       Reply::Text("<html><title>502 Proxy Error</title></html>", 502, "text/html"),
       {"--auto-fallback-local"}},
      {"504 with a proxy code, automatic fallback",
       Reply::Json(R"({"message":"proxy timeout","code":"PROXY_NOT_CONFIGURED"})", 504),
       {"--auto-fallback-local"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishEnv env("test-api-key", "desk-1");
    ServeAccounts(env, R"([{"platformAccountId":"acc-1","status":1}])");
    env.service.service.On("POST", "/taskSets/v2", c.reply);
    std::vector<std::string> args = {"publish", "video", "抖音", env.Payload(kDouyinVideo)};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto run = RunVmer(args);
    // The message differs between the HTML pages and the JSON body, so the checks are made singly
    // here and not through ExpectError.
    EXPECT_EQ(run.code, 1) << run.err;
    core::Json err = run.Doc()["error"];
    EXPECT_NE(err["message"], "cloud publish failed; local publish fallback is available");
    EXPECT_NE(err["category"], "publish_channel_fallback");
    EXPECT_FALSE(err.contains("retryable"));
    EXPECT_EQ(err["nextCommand"], "vmer query records list --limit 10");
    EXPECT_NE(err["hint"].get<std::string>().find("vmer query records list --limit 10"),
              std::string::npos);
    auto sent = TaskSetRequests(env);
    ASSERT_EQ(sent.size(), 1u);
    // The single request went to the cloud channel, which rules out a silent switch to local.
    EXPECT_EQ(ParseFixture(sent[0].body)["publishChannel"], "cloud");
  }
}

TEST(PublishRunTest, InstagramGuards) {
  {
    // The key as written is made of ASCII characters only, since its Chinese part is
    // percent-encoded. It is still refused, so the check has to look at what the escapes stand
    // for. A dry run is enough to find this.
    SCOPED_TRACE("non-ASCII key refused in a dry run");
    PublishEnv env;
    auto run =
        RunVmer({"publish", "video", "Instagram",
                 env.Payload(WithKey(kInstagramVideo, "up/%E8%A7%86%E9%A2%91.mp4")), "--dry-run"});
    ExpectError(run, 2, "Instagram publish requires an ASCII-only uploaded video key");
    EXPECT_EQ(run.Doc()["error"]["category"], "instagram_media_key");
  }
  {
    SCOPED_TRACE("fetch failure mapped instead of a fallback");
    PublishEnv env;
    ServeAccounts(env, R"([{"platformAccountId":"ig-1","status":1}])");
    // The raw string uses the delimiter J because the message contains a closing bracket followed
    // by a quote, which would end a plain raw string early.
    env.service.service.On(
        "POST", "/taskSets/v2",
        Reply::Json(
            R"J({"message":"Media could not be fetched (proxy)","code":"PROXY_NOT_CONFIGURED"})J",
            400));
    auto run = RunVmer({"publish", "video", "instagram",
                        env.Payload(WithKey(kInstagramVideo, "a.mp4")), "--auto-fallback-local"});
    // Code and status match a proxy refusal and the automatic fallback is switched on, yet the
    // media fetch failure takes precedence. Another channel would not change the video key, so the
    // advice is to upload the file under an ASCII name.
    ExpectError(run, 1, "Media could not be fetched (proxy)");
    EXPECT_EQ(run.Doc()["error"]["category"], "instagram_media_fetch");
    EXPECT_EQ(run.Doc()["error"]["nextCommand"], "vmer upload --file <ascii_video_name>.mp4");
    EXPECT_EQ(TaskSetRequests(env).size(), 1u);
  }
}

TEST(PublishRunTest, LocalPipelineErrors) {
  PublishEnv env;
  std::string tooLong = kDouyinVideo;
  // The search text includes both quotes, so it finds the title and not the description, which
  // starts with the same word. It is 8 bytes long: two quotes and two characters of three bytes
  // each. Forty letters take its place, more than the schema allows.
  tooLong.replace(tooLong.find("\"周末\""), 8, "\"" + std::string(40, 'x') + "\"");
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after "publish"; "%P" is the payload path
    std::string payload;
    int code;
    std::string message;
    std::string nextCommand;  // "%P" is the payload path
  };
  // No account list is served in this test, since these failures are found locally. The same
  // schema failure suggests validate in a real publish and the field list in a dry run. The case
  // with wrong types everywhere must end in an ordinary error, and the channel is the one
  // reported.
  std::vector<Case> cases = {
      {"swapped arguments",
       {"抖音", "video", "%P"},
       kDouyinVideo,
       2,
       "publish arguments appear to be in the wrong order",
       "vmer publish video 抖音 %P"},
      {"not a json file",
       {"video", "douyin", "payload.txt"},
       kDouyinVideo,
       2,
       "publish requires a payload.json file",
       ""},
      {"two platforms",
       {"video", "douyin,xhs", "%P"},
       kDouyinVideo,
       2,
       "publish supports exactly one platform per command",
       ""},
      {"positional client without local",
       {"video", "douyin", "%P", "desk"},
       kDouyinVideo,
       2,
       "positional clientId requires local publish channel",
       "vmer publish video douyin %P --publish-channel local --client-id desk"},
      {"schema failure in a real publish",
       {"video", "douyin", "%P"},
       tooLong,
       2,
       "Schema validation failed",
       "vmer validate 抖音 video %P"},
      {"schema failure in a dry run",
       {"video", "douyin", "%P", "--dry-run"},
       tooLong,
       2,
       "Schema validation failed",
       "vmer schema fields 抖音 video"},
      {"no schema for the platform",
       {"video", "kuaishou", "%P"},
       kDouyinVideo,
       2,
       "Schema file is required for publish validation",
       "vmer schema list"},
      {"legacy payload",
       {"video", "douyin", "%P"},
       R"({"accountForms":[]})",
       2,
       "Legacy publish payload is not supported",
       ""},
      {"preflight",
       {"video", "douyin", "%P", "--dry-run"},
       R"({"action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":[
          {"platformAccountId":"acc-1","contentPublishForm":{"title":"t"}}]}})",
       2,
       "Publish preflight failed",
       ""},
      {"wrong types everywhere",
       {"video", "douyin", "%P", "--dry-run"},
       R"({"action":1,"publishType":[],"platforms":"抖音","publishChannel":7,"publishArgs":{"accountForms":[7]},
          "cover":"x","coverKey":1,"desc":null,"taskSetId":{},"isDraft":"yes"})",
       2,
       "publishChannel must be \"cloud\" or \"local\"",
       ""},
      {"missing file", {"video", "douyin", "missing.json"}, "", 5, "Failed to run command", ""},
      {"invalid json", {"video", "douyin", "%P"}, "{\"a\":1,}", 2, "Invalid JSON payload", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"publish"};
    // The payload is written for each case, even where the arguments name another file, so path is
    // valid for the replacements below.
    std::string path = env.Payload(c.payload);
    // Only an argument that is exactly %P is replaced. In the expected command the marker sits
    // inside a longer text and is searched for.
    for (const auto& a : c.args) args.push_back(a == "%P" ? path : a);
    auto run = RunVmer(args);
    ExpectError(run, c.code, c.message);
    std::string next = c.nextCommand;
    if (auto at = next.find("%P"); at != std::string::npos) next.replace(at, 2, path);
    // The default turns a missing key into an empty string, so an empty expectation means that no
    // next command is offered.
    EXPECT_EQ(run.Doc()["error"].value("nextCommand", ""), next);
  }
  // The environment is shared by the whole loop, so this one check covers every case.
  EXPECT_TRUE(TaskSetRequests(env).empty());
}

TEST(PublishRunTest, PreflightLinesListEveryProblem) {
  PublishEnv env;
  // The form lacks an account id, a video and a cover, so one run meets several problems at once.
  auto run = RunVmer({"publish", "video", "douyin",
                      env.Payload(R"({"action":"publish","publishType":"video","platforms":["抖音"],
                        "publishArgs":{"accountForms":[{"contentPublishForm":{"title":"<title>"}}]}})"),
                      "--dry-run"});
  ExpectError(run, 2, "Publish preflight failed");
  core::Json err = run.Doc()["error"];
  EXPECT_EQ(err["hint"], "请先完成资源上传、账号校验，并确保发布参数中不包含外部 URL。");
  // A lower bound leaves room for further checks to add lines, while still proving that the first
  // problem does not hide the others.
  EXPECT_GE(err["details"].size(), 3u);
}

TEST(PublishRunTest, ArgumentCountIsCheckedByTheParser) {
  // No environment is set up because the parser refuses the line first. The count leaves out the
  // word publish itself: type, platform and payload file are needed, and the fourth place is for a
  // client id.
  auto run = RunVmer({"publish", "video", "抖音"});
  ExpectError(run, 2, "accepts between 3 and 4 arg(s), received 2");
}

// A failure after the arguments were read names the line to run with the
// type, the platform and the payload file of this command and the
// configured client id; it runs as printed.
TEST(PublishRunTest, CloudPreflightNamesThisPublishToRunLocally) {
  PublishEnv env("test-api-key", "desk-1");
  // The account is online but its proxy information is empty, which blocks a cloud publish while
  // leaving the local channel open.
  env.service.service.On(
      "GET", "/v2/platform/accounts",
      Reply::Json(R"({"data":[{"platformAccountId":"sph-1","status":1,"proxyInfo":{}}]})"));
  const std::string path = env.Payload(kShipinhaoVideo);
  auto run = RunVmer({"publish", "video", "视频号", path});
  ExpectError(run, 2, "Cloud publish preflight failed");
  const std::string next = run.Doc()["error"]["nextCommand"];
  EXPECT_EQ(next,
            "vmer publish video 视频号 " + path + " --publish-channel local --client-id desk-1");
  EXPECT_TRUE(TaskSetRequests(env).empty());
  // As a dry run, the line passes.
  auto dry = RunVmer({"publish", "video", "视频号", path, "--publish-channel", "local",
                      "--client-id", "desk-1", "--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  // A client id given on the command line is the one named.
  auto given = RunVmer({"publish", "video", "视频号", path, "--client-id", "desk-2"});
  ExpectError(given, 2, "Cloud publish preflight failed");
  // The configured client is still desk-1, so this shows that the command line takes precedence
  // over the configuration.
  EXPECT_EQ(given.Doc()["error"]["nextCommand"],
            "vmer publish video 视频号 " + path + " --publish-channel local --client-id desk-2");
}

}  // namespace
}  // namespace vmer

namespace vmer {
namespace {

// --wait follows the task set: the service's "success" for an article
// saved as a platform draft is reported as what it is.
TEST(PublishRunTest, WaitFollowsTheTaskSetToEachAccountsEnd) {
  // Waiting is replaced for the length of the test: no real time passes, and the requested delays
  // are added up in sleptMs.
  testing::InstantWaits waits;
  PublishEnv env;
  auto& service = env.service.service;
  ServeAccounts(env, R"([{"platformAccountId":"wx-1","status":1}])");
  service.On("POST", "/taskSets/v2",
             Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-w"}})"));
  // The handler captures the counter by reference and reports the account as pending twice before
  // the third poll ends the wait.
  int polls = 0;
  service.On("GET", "/v2/taskSets/ts-w/tasks", [&](const RecordedRequest&) {
    ++polls;
    return Reply::Json(polls < 3 ? R"({"data":[{"platformAccountId":"wx-1","status":"pending"}]})"
                                 : R"({"data":[{"platformAccountId":"wx-1","status":"success",
                                       "statusText":"发布成功","message":"发布成功"}]})");
  });
  // The idempotency key happens to have the same text as the account id; the two are unrelated.
  auto run = RunVmer({"publish", "article", "微信公众号", env.Payload(kWeixinArticle), "--wait",
                      "--idempotency-key", "wx-1"});
  ASSERT_EQ(run.code, 0) << run.err;
  core::Json data = run.Doc()["data"];
  EXPECT_EQ(data["taskSetId"], "ts-w");
  EXPECT_EQ(data["status"]["final"], true);
  EXPECT_EQ(data["status"]["accounts"][0]["state"], "platform-draft");
  EXPECT_EQ(polls, 3);
  // Three delays go with three polls, each twice as long as the one before: 1000, 2000 and 4000
  // ms, 7000 in all.
  EXPECT_EQ(waits.sleptMs, 1000 + 2000 + 4000);
  EXPECT_EQ(TaskSetRequests(env).size(), 1u);
  // A separate command reads the journal back. It holds the state reached while waiting, not just
  // the fact that the request was sent.
  CliRun history = RunVmer({"history"});
  EXPECT_EQ(
      history.Doc()["data"][0]["accounts"],
      core::Json::parse(R"([{"id":"wx-1","platformDraft":true,"finalState":"platform-draft"}])"));
}

TEST(PublishRunTest, AWaitThatEndsBadlyIsAnErrorNamingTheTaskSet) {
  testing::InstantWaits waits;
  PublishEnv env;
  auto& service = env.service.service;
  ServeAccounts(env, R"([{"platformAccountId":"db-1","status":1}])");
  service.On("POST", "/taskSets/v2",
             Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-d"}})"));
  // Here the tasks are nested under data.tasks, while the test above serves them directly as the
  // data array. Both shapes have to be understood.
  service.On("GET", "/v2/taskSets/ts-d/tasks",
             Reply::Json(R"({"data":{"tasks":[{"platformAccountId":"db-1","status":"failed",
                 "message":"账号登录已过期"}]}})"));
  auto run = RunVmer({"publish", "article", "douban", env.Payload(kDoubanArticle), "--wait"});
  // The publish request itself was accepted. The exit code reflects what became of it on the
  // platform, which --wait makes part of the result.
  EXPECT_EQ(run.code, 1);
  core::Json err = run.Doc()["error"];
  EXPECT_EQ(err["category"], "publish_failed_on_platform");
  // Unlike the contains checks further up, this one accepts either a missing key or an explicit
  // false.
  EXPECT_FALSE(err.value("retryable", false));
  EXPECT_EQ(err["details"]["taskSetIds"], core::Json::parse(R"(["ts-d"])"));
  // The platform's own message is carried along as the reason, so the user learns that the login
  // has expired and is sent to the account list.
  EXPECT_EQ(err["details"]["taskSets"][0]["accounts"][0]["reason"], "账号登录已过期");
  EXPECT_EQ(err["nextCommand"], "vmer accounts douban");
  // Sent once: a re-run meets the journal, whatever the wait said.
  auto again = RunVmer({"publish", "article", "douban", env.Payload(kDoubanArticle)});
  // The second run leaves out --wait but has the same content, and the journal recognises it. The
  // count below stays at one, so it was stopped before the post.
  EXPECT_EQ(again.Doc()["error"]["message"], "publish already sent");
  EXPECT_EQ(TaskSetRequests(env).size(), 1u);

  auto bad = RunVmer(
      {"publish", "article", "douban", env.Payload(kDoubanArticle), "--wait", "--timeout", "soon"});
  // A timeout that is not a duration counts as bad input, and the command ends without another
  // task set being posted.
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(TaskSetRequests(env).size(), 1u);
}

}  // namespace
}  // namespace vmer
