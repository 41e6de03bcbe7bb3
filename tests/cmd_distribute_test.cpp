// End-to-end tests of "vmer distribute" against the fake service.
#include "support/fake_service.hpp"
#include "support/instant_waits.hpp"
#include "support/json_fixture.hpp"
#include "support/publish_project.hpp"

#include "cmd/root.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

namespace vmer {
namespace {

using core::Json;
using testing::CliRun;
using testing::ParseFixture;
using testing::PublishEnv;
using testing::RecordedRequest;
using testing::Reply;
using testing::RunVmer;

// Three payloads that share one uploaded video (upload once, publish
// everywhere) and an image post.
constexpr const char* kDouyin = R"({
  "action":"publish","publishType":"video","platforms":["抖音"],
  "publishArgs":{"accountForms":[{"platformAccountId":"acc-1",
    "video":{"key":"up/shared.mp4","duration":12.5,"size":2048,"width":1080,"height":1920},
    "cover":{"key":"up/c.png","size":1024,"width":1080,"height":1920},"coverKey":"up/c.png",
    "contentPublishForm":{"title":"周末%N%","description":"周末去爬山"}}]}})";

// The form has a description but no title, which is why this item's label is expected to be empty.
// The %N% therefore sits in the description, the text that varies between copies.
constexpr const char* kShipinhao = R"({
  "action":"publish","publishType":"video","platforms":["视频号"],
  "publishArgs":{"accountForms":[{"platformAccountId":"sph-1",
    "video":{"key":"up/shared.mp4","duration":12.5,"size":2048,"width":1080,"height":1920},
    "cover":{"key":"up/c.png","size":1024},"coverKey":"up/c.png",
    "contentPublishForm":{"description":"爬山%N%"}}]}})";

// The one image serves as the cover too, so i1.png appears under both keys.
constexpr const char* kXhs = R"({
  "action":"publish","publishType":"imageText","platforms":["小红书"],
  "publishArgs":{"images":[{"key":"i1.png","size":10,"width":1,"height":1}],
    "cover":{"key":"i1.png","size":10,"width":1,"height":1},"coverKey":"i1.png",
    "accountForms":[{"platformAccountId":"x-1","contentPublishForm":{"title":"早餐%N%"}}]}})";

// One list covers the accounts of all three payloads, so the same answer serves every item's
// account check.
constexpr const char* kAccounts = R"({"data":{"list":[{"platformAccountId":"acc-1","status":1},
  {"platformAccountId":"x-1","status":1},{"platformAccountId":"sph-1","status":1,"proxyId":"p-1"}]}})";

// Each search starts again from the beginning of the text, so n must not contain %N% itself or the
// loop would never end. With "1" the title 周末%N% becomes 周末1, and with "" the mark just
// disappears.
std::string Numbered(std::string text, const std::string& n) {
  for (auto at = text.find("%N%"); at != std::string::npos; at = text.find("%N%")) {
    text.replace(at, 3, n);
  }
  return text;
}

// The payloads here name one platform each, so the first entry is enough to tell which item a
// request belongs to.
std::string PlatformOf(const RecordedRequest& r) {
  Json body = ParseFixture(r.body);
  return body["platforms"][0];
}

// Keeps the order in which the service recorded the requests, so tests can index the result by
// send order. Requests that were refused or dropped count as well.
std::vector<RecordedRequest> TaskSetRequests(const PublishEnv& env) {
  std::vector<RecordedRequest> out;
  for (auto& r : env.service.service.Requests()) {
    if (r.method == "POST" && r.path == "/taskSets/v2") out.push_back(r);
  }
  return out;
}

// A project with the three payload files and a plan naming them by
// relative path; the task-set request is answered per platform.
struct DistributeEnv {
  // An empty key sets up a project for runs that have none, as the dry-run test does.
  explicit DistributeEnv(const std::string& apiKey = "test-api-key") : env(apiKey) {
    env.service.service.On("GET", "/v2/platform/accounts", Reply::Json(kAccounts));
    env.Payload(Numbered(kDouyin, ""), "douyin.json");
    env.Payload(Numbered(kShipinhao, ""), "shipinhao.json");
    env.Payload(Numbered(kXhs, ""), "xhs.json");
    plan = env.Payload(R"({"items":[
      {"type":"video","platform":"douyin","payload":"douyin.json"},
      {"type":"imageText","platform":"xhs","payload":"xhs.json"},
      {"type":"video","platform":"视频号","payload":"shipinhao.json"}]})",
                       "plan.json");
  }
  // Answers each platform's task-set request with its reply; the others
  // succeed with "ts-<n>".
  void Answer(const std::map<std::string, Reply>& replies) {
    // The handler runs after Answer has returned, so it holds the replies by value and shares the
    // counter through a pointer. Only default successes advance the counter, and each call of
    // Answer starts a new one: after a second call the next success is ts-1 again.
    auto n = std::make_shared<std::atomic<int>>(0);
    env.service.service.On("POST", "/taskSets/v2", [replies, n](const RecordedRequest& r) {
      // The key is the platform name found in the request body, not the spelling used in the plan.
      // A reply for the item written as "xhs" has to be filed under 小红书.
      auto it = replies.find(PlatformOf(r));
      if (it != replies.end()) return it->second;
      return Reply::Json(R"({"data":{"taskSetId":"ts-)" + std::to_string(++*n) + "\"}}");
    });
  }
  PublishEnv env;
  // Path of plan.json. Tests that write a new plan.json in the same project go on using this
  // value.
  std::string plan;
};

// True once publishes are journalled: a second identical publish in the same
// home is refused without a request.
bool JournalGuardsPublishes() {
  // The static makes the probe run once per process, and later calls return the stored answer. The
  // first publish must succeed, otherwise a refusal of the second would prove nothing about the
  // journal. Callers ask before they set up their own environment.
  static const bool guards = [] {
    PublishEnv env;
    env.service.service.On("GET", "/v2/platform/accounts", Reply::Json(kAccounts));
    env.service.service.On("POST", "/taskSets/v2", Reply::Json(R"({"data":{"taskSetId":"ts"}})"));
    std::string path = env.Payload(Numbered(kDouyin, ""));
    auto first = RunVmer({"publish", "video", "douyin", path});
    auto second = RunVmer({"publish", "video", "douyin", path});
    return first.code == 0 && second.code == 2 &&
           second.Doc()["error"]["category"] == "duplicate_publish";
  }();
  return guards;
}

TEST(DistributeTest, APlanOfThreePlatformsIsSentInPlanOrder) {
  DistributeEnv d;
  // With no special replies each request gets the next number, so ts-1 to ts-3 in the expected
  // document also show the order in which the items were sent.
  d.Answer({});
  auto run = RunVmer({"distribute", d.plan});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no progress lines on a pipe
  Json doc = run.Doc();
  EXPECT_EQ(doc["action"], "distribute");
  // Platforms are reported under one name whatever the plan wrote: "douyin" comes back as 抖音 and
  // "xhs" as 小红书. The label is the title in the payload, hence the empty one for 视频号.
  const Json expected = ParseFixture(R"({"items":[
    {"index":0,"platform":"抖音","type":"video","label":"周末","outcome":"sent","taskSetId":"ts-1"},
    {"index":1,"platform":"小红书","type":"imageText","label":"早餐","outcome":"sent","taskSetId":"ts-2"},
    {"index":2,"platform":"视频号","type":"video","label":"","outcome":"sent","taskSetId":"ts-3"}],
    "summary":{"sent":3,"alreadySent":0,"mayAlreadyBeSent":0,"unknown":0,"failed":0}})");
  EXPECT_EQ(doc["data"], expected);
  // Records print in field order.
  EXPECT_LT(run.out.find("\"index\""), run.out.find("\"platform\""));
  EXPECT_LT(run.out.find("\"label\""), run.out.find("\"outcome\""));

  auto posts = TaskSetRequests(d.env);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(PlatformOf(posts[0]), "抖音");
  EXPECT_EQ(PlatformOf(posts[1]), "小红书");
  EXPECT_EQ(PlatformOf(posts[2]), "视频号");
  // One uploaded video, referenced by two items.
  for (std::size_t i : {0u, 2u}) {
    Json body = ParseFixture(posts[i].body);
    EXPECT_EQ(body["publishArgs"]["accountForms"][0]["video"]["key"], "up/shared.mp4");
  }
  // The key never reaches the answer.
  EXPECT_EQ(run.out.find("test-api-key"), std::string::npos);
}

TEST(DistributeTest, AnItemFailingItsCheckStopsThePlanBeforeAnythingIsSent) {
  DistributeEnv d;
  d.Answer({});
  // The Xiaohongshu title is longer than its schema allows; the third
  // item's payload file is missing.
  d.env.Payload(Numbered(kXhs, "，今天的早餐是豆浆油条和小笼包，还有一碗馄饨"), "xhs.json");
  // Replaces the plan.json that d.plan already points to.
  d.env.Payload(R"({"items":[
      {"type":"video","platform":"douyin","payload":"douyin.json"},
      {"type":"imageText","platform":"xhs","payload":"xhs.json"},
      {"type":"video","platform":"视频号","payload":"gone.json"}]})",
                "plan.json");
  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    std::vector<std::string> args = {"distribute", d.plan};
    if (dryRun) args.push_back("--dry-run");
    auto run = RunVmer(args);
    Json err = testing::ExpectUsageError(run);
    EXPECT_EQ(err["message"], "distribute plan check failed");
    // The check does not stop at the first failure. Item 2 is reported with its missing file
    // although item 1 has already failed, and item 0 is listed as passed.
    const Json& items = err["details"]["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["check"], "passed");
    EXPECT_FALSE(items[0].contains("error"));
    EXPECT_EQ(items[1]["check"], "failed");
    EXPECT_EQ(items[1]["platform"], "小红书");
    EXPECT_EQ(items[1]["type"], "imageText");
    // The record validate prints for the same payload.
    auto validate = RunVmer({"validate", "xhs", "imageText", d.env.ProjectDir() + "/xhs.json"});
    Json validateErr = validate.Doc()["error"];
    ASSERT_EQ(validateErr["message"], "Schema validation failed");
    EXPECT_EQ(items[1]["error"], validateErr);
    // The advice for the whole plan is that of item 1, the first one to fail.
    EXPECT_EQ(err["nextCommand"], validateErr["nextCommand"]);
    EXPECT_EQ(items[2]["check"], "failed");
    EXPECT_NE(items[2]["error"]["details"].dump().find("gone.json"), std::string::npos);
  }
  // Covers both passes of the loop: the real run sent nothing either, not even item 0, which had
  // passed its check.
  EXPECT_EQ(TaskSetRequests(d.env).size(), 0u);
}

TEST(DistributeTest, AnItemRefusedByTheServiceLeavesTheOthersSent) {
  DistributeEnv d;
  d.Answer({{"小红书", Reply::Json(R"({"message":"内容违规","code":"E1"})", 400)}});
  auto run = RunVmer({"distribute", d.plan});
  EXPECT_EQ(run.code, 1) << run.err;
  // Standard output stays empty when items are left unpublished, so a caller that reads it never
  // takes a partial result for a success. The document read next comes from standard error.
  EXPECT_EQ(run.out, "");
  Json err = run.Doc()["error"];
  EXPECT_EQ(err["type"], "remote_error");
  EXPECT_EQ(err["category"], "distribute_partial");
  EXPECT_EQ(err["message"], "some items of the plan were not published");
  // A refusal is a definite answer, so running the same plan again is the advice. When an outcome
  // is unknown the advice is to look at the records instead.
  EXPECT_EQ(err["nextCommand"], "vmer distribute " + d.plan);
  const Json& details = err["details"];
  EXPECT_EQ(details["summary"], ParseFixture(R"({"sent":2,"alreadySent":0,"mayAlreadyBeSent":0,
                                                "unknown":0,"failed":1})"));
  EXPECT_EQ(details["items"][0]["outcome"], "sent");
  EXPECT_EQ(details["items"][0]["taskSetId"], "ts-1");
  EXPECT_EQ(details["items"][1]["outcome"], "failed");
  EXPECT_FALSE(details["items"][1].contains("taskSetId"));
  EXPECT_EQ(details["items"][1]["error"]["message"], "内容违规");
  EXPECT_EQ(details["items"][1]["error"]["details"]["code"], "E1");
  EXPECT_EQ(details["items"][2]["outcome"], "sent");
  // Three requests show that the item after the refused one was still sent.
  EXPECT_EQ(TaskSetRequests(d.env).size(), 3u);
}

// In both cases the request went out but no usable answer came back, so the task set may exist.
// The item must then be reported as unknown rather than failed, because failed would invite
// sending it again.
TEST(DistributeTest, AnUnknownOutcomeSendsTheAgentToTheListing) {
  const std::vector<std::pair<const char*, Reply>> cases = {
      {"gateway 502", Reply::Text("bad gateway", 502)},
      {"dropped connection", Reply::Drop()},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    DistributeEnv d;
    d.Answer({{"小红书", reply}});
    auto run = RunVmer({"distribute", d.plan});
    EXPECT_EQ(run.code, 1) << run.err;
    Json err = run.Doc()["error"];
    EXPECT_EQ(err["category"], "distribute_partial");
    EXPECT_EQ(err["nextCommand"], "vmer query records list --limit 10");
    const Json& item = err["details"]["items"][1];
    EXPECT_EQ(item["outcome"], "unknown");
    EXPECT_EQ(item["error"]["nextCommand"], "vmer query records list --limit 10");
    EXPECT_EQ(err["details"]["summary"]["unknown"], 1);
    EXPECT_EQ(err["details"]["summary"]["sent"], 2);
    // One request per item: the one whose answer was lost is not repeated within the run.
    EXPECT_EQ(TaskSetRequests(d.env).size(), 3u);
  }
}

TEST(DistributeTest, NextCommandQuotesAPlanPathTheShellWouldSplit) {
  DistributeEnv d;
  d.Answer({{"抖音", Reply::Json(R"({"message":"内容违规"})", 400)}});
  // The copy lies in the same project folder, so the relative payload paths in it still lead to
  // the same files.
  std::string spaced = d.env.Payload(testing::ReadFile(d.plan), "my plan.json");
  auto run = RunVmer({"distribute", spaced});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.Doc()["error"]["nextCommand"], "vmer distribute '" + spaced + "'");
}

TEST(DistributeTest, RunningAPartialPlanAgainSendsOnlyTheMissingItems) {
  // Without the journal the second run would send all three items again, and the counts below
  // would not hold.
  if (!JournalGuardsPublishes()) GTEST_SKIP() << "publishes are not journalled in this build";
  DistributeEnv d;
  d.Answer({{"小红书", Reply::Json(R"({"message":"限流","code":"E2"})", 400)}});
  auto first = RunVmer({"distribute", d.plan});
  ASSERT_EQ(first.code, 1) << first.err;
  ASSERT_EQ(first.Doc()["error"]["nextCommand"], "vmer distribute " + d.plan);

  // The new handler counts from 1 again, so the item sent in the second run also gets ts-1. The
  // ts-1 expected for item 0 below is the one kept from the first run, as that item is not sent
  // again.
  d.Answer({});
  auto second = RunVmer({"distribute", d.plan});
  ASSERT_EQ(second.code, 0) << second.err;
  Json data = second.Doc()["data"];
  EXPECT_EQ(data["items"][0]["outcome"], "already-sent");
  EXPECT_EQ(data["items"][0]["taskSetId"], "ts-1");
  EXPECT_EQ(data["items"][1]["outcome"], "sent");
  EXPECT_EQ(data["items"][2]["outcome"], "already-sent");
  EXPECT_EQ(data["summary"], ParseFixture(R"({"sent":1,"alreadySent":2,"mayAlreadyBeSent":0,
                                             "unknown":0,"failed":0})"));
  // One POST per item over both runs, plus the refused one.
  std::map<std::string, int> posts;
  for (const auto& r : TaskSetRequests(d.env)) ++posts[PlatformOf(r)];
  // The 2 for 小红书 is the refused request of the first run and the accepted one of the second.
  EXPECT_EQ(posts, (std::map<std::string, int>{{"抖音", 1}, {"小红书", 2}, {"视频号", 1}}));
}

TEST(DistributeTest, AnItemWhoseOutcomeWasUnknownIsNeverSentAgain) {
  if (!JournalGuardsPublishes()) GTEST_SKIP() << "publishes are not journalled in this build";
  DistributeEnv d;
  d.Answer({{"小红书", Reply::Text("bad gateway", 502)}});
  auto first = RunVmer({"distribute", d.plan});
  ASSERT_EQ(first.code, 1) << first.err;
  ASSERT_EQ(first.Doc()["error"]["details"]["items"][1]["outcome"], "unknown");

  d.Answer({});
  auto second = RunVmer({"distribute", d.plan});
  // Nothing failed in this run, yet it exits with 1: an item that may already be sent keeps the
  // plan from counting as done until someone has looked at the records.
  EXPECT_EQ(second.code, 1) << second.err;
  Json err = second.Doc()["error"];
  EXPECT_EQ(err["category"], "distribute_partial");
  EXPECT_EQ(err["nextCommand"], "vmer query records list --limit 10");
  const Json& items = err["details"]["items"];
  EXPECT_EQ(items[0]["outcome"], "already-sent");
  EXPECT_EQ(items[0]["taskSetId"], "ts-1");
  // An item known to be sent is a plain result with its task set. The unsettled one below carries
  // the duplicate refusal as its error.
  EXPECT_FALSE(items[0].contains("error"));
  EXPECT_EQ(items[1]["outcome"], "may-already-be-sent");
  EXPECT_EQ(items[1]["error"]["category"], "duplicate_publish");
  EXPECT_EQ(items[2]["outcome"], "already-sent");
  EXPECT_EQ(err["details"]["summary"], ParseFixture(R"({"sent":0,"alreadySent":2,
                                                       "mayAlreadyBeSent":1,"unknown":0,"failed":0})"));
  EXPECT_EQ(TaskSetRequests(d.env).size(), 3u);  // all from the first run
}

TEST(DistributeTest, InlineAndFilePayloadsMixInOnePlan) {
  DistributeEnv d;
  d.Answer({});
  // The plan lives in its own folder; the file payload is found beside it,
  // whatever the working directory.
  testing::TempDir plans;
  testing::WriteFile(plans / "payloads/xhs.json", Numbered(kXhs, "2"));
  // The library turns a braced list into an object when each entry is a pair that starts with a
  // string, and into an array otherwise. The extra level of braces after "items" thus gives an
  // array of two objects.
  Json plan = {{"items",
                {{{"type", "video"},
                  {"platform", "抖音"},
                  {"payload", ParseFixture(Numbered(kDouyin, "1"))}},
                 {{"type", "imageText"}, {"platform", "xhs"}, {"payload", "payloads/xhs.json"}}}}};
  testing::WriteFile(plans / "plan.json", plan.dump());
  // The project folder has no payloads/xhs.json, so a lookup from the working directory would fail
  // the run.
  testing::ScopedCwd cwd(d.env.ProjectDir());
  auto run = RunVmer({"distribute", plans / "plan.json"});
  ASSERT_EQ(run.code, 0) << run.err;
  Json data = run.Doc()["data"];
  // The payload files in the project carry no number, so the suffixes 1 and 2 prove that the
  // inline payload and the file beside the plan were used.
  EXPECT_EQ(data["items"][0]["label"], "周末1");
  EXPECT_EQ(data["items"][1]["label"], "早餐2");
  EXPECT_EQ(data["summary"]["sent"], 2);
  auto posts = TaskSetRequests(d.env);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(
      ParseFixture(posts[1].body)["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"],
      "早餐2");
}

TEST(DistributeTest, APlanWithABadItemShapeIsAUsageErrorNamingTheField) {
  DistributeEnv d;
  d.env.Payload(R"({"items":[{"type":"video","platform":"douyin","payload":"douyin.json"},
                             {"type":"video","payload":"douyin.json"}]})",
                "plan.json");
  for (const auto& args : testing::BothModes({"distribute", d.plan})) {
    Json err = testing::ExpectUsageError(RunVmer(args));
    EXPECT_EQ(err["message"], "Invalid distribute plan");
    EXPECT_EQ(err["details"]["field"], "items[1].platform");
  }
  auto missing = RunVmer({"distribute", d.env.ProjectDir() + "/none.json"});
  EXPECT_NE(missing.code, 0);
  // Not even the account listing was asked for: the shape of the plan is checked before the first
  // request.
  EXPECT_EQ(d.env.service.service.RequestCount(), 0u);
}

TEST(DistributeTest, DryRunShowsEachRequestAndSendsNothing) {
  DistributeEnv d("");  // no API key: a dry run needs none
  auto run = RunVmer({"distribute", d.plan, "--dry-run"});
  ASSERT_EQ(run.code, 0) << run.err;
  Json doc = run.Doc();
  EXPECT_EQ(doc["action"], "distribute.dry-run");
  EXPECT_EQ(doc["data"]["dryRun"], true);
  const Json& items = doc["data"]["items"];
  ASSERT_EQ(items.size(), 3u);
  const char* platforms[] = {"抖音", "小红书", "视频号"};
  const char* files[] = {"douyin.json", "xhs.json", "shipinhao.json"};
  const char* types[] = {"video", "imageText", "video"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(platforms[i]);
    EXPECT_EQ(items[i]["index"], i);
    EXPECT_EQ(items[i]["platform"], platforms[i]);
    // What publish --dry-run prints for the same payload.
    auto single = RunVmer(
        {"publish", types[i], platforms[i], d.env.ProjectDir() + "/" + files[i], "--dry-run"});
    ASSERT_EQ(single.code, 0) << single.err;
    Json alone = single.Doc()["data"];
    // Each item must match its single publish in both request and meta, so the two commands cannot
    // drift apart without failing here.
    EXPECT_EQ(items[i]["request"], alone["request"]);
    EXPECT_EQ(items[i]["meta"], alone["meta"]);
  }
  // Counts the distribute run and the three single publishes together. Without a key the account
  // check is skipped too, so the total is zero and not just the number of task-set requests.
  EXPECT_EQ(d.env.service.service.RequestCount(), 0u);
}

// Runs a command with standard error on descriptor fd (the test's own
// standard error is put back after) and returns what fd's other end read.
std::string StandardErrorOf(const std::vector<std::string>& args, int fd, int readFd) {
  // Text still buffered belongs to the old descriptor and has to leave before descriptor 2 is
  // redirected.
  std::cerr.flush();
  // Keeps the original standard error open under another number, since the dup2 that follows
  // closes descriptor 2. Without this copy there would be nothing to put back.
  int saved = ::dup(2);
  ::dup2(fd, 2);
  std::ostringstream out;
  // Passes the real std::cerr rather than a string stream, so that the progress lines travel
  // through descriptor 2 and reach fd.
  int code = cmd::ExecuteWithIO(args, out, std::cerr);
  // Flushed before the descriptor is put back, or late text would land on the test's own standard
  // error and be missing from the result.
  std::cerr.flush();
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_EQ(code, 0) << out.str();
  std::string seen;
  char buf[4096];
  pollfd p{readFd, POLLIN, 0};
  // Reading starts after the command has ended, so its output has to fit in the buffer of the
  // terminal or pipe, as a few short lines do. The caller still holds the write end open, so no
  // end of file arrives: 200 ms of silence ends the loop, and a command that wrote nothing gives
  // an empty string.
  while (::poll(&p, 1, 200) > 0) {
    ssize_t got = ::read(readFd, buf, sizeof buf);
    if (got <= 0) break;
    seen.append(buf, static_cast<std::size_t>(got));
  }
  return seen;
}

TEST(DistributeTest, ProgressLinesGoToATerminalOnlyOneLinePerItem) {
  DistributeEnv d;
  d.Answer({});
  // The test keeps the master side of a pseudo-terminal and hands the other side to the command as
  // its standard error. O_NOCTTY keeps it from becoming the controlling terminal of the test
  // process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  // The other side can be opened only after grantpt and unlockpt have succeeded on the master.
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  std::string shown = StandardErrorOf({"distribute", d.plan}, terminal, master);
  ::close(terminal);
  ::close(master);
  // The terminal turns each newline into \r\n on its way out. Items are counted from 1 here, while
  // the index in the JSON records starts at 0.
  EXPECT_EQ(shown,
            "distribute item 1/3 抖音: sent\r\n"
            "distribute item 2/3 小红书: sent\r\n"
            "distribute item 3/3 视频号: sent\r\n");

  // The same plan again (in a new project, so nothing is refused) with
  // standard error on a pipe: not a line.
  DistributeEnv again;
  again.Answer({});
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  EXPECT_EQ(StandardErrorOf({"distribute", again.plan}, pipe[1], pipe[0]), "");
  ::close(pipe[0]);
  ::close(pipe[1]);
}

// Random answers to the task-set requests of many plans, each re-run until
// no item ends failed. The fake service creates a task set for a success
// and also, since a lost answer is the hard case, for a 502, a dropped
// connection and a cut answer; a business refusal creates nothing.
TEST(DistributeSoakTest, RandomAnswersNeverGiveTwoTaskSetsForOneItem) {
  constexpr int kPlans = 200;
  // A refusal is the one answer that leaves an item to retry, and it is one kind in five. To use
  // up twelve runs an item would have to draw it twelve times in a row, about 4 chances in a
  // billion.
  constexpr int kMaxRuns = 12;
  const bool guarded = JournalGuardsPublishes();  // before this test's service is set up
  PublishEnv env;
  env.service.service.On("GET", "/v2/platform/accounts", Reply::Json(kAccounts));
  // Written by the handler on the service's thread, read here: under mu.
  std::mutex mu;
  // The fixed seed gives the same sequence of draws in every run of the test, so a failure can be
  // repeated.
  std::mt19937 random(29);
  std::map<std::string, int> created;  // label -> task sets created
  std::map<std::string, int> answers;  // answer kind -> count
  int next = 0;
  // Takes the lock itself, so it must not be called while mu is held: a std::mutex cannot be
  // locked twice by one thread. It uses find because the [] operator would add an entry for a
  // label that was only asked about.
  auto createdFor = [&](const std::string& label) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = created.find(label);
    return it == created.end() ? 0 : it->second;
  };
  env.service.service.On("POST", "/taskSets/v2", [&](const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    // Each item carries its own client-side id, so the service knows it.
    std::string label = ParseFixture(r.body).value("taskSetId", "");
    // The five kinds are equally likely. Where a task set is created, it is counted before the
    // reply is built, as in a service that did the work and then lost the answer.
    switch (random() % 5) {
      case 0:
        ++answers["success"];
        ++created[label];
        return Reply::Json(R"({"data":{"taskSetId":"ts-)" + std::to_string(++next) + "\"}}");
      case 1:
        ++answers["refusal"];
        // Leaves created untouched, so sending this item again is correct and is what the later
        // runs are for.
        return Reply::Json(R"({"message":"内容违规","code":"E1"})", 400);
      case 2:
        ++answers["502"];
        ++created[label];
        return Reply::Text("bad gateway", 502);
      case 3:
        ++answers["drop"];
        ++created[label];
        return Reply::Drop();
      default: {
        ++answers["reset"];
        ++created[label];
        Reply cut = Reply::Json(R"({"data":{"taskSetId":"ts-cut"}})");
        // The body is 31 bytes long but declares 400, so the answer ends too early although the
        // part that arrives reads like a complete success.
        cut.declaredLength = 400;
        return cut;
      }
    }
  });
  // Five items: the three platforms, two of them twice with other text.
  std::map<std::string, int> outcomes;
  // Counted rather than asserted on the spot, so that all plans are run and the report is printed
  // before a check can fail.
  int itemsFailedAfterCreation = 0, sentWithoutOneTaskSet = 0, plansLeftFailing = 0;
  for (int p = 0; p < kPlans; ++p) {
    // All plans share one environment, so each item needs text of its own or the journal would
    // take it for an earlier one. Item 1 of plan 3 gets the title 周末-3-1 and the id item-3-1.
    const std::string n = "-" + std::to_string(p);
    const char* templates[] = {kDouyin, kDouyin, kXhs, kShipinhao, kShipinhao};
    const char* files[] = {"d.json", "d2.json", "x.json", "s.json", "s2.json"};
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
      ids.push_back("item" + n + "-" + std::to_string(i));
      Json payload = ParseFixture(Numbered(templates[i], n + "-" + std::to_string(i)));
      // The handler reads this id back from the request body and counts created task sets under
      // it.
      payload["taskSetId"] = ids.back();
      // The file names stay the same for every plan and only the contents change, so the files
      // must not be rewritten until the runs of this plan are over.
      env.Payload(payload.dump(), files[i]);
    }
    std::string plan = env.Payload(R"({"items":[
      {"type":"video","platform":"douyin","payload":"d.json"},
      {"type":"video","platform":"douyin","payload":"d2.json"},
      {"type":"imageText","platform":"xhs","payload":"x.json"},
      {"type":"video","platform":"视频号","payload":"s.json"},
      {"type":"video","platform":"视频号","payload":"s2.json"}]})",
                                   "plan.json");
    std::map<std::size_t, std::string> keyOf;  // index -> label in the created map
    bool failedLeft = true;
    // Ends with the first run that has no failed item. Items that are unknown or may already be
    // sent do not keep it going, since running again would not send them.
    for (int run = 0; run < kMaxRuns && failedLeft; ++run) {
      CliRun r = RunVmer({"distribute", plan});
      Json doc = r.Doc();
      // The item records are under data after a success and under the error's details after a
      // partial run.
      Json items = r.code == 0 ? doc["data"]["items"] : doc["error"]["details"]["items"];
      ASSERT_TRUE(items.is_array()) << r.err;
      failedLeft = false;
      for (std::size_t i = 0; i < items.size(); ++i) {
        keyOf[i] = ids[i];
        std::string outcome = items[i]["outcome"];
        ++outcomes[outcome];
        if (outcome == "failed") {
          failedLeft = true;
          // The next run sends a failed item again. If its task set already exists, that would
          // create the second one, so this counts the cause even when a later refusal hides the
          // effect.
          if (createdFor(keyOf[i]) > 0) ++itemsFailedAfterCreation;
        }
      }
      if (!failedLeft) {
        // Checked for the last run of the plan. Items with an open outcome are left out, because
        // the run makes no claim about their task set.
        for (std::size_t i = 0; i < items.size(); ++i) {
          std::string outcome = items[i]["outcome"];
          if ((outcome == "sent" || outcome == "already-sent") && createdFor(keyOf[i]) != 1) {
            ++sentWithoutOneTaskSet;
          }
        }
      }
    }
    if (failedLeft) ++plansLeftFailing;
  }
  // The handler writes these maps on another thread, so they are read under the lock. It is held
  // to the end of the test, so createdFor must not be called from here on.
  std::lock_guard<std::mutex> lock(mu);
  int duplicates = 0;
  // Counts items, not surplus task sets: an item with three of them still adds 1.
  for (const auto& [label, count] : created) duplicates += count > 1 ? 1 : 0;
  std::string report = "answers:";
  for (const auto& [kind, count] : answers) report += " " + kind + "=" + std::to_string(count);
  report += "; outcomes:";
  for (const auto& [kind, count] : outcomes) report += " " + kind + "=" + std::to_string(count);
  report += "; items with two task sets=" + std::to_string(duplicates) +
            ", failed after creation=" + std::to_string(itemsFailedAfterCreation) +
            ", plans still failing=" + std::to_string(plansLeftFailing);
  std::cout << "[ soak     ] " << report << std::endl;
  // Without the journal duplicates are to be expected, so the numbers are shown and the checks
  // below are skipped.
  if (!guarded) GTEST_SKIP() << "publishes are not journalled in this build; " << report;
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(itemsFailedAfterCreation, 0);
  EXPECT_EQ(sentWithoutOneTaskSet, 0);
  EXPECT_EQ(plansLeftFailing, 0);
}

}  // namespace
}  // namespace vmer

namespace vmer {
namespace {

// The records of the service: nothing, or the task set of the image post.
std::string XhsRecords(bool withTaskSet) {
  // The platform, title and account are those of the unnumbered image post, and the creation time
  // is now, in milliseconds, so the record can be matched to the publish whose answer was lost.
  std::string record =
      R"({"taskSetId":"ts-x","platform":"小红书","title":"早餐","accounts":["x-1"],)"
      R"("createdAt":)" +
      std::to_string(static_cast<std::int64_t>(std::time(nullptr)) * 1000) + "}";
  // Without the task set the list is empty, which is still a valid answer: the service was asked
  // and has no such record.
  return R"({"data":{"list":[)" + (withTaskSet ? record : "") + "]}}";
}

// The command-line flag and the mark in the plan must have the same effect: the item without a
// settled outcome is sent again and the two known to be sent are left alone.
TEST(DistributeTest, AgainResendsOnlyTheItemWhoseOutcomeIsUnsettled) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // on the second run
    bool markInPlan;                 // the plan marks the image post "again"
  } cases[] = {{"--again", {"--again"}, false}, {"again in the plan", {}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DistributeEnv d;
    // The records show no task set for the image post, which is what lets the second run send it
    // again.
    d.env.service.service.On("GET", "/v2/taskSets", Reply::Json(XhsRecords(false)));
    d.Answer({{"小红书", Reply::Drop()}});
    ASSERT_EQ(RunVmer({"distribute", d.plan}).code, 1);
    if (c.markInPlan) {
      // The items are otherwise those of the first run, so the journal still recognises them. The
      // mark is on the image post alone.
      d.plan = d.env.Payload(R"({"items":[
        {"type":"video","platform":"douyin","payload":"douyin.json"},
        {"type":"imageText","platform":"xhs","payload":"xhs.json","again":true},
        {"type":"video","platform":"视频号","payload":"shipinhao.json"}]})",
                             "plan.json");
    }
    d.Answer({});
    std::vector<std::string> args = {"distribute", d.plan};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto second = RunVmer(args);
    ASSERT_EQ(second.code, 0) << second.err;
    const Json items = second.Doc()["data"]["items"];
    EXPECT_EQ(items[0]["outcome"], "already-sent");
    EXPECT_EQ(items[1]["outcome"], "sent");
    EXPECT_EQ(items[2]["outcome"], "already-sent");
    auto posts = TaskSetRequests(d.env);
    // Three requests from the first run and one from the second, which the next check shows to be
    // the image post.
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(PlatformOf(posts[3]), "小红书");
    // Settled now: a third run with --again sends nothing.
    EXPECT_EQ(RunVmer({"distribute", d.plan, "--again"}).code, 0);
    EXPECT_EQ(TaskSetRequests(d.env).size(), 4u);
  }
}

TEST(DistributeTest, AgainNeverSendsWhatTheRecordsShow) {
  DistributeEnv d;
  // Here the records do hold the lost post, as ts-x, so --again has to adopt that task set instead
  // of sending.
  d.env.service.service.On("GET", "/v2/taskSets", Reply::Json(XhsRecords(true)));
  d.Answer({{"小红书", Reply::Drop()}});
  ASSERT_EQ(RunVmer({"distribute", d.plan}).code, 1);
  d.Answer({});
  testing::InstantWaits waits;
  // The dropped request took no number, so ts-1 is the 抖音 item and ts-2 the 视频号 item. ts-x comes
  // from the records.
  for (const char* id : {"ts-1", "ts-2", "ts-x"}) {
    d.env.service.service.On(
        "GET", std::string("/v2/taskSets/") + id + "/tasks",
        Reply::Json(R"({"data":[{"platformAccountId":"a","status":"success"}]})"));
  }
  // The lost answer is settled from the records, then every task set is waited for.
  auto rerun = RunVmer({"distribute", d.plan, "--again", "--wait"});
  ASSERT_EQ(rerun.code, 0) << rerun.err;
  const Json data = rerun.Doc()["data"];
  EXPECT_EQ(data["items"][1]["outcome"], "already-sent");
  EXPECT_EQ(data["items"][1]["taskSetId"], "ts-x");
  // An item settled from the records is waited for like the others. The service's "success" is
  // reported as "published".
  for (const auto& item : data["items"]) {
    EXPECT_EQ(item["status"]["accounts"][0]["state"], "published");
  }
  EXPECT_EQ(data["summary"]["states"]["published"], 3);
  // All three requests are from the first run, the dropped one included.
  EXPECT_EQ(TaskSetRequests(d.env).size(), 3u);
  // The waiting is recorded instead of spent. 1000 ms is the total for all three task sets.
  EXPECT_EQ(waits.sleptMs, 1000);
}

TEST(DistributeTest, DryRunSaysWhatEachItemWouldMeet) {
  DistributeEnv d;
  // The lost answer leaves the image post open, so the dry runs after the real one meet both kinds
  // of journalled item.
  d.Answer({{"小红书", Reply::Drop()}});
  auto before = RunVmer({"distribute", d.plan, "--dry-run"});
  ASSERT_EQ(before.code, 0) << before.err;
  const Json planned = before.Doc()["data"]["items"];
  for (const auto& item : planned) {
    EXPECT_EQ(item["dryRunOutcome"], "would-send");
    // With an API key the check asked the service about the accounts.
    EXPECT_EQ(item["meta"]["remoteChecks"], true);
  }
  ASSERT_EQ(RunVmer({"distribute", d.plan}).code, 1);
  // Marks where the first two runs end, so that the last loop looks at the requests of the later
  // dry runs alone.
  std::size_t requests = d.env.service.service.RequestCount();
  // --again changes nothing in the forecast: without reading the records a dry run cannot settle
  // the image post, so it stays may-already-be-sent.
  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--again"}}) {
    std::vector<std::string> args = {"distribute", d.plan, "--dry-run"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto after = RunVmer(args);
    ASSERT_EQ(after.code, 0) << after.err;
    const Json items = after.Doc()["data"]["items"];
    EXPECT_EQ(items[0]["dryRunOutcome"], "already-sent");
    EXPECT_EQ(items[1]["dryRunOutcome"], "may-already-be-sent");
    EXPECT_EQ(items[2]["dryRunOutcome"], "already-sent");
  }
  // No read-back in a dry run: only the account checks went out.
  auto all = d.env.service.service.Requests();
  // Without this check the loop would pass with no request to look at.
  ASSERT_GT(all.size(), requests);
  for (std::size_t i = requests; i < all.size(); ++i) {
    EXPECT_EQ(all[i].path, "/v2/platform/accounts");
  }
}

}  // namespace
}  // namespace vmer
