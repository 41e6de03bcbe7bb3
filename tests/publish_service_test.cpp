/*
 * Drives the publish service's check, dry run, execute and send stages against a fake HTTP
 * service, and pins the error text, the order of steps and the requests made. Every test sets up a
 * PublishEnv before loading the runtime, then builds a Service on that runtime. A recording
 * guidance turns the check's repairable failures into strings that a case can compare whole. The
 * step test keeps one environment throughout, so its calls share a journal and their order
 * matters.
 */
#include "publish/service.hpp"

#include "api/runtime.hpp"
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"
#include "support/publish_project.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vmer {
namespace {

using testing::PublishEnv;
using testing::Reply;

// Passes the check as it stands, for the single account acc-1. The account and step tests all
// build on it, so a change here reaches them together.
constexpr const char* kVideo = R"({
  "action":"publish","publishType":"video","platforms":["抖音"],
  "publishArgs":{"accountForms":[{"platformAccountId":"acc-1",
    "video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},"coverKey":"c.png",
    "contentPublishForm":{"title":"标题","description":"内容"}}]}})";

// A guidance that answers with which of its failures was asked for and the
// platform, type and lines it was given.
std::string Joined(const std::vector<std::string>& lines) {
  // The bar goes before each line, so an empty list adds nothing and the lines a and b become
  // "|a|b".
  std::string out;
  for (const auto& line : lines) out += "|" + line;
  return out;
}
core::Error RecordSchema(const std::vector<std::string>& lines, const std::string& platform,
                         const std::string& type) {
  return core::Error::Plain("schema " + platform + " " + type + Joined(lines));
}
core::Error RecordMissing(const std::string& platform, const std::string& type) {
  return core::Error::Plain("missing " + platform + " " + type);
}
core::Error RecordPreflight(const std::vector<std::string>& lines, const std::string& platform,
                            const std::string& type) {
  return core::Error::Plain("preflight " + platform + " " + type + Joined(lines));
}
// Matched by position. The schema and preflight functions share a signature, so swapping them
// would still compile and show up just as wrong prefixes in the cases below.
constexpr publish::CheckGuidance kRecording{RecordSchema, RecordMissing, RecordPreflight};

publish::ExecuteInput Input(const std::string& platform, const std::string& type,
                            const char* payload, const std::string& channel = "") {
  publish::ExecuteInput input;
  input.platformInput = platform;
  input.publishType = type;
  input.payload = testing::ParseFixture(payload);
  input.flagChannel = channel;
  return input;
}

// Folds success into "ok", so a case that wrongly passes is a plain string mismatch and error() is
// read just when there is an error.
std::string ErrorOf(const core::Result<publish::Preparation>& checked) {
  return checked.ok() ? "ok" : checked.error().message;
}

TEST(PublishService, CheckHandsEachRepairableFailureToTheGuidance) {
  struct Case {
    const char* name;
    const char* payload;
    std::string want;
  };
  // The input says douyin where the full payloads say 抖音, and the guidance must receive douyin. In
  // the preflight case scheduledTime is 1767225600, a count of seconds with 10 digits, so it
  // passes the schema but fails the 13-digit rule.
  const std::vector<Case> cases = {
      {"schema: the platform as typed and the trimmed type",
       R"({"action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":[
          {"platformAccountId":"acc-1","contentPublishForm":{"description":"d"}}]}})",
       "schema douyin video|accountForms[0].contentPublishForm: /: missing required field "
       "\"title\""},
      {"a bare form that passes the schema lacks publishArgs", R"({"title":"t"})",
       "missing douyin video"},
      {"a bare form that fails the schema never reaches the shape test", R"({"description":"d"})",
       "schema douyin video|/: missing required field \"title\""},
      {"preflight",
       R"({"action":"publish","publishType":"video","platforms":["抖音"],"publishArgs":{"accountForms":[
          {"platformAccountId":"acc-1","video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},
           "coverKey":"c.png","contentPublishForm":{"title":"t","scheduledTime":1767225600}}]}})",
       "preflight douyin video|scheduledTime: must be a 13-digit Unix timestamp in milliseconds"},
  };
  // No replies are set up: these failures come before the check's accounts step, so the request
  // count at the end must still be zero.
  PublishEnv env("");
  auto rt = api::LoadRuntime();
  ASSERT_TRUE(rt.ok()) << rt.error().message;
  const publish::Service service(*rt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(service.Check(Input("douyin", " video ", c.payload), kRecording)), c.want);
  }
  EXPECT_EQ(env.service.service.RequestCount(), 0u);
}

// This payload lacks the title as well as publishArgs. Check reports the title for it in the test
// above, while DryRun stops at the shape; reading the schema first would change the message
// expected here.
TEST(PublishService, OnlyTheCheckAcceptsAPayloadWithoutPublishArgsAsABareForm) {
  PublishEnv env("");
  auto rt = api::LoadRuntime();
  ASSERT_TRUE(rt.ok()) << rt.error().message;
  const publish::Service service(*rt);
  // The publish stages refuse the shape before the schema is read.
  auto dryRun = service.DryRun(Input("douyin", "video", R"({"description":"d"})"));
  ASSERT_FALSE(dryRun.ok());
  EXPECT_EQ(dryRun.error().message, "Standard publish payload is required");
  EXPECT_EQ(dryRun.error().details, core::Json::array({"missing publishArgs object"}));
}

TEST(PublishService, EachStageAsksForTheTargetAccountsOnlyWhenItShould) {
  struct Case {
    const char* name;
    std::string channel;
    bool apiKey;
    int stage;  // 0 check, 1 dry run, 2 execute
    std::vector<std::string> wantPaths;
  };
  // Check asks for accounts when the channel is cloud, written as an empty string, and a key is
  // set; without either it makes no request. A dry run makes none even with both. Execute asks on
  // the local channel too, where check does not.
  const std::vector<Case> cases = {
      {"check, cloud with an API key", "", true, 0, {"/v2/platform/accounts"}},
      {"check, cloud without an API key", "", false, 0, {}},
      {"check, local channel", "local", true, 0, {}},
      {"dry run, cloud with an API key", "", true, 1, {}},
      {"execute, local channel", "local", true, 2, {"/v2/platform/accounts", "/taskSets/v2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment per case starts with an empty request list, and the runtime must be loaded
    // after it to run under the case's key.
    PublishEnv env(c.apiKey ? "test-api-key" : "", "client-1");
    env.service.service.On("GET", "/v2/platform/accounts",
                           Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":1}]})"));
    env.service.service.On("POST", "/taskSets/v2", Reply::Json(R"({"data":{"taskSetId":"ts"}})"));
    auto rt = api::LoadRuntime();
    ASSERT_TRUE(rt.ok()) << rt.error().message;
    const publish::Service service(*rt);
    auto input = Input("douyin", "video", kVideo, c.channel);
    if (c.stage == 0) {
      EXPECT_EQ(ErrorOf(service.Check(std::move(input), kRecording)), "ok");
    } else if (c.stage == 1) {
      auto result = service.DryRun(std::move(input));
      EXPECT_TRUE(result.ok()) << result.error().message;
    } else {
      auto result = service.Execute(std::move(input));
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result->kind, publish::PublishOutcome::Kind::kSent);
      EXPECT_EQ(result->taskSetId, "ts");
      EXPECT_EQ(result->data["taskSetId"], "ts");
    }
    std::vector<std::string> paths;
    // The comparison is exact and ordered: accounts must be asked for before the task set is
    // posted, and an extra request fails the case.
    for (const auto& request : env.service.service.Requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, c.wantPaths);
  }
}

// The steps each stage runs, in order, with the resource inspections they
// ask for: the check stops before the body, the dry run after the media
// keys, the real publish runs the check's steps and then sends; a Send of
// what a check prepared inspects nothing again, and a publish the journal
// answers for ends at the guard.
TEST(PublishService, EachStageRunsItsStepsInOrder) {
  PublishEnv env;
  env.service.service.On("GET", "/v2/platform/accounts",
                         Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":1}]})"));
  env.service.service.On("POST", "/taskSets/v2", Reply::Json(R"({"data":{"taskSetId":"ts"}})"));
  auto rt = api::LoadRuntime();
  ASSERT_TRUE(rt.ok()) << rt.error().message;
  // The callbacks hold references to log and inspectionFails, so both must outlive the service.
  // Flipping the flag later makes the same service's next inspection fail.
  std::vector<std::string> log;
  bool inspectionFails = false;
  publish::ServiceOptions options;
  options.onStep = [&log](publish::Step step) { log.emplace_back(publish::StepName(step)); };
  options.inspect = [&](const std::string& source) -> core::Result<publish::ResourceFacts> {
    log.push_back("inspect " + source);
    if (inspectionFails) return core::Error::Plain("unreadable");
    return publish::ResourceFacts{};
  };
  const publish::Service service(*rt, options);
  // The video names a local source, which only the metadata step reads.
  auto payload = [](const char* title) {
    // Parses a fresh copy each time, so the title is the one difference between inputs. It decides
    // whether the journal sees new content or a repeat.
    core::Json p = testing::ParseFixture(kVideo);
    core::Json& form = p["publishArgs"]["accountForms"][0];
    form["video"]["source"] = "./v.mp4";
    form["contentPublishForm"]["title"] = title;
    return p;
  };
  auto input = [&](const char* title) {
    publish::ExecuteInput in = Input("抖音", "video", kVideo);
    in.payload = payload(title);
    return in;
  };
  using Log = std::vector<std::string>;
  // An inspection is logged right after the step that asked for it. Both lists hold "accounts": an
  // earlier check does not spare Send from asking again.
  const Log check = {"metadata",          "inspect ./v.mp4", "normalize", "schema",
                     "arguments present", "preflight",       "accounts"};
  const Log send = {"body", "guard", "accounts", "media keys", "send"};

  auto checked = service.Check(input("一"), kRecording);
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  EXPECT_EQ(log, check);

  // Clearing before each call keeps one stage per log. This dry run has the same content as the
  // Send that follows, which still goes out, so a dry run does not make the journal answer for it.
  log.clear();
  ASSERT_TRUE(service.DryRun(input("一")).ok());
  EXPECT_EQ(log, (Log{"shape", "metadata", "inspect ./v.mp4", "normalize", "schema", "preflight",
                      "body", "media keys"}));

  log.clear();
  // Uses up the preparation from the first check. The ok assertion there must come before this, as
  // a failed result holds nothing to move.
  auto sent = service.Send(std::move(*checked));
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(sent->kind, publish::PublishOutcome::Kind::kSent);
  EXPECT_EQ(log, send);

  log.clear();
  // Needs a new title, since the first content has been sent and would now end at the guard.
  // Accounts are asked for once, after the guard, so a duplicate costs no request.
  auto executed = service.Execute(input("二"));
  ASSERT_TRUE(executed.ok()) << executed.error().message;
  EXPECT_EQ(executed->kind, publish::PublishOutcome::Kind::kSent);
  EXPECT_EQ(log, (Log{"shape", "metadata", "inspect ./v.mp4", "normalize", "schema", "preflight",
                      "body", "guard", "accounts", "media keys", "send"}));

  // The journal answers for the first content: nothing after the guard.
  log.clear();
  // Relies on the Send of 一 above. With the count taken just before the call, equal counts show
  // that "ts" came from the journal and not from a new request.
  const std::size_t requests = env.service.service.RequestCount();
  auto again = service.Execute(input("一"));
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->kind, publish::PublishOutcome::Kind::kDuplicate);
  EXPECT_EQ(again->taskSetId, "ts");
  EXPECT_EQ(log.back(), "guard");
  EXPECT_EQ(env.service.service.RequestCount(), requests);

  // A failing step is the last one.
  log.clear();
  // The inspector's own text, "unreadable", does not become the message, and the log shows that
  // normalize is not reached.
  inspectionFails = true;
  auto failed = service.Check(input("三"), kRecording);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Publish resource metadata extraction failed");
  EXPECT_EQ(log, (Log{"metadata", "inspect ./v.mp4"}));
}

TEST(PublishService, CheckAnswersAnOfflineAccountWithTheAccountError) {
  PublishEnv env;
  env.service.service.On("GET", "/v2/platform/accounts",
                         Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":0}]})"));
  auto rt = api::LoadRuntime();
  ASSERT_TRUE(rt.ok()) << rt.error().message;
  // Account failures bypass the guidance: kRecording would have put "schema", "missing" or
  // "preflight" in front of the message. The account is listed, so its status of 0 is what fails
  // it.
  auto status = publish::Service(*rt).Check(Input("抖音", "video", kVideo), kRecording);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Account preflight failed");
  EXPECT_EQ(status.error().details,
            core::Json::array({"account acc-1: status=0; publish requires status=1"}));
}

}  // namespace
}  // namespace vmer
