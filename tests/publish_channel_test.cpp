/*
 * Checks the decisions made around a publish: which channel and client id apply, whether platform,
 * proxies, media keys and accounts allow it, and how a failure is turned into advice. Most tests
 * are tables of inputs run through one function of publish, with a trace naming the failing row.
 * Error texts, details and next commands are compared exactly, so rewording one in the program
 * breaks the test. Only the account tests send requests, which a fake service answers.
 */
#include "publish/channel.hpp"

#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

using testing::ParseFixture;
using testing::Reply;
using testing::ServiceEnv;

config::Config ConfigWithClient(const std::string& clientId) {
  config::Config cfg;
  cfg.localClientId = clientId;
  return cfg;
}

// The channel comes from the flag, then the payload, then defaults to cloud. The client id comes
// from the flag, then the positional argument, the payload and the configuration, and is used for
// local only: a cloud result has an empty one. Values are trimmed before they are compared, so "
// local " counts as local and " f " becomes f.
TEST(ResolvePublishModeTest, PrecedenceOfFlagsPositionalPayloadAndConfiguration) {
  struct Case {
    const char* name;
    const char* payload;
    const char* positional;
    const char* flagChannel;
    const char* flagClient;
    const char* configured;
    std::string channel;
    std::string client;
  };
  // The row with a positional id, a local payload and a cloud flag shows that the two checks are
  // separate: the payload's local is enough to admit the positional id, then the flag still makes
  // the channel cloud and the id is dropped.
  std::vector<Case> cases = {
      {"empty payload is cloud", "{}", "", "", "", "cfg", "cloud", ""},
      {"payload local with client", R"({"publishChannel":"local","clientId":"p"})", "", "", "",
       "cfg", "local", "p"},
      {"flag client wins over payload", R"({"publishChannel":"local","clientId":"p"})", "", "",
       " f ", "cfg", "local", "f"},
      {"client flag alone stays cloud", "{}", "", "", "f", "cfg", "cloud", ""},
      {"payload local takes the configured client", R"({"publishChannel":" local "})", "", "", "",
       " cfg ", "local", "cfg"},
      {"positional with payload local", R"({"publishChannel":"local","clientId":"p"})", " pos ", "",
       "", "", "local", "pos"},
      {"positional with flag local", "{}", "pos", "local", "", "", "local", "pos"},
      {"client flag beats positional", "{}", "pos", "local", "f", "", "local", "f"},
      {"flag cloud beats payload local", R"({"publishChannel":"local","clientId":"p"})", "",
       "cloud", "", "", "cloud", ""},
      {"flag local over payload cloud", R"({"publishChannel":"cloud","clientId":"p"})", "", "local",
       "", "", "local", "p"},
      {"null channel is cloud", R"({"publishChannel":null,"clientId":"p"})", "", "", "", "",
       "cloud", ""},
      {"positional accepted by the payload, then flag cloud", R"({"publishChannel":"local"})",
       "pos", "cloud", "", "", "cloud", ""},
      {"blank payload channel is cloud", R"({"publishChannel":"  "})", "", "", "", "", "cloud", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mode = publish::ResolvePublishMode(ParseFixture(c.payload), c.positional, c.flagChannel,
                                            c.flagClient, ConfigWithClient(c.configured));
    ASSERT_TRUE(mode.ok()) << mode.error().message;
    EXPECT_EQ(mode->channel, c.channel);
    EXPECT_EQ(mode->clientId, c.client);
  }
}

// Channel names are case-sensitive, in the flag and in the payload alike. A configured client id
// does not make a publish local, so the first row fails although "cfg" is there.
TEST(ResolvePublishModeTest, Errors) {
  struct Case {
    const char* name;
    const char* payload;
    const char* positional;
    const char* flagChannel;
    const char* configured;
    std::string message;
  };
  std::vector<Case> cases = {
      {"positional without local", "{}", "pos", "", "cfg",
       "positional clientId requires local publish channel"},
      {"local without any client", R"({"publishChannel":"local"})", "", "", "",
       "clientId is required when publishChannel is \"local\""},
      {"capitalised flag channel", "{}", "", "Local", "cfg",
       "publishChannel must be \"cloud\" or \"local\""},
      {"capitalised payload channel", R"({"publishChannel":"Cloud"})", "", "", "",
       "publishChannel must be \"cloud\" or \"local\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mode = publish::ResolvePublishMode(ParseFixture(c.payload), c.positional, c.flagChannel,
                                            "", ConfigWithClient(c.configured));
    ASSERT_FALSE(mode.ok());
    EXPECT_EQ(mode.error().message, c.message);
    EXPECT_EQ(mode.error().type, "validation_error");
    EXPECT_TRUE(mode.error().retryable);
  }

  // These calls check the advice that goes with each error. The positional id is carried into the
  // suggested command, so the user can run it with the id already typed.
  auto positional = publish::ResolvePublishMode(core::Json::object(), "pos", "", "", {});
  EXPECT_EQ(
      positional.error().nextCommand,
      "vmer publish <type> <platform> <payload.json> --publish-channel local --client-id pos");
  EXPECT_EQ(positional.error().details->size(), 2u);
  auto missing =
      publish::ResolvePublishMode(ParseFixture(R"({"publishChannel":"local"})"), "", "", "", {});
  EXPECT_EQ(missing.error().nextCommand, "vmer config set-local-client-id <clientId>");
  EXPECT_EQ(missing.error().hint, "本机发布必须指定 clientId，可通过配置或命令参数提供。");
  EXPECT_EQ(missing.error().details->size(), 3u);
  // The value is trimmed before it is quoted back, hence "Local" without its spaces. No command is
  // suggested for a misspelt channel.
  auto channel = publish::ResolvePublishMode(core::Json::object(), "", " Local ", "", {});
  EXPECT_EQ(*channel.error().details, core::Json::array({"got \"Local\""}));
  EXPECT_EQ(channel.error().nextCommand, "");
}

// Client ids are bounded in characters, wherever they come from.
TEST(ResolvePublishModeTest, ClientIdsAreBounded) {
  const std::string longest(256, 'c');
  std::string chinese;
  // Each of these characters takes three bytes in UTF-8, so the id is 768 bytes long but still 256
  // characters; a bound counted in bytes would refuse it.
  for (int i = 0; i < 256; ++i) chinese += "端";
  struct Case {
    const char* name;
    std::string payload;
    std::string positional;
    std::string flagClient;
    std::string source;  // empty: accepted
  } cases[] = {
      {"flag at the bound", "{}", "", longest, ""},
      {"multi-byte at the bound", "{}", "", chinese, ""},
      {"flag past it", "{}", "", longest + "c", "--client-id"},
      {"positional past it", "{}", longest + "c", "", "positional clientId"},
      {"payload past it", R"({"clientId":")" + longest + R"(c"})", "", "", "clientId"},
  };
  // The channel flag is local throughout, because a cloud publish uses no client id. Each refused
  // id has 257 characters, one past the bound, and the source tells the user which of the three
  // inputs to shorten.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mode = publish::ResolvePublishMode(ParseFixture(c.payload), c.positional, "local",
                                            c.flagClient, {});
    if (c.source.empty()) {
      ASSERT_TRUE(mode.ok()) << mode.error().message;
      continue;
    }
    ASSERT_FALSE(mode.ok());
    EXPECT_EQ(mode.error().type, "validation_error");
    EXPECT_EQ(mode.error().message, "clientId is too long");
    EXPECT_EQ((*mode.error().details)["source"], c.source);
    EXPECT_EQ((*mode.error().details)["length"], 257);
  }
}

// Known names are mapped to the Chinese one, and unknown names pass through trimmed. Empty pieces
// between commas are dropped before counting, so " , xhs ,, " is one platform.
TEST(SinglePlatformTest, ExactlyOnePlatformAsItsChineseName) {
  EXPECT_EQ(*publish::SinglePlatform("douyin"), "抖音");
  EXPECT_EQ(*publish::SinglePlatform(" , xhs ,, "), "小红书");
  EXPECT_EQ(*publish::SinglePlatform(" Unknown "), "Unknown");
  EXPECT_EQ(publish::SplitPlatforms("douyin, 视频号 ,"),
            (std::vector<std::string>{"抖音", "视频号"}));
  // None and several are refused with the same message. Duplicates are not merged: the same
  // platform given twice counts as two.
  for (const char* bad : {"douyin,xhs", "", " , ", "抖音,抖音"}) {
    SCOPED_TRACE(bad);
    auto p = publish::SinglePlatform(bad);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message, "publish supports exactly one platform per command");
    EXPECT_EQ(p.error().hint, "单次 publish 命令只支持一个平台，请拆分成多次调用。");
  }
}

TEST(CloudProxyTest, AccountsWithoutAProxyStopACloudShipinhaoPublish) {
  struct Case {
    const char* account;
    bool proxy;
  };
  // One usable field is enough: a proxyInfo object with something in it, a proxyId that is a
  // number or non-blank text, or a non-blank kuaidailiArea. Empty objects, nulls, blanks and a
  // proxyInfo of the wrong type count as no proxy.
  std::vector<Case> cases = {
      {R"({"proxyInfo":{"ip":"1"}})", true}, {R"({"proxyInfo":{},"proxyId":null})", false},
      {R"({"proxyId":" 7 "})", true},        {R"({"proxyId":12})", true},
      {R"({"kuaidailiArea":"  "})", false},  {R"({"kuaidailiArea":"北京"})", true},
      {R"({"proxyInfo":"x"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(publish::AccountHasCloudProxy(ParseFixture(c.account)), c.proxy);
  }

  publish::AccountsByID accounts = {
      {"a1",
       ParseFixture(R"({"platformAccountId":"a1","name":"甲","proxyInfo":{},"proxyId":null})")},
      {"a2", ParseFixture(R"({"platformAccountId":"a2","name":"乙","proxyId":"p"})")},
  };
  // Only a1 lacks a proxy, so the details name 甲 and leave out 乙. The channel is trimmed first, so
  // " cloud " is still checked.
  auto err = publish::AssertCloudChannelReady(" cloud ", {"视频号"}, accounts);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "Cloud publish preflight failed");
  EXPECT_EQ(*err.error().details, core::Json::array({"以下账号未设置代理，请先设置代理：甲"}));
  EXPECT_EQ(
      err.error().nextCommand,
      "vmer publish <type> 视频号 <payload.json> --publish-channel local --client-id <clientId>");
  // The same accounts pass once the channel is local or the platform is another one. The last call
  // shows that the alias shipinhao is held to the same rule as 视频号.
  EXPECT_TRUE(publish::AssertCloudChannelReady("local", {"视频号"}, accounts).ok());
  EXPECT_TRUE(publish::AssertCloudChannelReady("cloud", {"抖音"}, accounts).ok());
  EXPECT_FALSE(publish::AssertCloudChannelReady("cloud", {"shipinhao"}, accounts).ok());
}

// Percent escapes are decoded before the text is judged, so a key made of ASCII characters can
// still fail: %E8 stands for a byte above 127.
TEST(InstagramTest, VideoKeysMustBeASCII) {
  EXPECT_TRUE(publish::IsASCIIString(""));
  EXPECT_TRUE(publish::IsASCIIString(" clip-01_a.mp4 "));
  EXPECT_TRUE(publish::IsASCIIString("a%20b.mp4"));
  EXPECT_TRUE(publish::IsASCIIString("100%.mp4"));  // malformed escape: judged as written
  EXPECT_FALSE(publish::IsASCIIString("视频.mp4"));
  EXPECT_FALSE(publish::IsASCIIString("%E8%A7%86%E9%A2%91.mp4"));
  // A malformed escape anywhere: the text is judged as written.
  EXPECT_TRUE(publish::IsASCIIString("%E8%A7%86%zz"));
  // The first form is a string and is skipped, but still counts in the index, so the first bad key
  // is reported at accountForms[2]. Its value is trimmed but keeps its escapes. The form after it
  // is bad too, yet only the first is reported.
  core::Json body = ParseFixture(R"({"publishArgs":{"accountForms":[
      "x", {"video":{"key":"ok.mp4"}}, {"video":{"key":" up/%E8%A7%86.mp4 "}}, {"video":{"key":"视频"}}]}})");
  auto err = publish::ValidateInstagramMediaKeys("instagram", " video ", body);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "Instagram publish requires an ASCII-only uploaded video key");
  EXPECT_EQ(err.error().category, "instagram_media_key");
  EXPECT_EQ(err.error().type, "validation_error");
  EXPECT_EQ(*err.error().details, (core::Json{{"path", "publishArgs.accountForms[2].video.key"},
                                              {"value", "up/%E8%A7%86.mp4"}}));
  EXPECT_EQ(err.error().nextCommand, "vmer upload --file <ascii_video_name>.mp4");
  // The same body passes for another publish type or another platform, since the rule concerns
  // Instagram videos only.
  EXPECT_TRUE(publish::ValidateInstagramMediaKeys("Instagram", "imageText", body).ok());
  EXPECT_TRUE(publish::ValidateInstagramMediaKeys("抖音", "video", body).ok());
}

// A recognised fetch failure is rebuilt with a category, a hint and an upload command, while the
// remote message and details are kept. An empty result means that the error is not of this kind
// and the caller still has the original.
TEST(InstagramTest, FetchFailuresAreMapped) {
  auto remote =
      core::Error::Remote("Media could not be fetched from URI", core::Json{{"code", "X"}});
  auto mapped = publish::MapInstagramMediaFetchError("Instagram", "video", remote);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->message, "Media could not be fetched from URI");
  EXPECT_EQ(mapped->category, "instagram_media_fetch");
  EXPECT_EQ(mapped->type, "remote_error");
  EXPECT_EQ(*mapped->details, remote.details);
  EXPECT_EQ(mapped->nextCommand, "vmer upload --file <ascii_video_name>.mp4");
  EXPECT_NE(mapped->hint.find("Instagram/Meta 在创建发布容器时无法拉取视频"), std::string::npos);

  // Matching ignores case. A plain error has no details of its own, so its text moves there and a
  // general message takes its place; the type becomes remote_error as well.
  auto plain = publish::MapInstagramMediaFetchError("instagram", "video",
                                                    core::Error::Plain("VIDEO DOWNLOAD FAILED"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->message, "Instagram could not fetch the uploaded video media");
  EXPECT_EQ(*plain->details, "VIDEO DOWNLOAD FAILED");
  EXPECT_EQ(plain->type, "remote_error");

  // Type, platform and message must all fit; each of these calls breaks one of the three.
  EXPECT_FALSE(publish::MapInstagramMediaFetchError("Instagram", "imageText", remote));
  EXPECT_FALSE(publish::MapInstagramMediaFetchError("抖音", "video", remote));
  EXPECT_FALSE(publish::MapInstagramMediaFetchError("Instagram", "video",
                                                    core::Error::Remote("quota exceeded")));
}

TEST(LocalFallbackTest, ProxyFailuresOfACloudPublishQualify) {
  struct Case {
    const char* name;
    core::Error err;
    const char* channel;
    bool offer;
  };
  // Either the code in the details or the message can qualify an error. The code is compared
  // trimmed and without regard to case, and the message may mention a proxy in English or Chinese.
  // A local publish never qualifies, as there is nothing to fall back to. In the last row the
  // details are a bare string, so no code is read from them, and the message "x" says nothing.
  std::vector<Case> cases = {
      {"proxy code", core::Error::Remote("x", core::Json{{"code", " proxy_not_configured "}}),
       "cloud", true},
      {"proxy word", core::Error::Remote("Account Proxy unavailable"), " cloud ", true},
      {"chinese text", core::Error::Remote("账号代理不存在"), "cloud", true},
      {"plain error", core::Error::Plain("proxy connect failed"), "cloud", true},
      {"local channel", core::Error::Remote("x", core::Json{{"code", "PROXY_NOT_CONFIGURED"}}),
       "local", false},
      {"other failure", core::Error::Remote("quota", core::Json{{"code", "Q"}}), "cloud", false},
      {"details not an object", core::Error::Remote("x", core::Json("PROXY_NOT_CONFIGURED")),
       "cloud", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(publish::ShouldOfferLocalPublishRetry(c.err, c.channel), c.offer);
  }

  // The source error has no details, so its message is carried there. The result is not retryable
  // as it stands: the way on is the local command it suggests.
  auto fallback =
      publish::BuildLocalFallbackError("抖音", "video", "", core::Error::Remote("no proxy"));
  EXPECT_EQ(fallback.message, "cloud publish failed; local publish fallback is available");
  EXPECT_EQ(fallback.type, "remote_error");
  EXPECT_EQ(fallback.category, "publish_channel_fallback");
  EXPECT_FALSE(fallback.retryable);
  EXPECT_EQ(*fallback.details, "no proxy");
  EXPECT_EQ(
      fallback.nextCommand,
      "vmer publish video 抖音 <payload.json> --publish-channel local --client-id <clientId>");
}

// Each test gets its own service and client. The order of the members matters: env is built before
// the client and destroyed after it.
class ResolveTargetAccountsTest : public ::testing::Test {
 protected:
  ServiceEnv env;
  api::Client client = testing::TestClient();
};

TEST_F(ResolveTargetAccountsTest, EveryPageIsReadAndEachWantedAccountTestedOnce) {
  // Page one holds two of three accounts, so a second page is needed. The request asks for 50 per
  // page, so stopping must depend on what the reply reports, not on the size asked for; otherwise
  // a2 would never be seen. The second page names its account by id instead of platformAccountId,
  // and both must be understood.
  env.service.On("GET", "/v2/platform/accounts", [](const testing::RecordedRequest& r) {
    if (r.Param("page") == "1") {
      return Reply::Json(R"({"data":{"list":[{"platformAccountId":"a1","status":1},
          {"platformAccountId":"other","status":0}],"totalSize":3,"page":1,"size":2}})");
    }
    return Reply::Json(R"({"data":{"list":[{"id":"a2","status":0,"loginStatus":1}],
        "totalSize":3,"page":2,"size":2}})");
  });
  // All problems are gathered into one error instead of stopping at the first. Being logged in
  // does not help a2, because status alone decides, and the repeated a1 adds no entry.
  auto found = publish::ResolveTargetAccounts(client, {"抖音"}, {"a1", "a1", "a2", "gone"});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, "Account preflight failed");
  EXPECT_EQ(*found.error().details,
            core::Json::array({"account a2: status=0; publish requires status=1",
                               "account gone: not found in target platform account list"}));
  EXPECT_EQ(found.error().nextCommand, "vmer accounts 抖音");
  EXPECT_EQ(found.error().hint, "请先运行账号查询，确认目标账号存在且状态为在线。");
  // Taken before the next call, so the count covers the first lookup alone: two pages, two
  // requests.
  auto requests = env.service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Param("platform"), "抖音");
  EXPECT_EQ(requests[0].Param("size"), "50");
  EXPECT_EQ(requests[1].Param("page"), "2");

  // The wanted id is given twice but gives one entry, keyed by the account id.
  auto ok = publish::ResolveTargetAccounts(client, {"抖音"}, {"a1", "a1"});
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ(ok->at("a1")["status"], 1);
}

// A failed listing must keep the service's own message and not be reported as a missing account.
TEST_F(ResolveTargetAccountsTest, ListFailuresPassThrough) {
  env.service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"message":"boom"})", 500));
  auto found = publish::ResolveTargetAccounts(client, {"抖音"}, {"a1"});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, "boom");
  EXPECT_EQ(found.error().type, "remote_error");
}

}  // namespace
}  // namespace vmer
