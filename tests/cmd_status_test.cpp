// vmer status end to end: the task sets of the journal or of the command
// line, against the fake service.
#include "publish/journal.hpp"

#include "support/fake_service.hpp"
#include "support/instant_waits.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace vmer {
namespace {

using core::Json;
using testing::CliRun;
using testing::Reply;
using testing::RunVmer;

// Shared setup: a temporary home that holds the journal file, a fake service whose answers are
// registered before vmer runs, and one clock value for all ages. No journal is written up front,
// so a run that names its task sets on the command line works without one.
class StatusCommand : public ::testing::Test {
 protected:
  // Builds an entry that is `age` seconds old. Account, label and hash take their endings from
  // `id`, so entries stay distinct: 0000000000000003 gives acc-03, 标题03 and a hash ending in 3.
  // The id needs at least 14 characters, because substr(14) throws on a shorter one.
  publish::JournalEntry Entry(const std::string& id, std::int64_t age, const std::string& outcome,
                              const std::string& taskSetId = "") {
    publish::JournalEntry e;
    e.epoch = now - age;
    e.time = publish::FormatUTC(e.epoch);
    e.id = id;
    e.publishType = "video";
    e.platform = "抖音";
    e.channel = "cloud";
    e.accountIds = {"acc-" + id.substr(14)};
    e.accounts = {{e.accountIds[0], false, "", ""}};
    e.bodyHash.assign(64, 'a');
    e.bodyHash.back() = id.back();
    e.label = "标题" + id.substr(14);
    e.outcome = outcome;
    e.taskSetId = taskSetId;
    return e;
  }
  void Write(const std::vector<publish::JournalEntry>& entries) {
    std::string text;
    // Lines keep the order given. Callers pass the oldest entry first, while `history` lists the
    // newest first, so indexes run the other way there.
    for (const auto& e : entries) text += publish::EntryLine(e);
    // The journal lies inside .vmer, so the directory has to exist before the file is written. An
    // existing directory is no error here.
    std::filesystem::create_directories(env.home.Path() + "/.vmer");
    testing::WriteFile(path, text);
  }
  // `tasks` is spliced in as raw JSON and must be valid by itself. That lets a caller answer with
  // a bare array or with an object that holds a list.
  void Tasks(const std::string& id, const std::string& tasks) {
    env.service.On("GET", "/v2/taskSets/" + id + "/tasks",
                   Reply::Json(R"({"statusCode":0,"data":)" + tasks + "}"));
  }
  // Compares the whole path, so /v2/taskSets counts the list requests and leaves out
  // /v2/taskSets/ts-2/tasks.
  std::size_t Requests(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : env.service.Requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  std::vector<std::string> TaskSetIds(const CliRun& run) {
    std::vector<std::string> ids;
    // The named document lives through the loop; a range taken from a subscript of a temporary
    // could dangle.
    const Json doc = run.Doc();
    for (const auto& t : doc["data"]["taskSets"]) ids.push_back(t["taskSetId"]);
    return ids;
  }
  testing::ServiceEnv env;
  // Has to stay below `env`: members are initialised in declaration order and this one reads
  // env.home.
  std::string path = env.home.Path() + "/.vmer/" + publish::kJournalFile;
  // Read once, so entry ages, createdAt values and expected times agree even when the clock ticks
  // over during a test.
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  testing::InstantWaits waits;  // waits take no time
};

TEST_F(StatusCommand, ReportsEachTaskSetGivenWithItsSummary) {
  // The two answers differ in shape, a list object against a bare array, and in status, text
  // against the number 2. Both forms have to be understood.
  Tasks("ts-1",
        R"({"list":[{"platformAccountId":"a1","status":"success","publishUrl":"https://x/1"}]})");
  Tasks("ts-2", R"([{"platformAccountId":"b1","status":2,"statusText":"发布中"}])");
  CliRun run = RunVmer({"status", "ts-1", "ts-2"});
  ASSERT_EQ(run.code, 0) << run.err;
  Json doc = run.Doc();
  EXPECT_EQ(doc["action"], "status");
  EXPECT_EQ(TaskSetIds(run), (std::vector<std::string>{"ts-1", "ts-2"}));
  EXPECT_EQ(doc["data"]["taskSets"][0]["final"], true);
  EXPECT_EQ(doc["data"]["taskSets"][0]["accounts"][0]["url"], "https://x/1");
  EXPECT_EQ(doc["data"]["taskSets"][1]["accounts"][0]["state"], "in-progress");
  EXPECT_EQ(doc["data"]["summary"], Json::parse(R"({"published":1,"scheduled":0,
      "platformDraft":0,"failed":0,"inProgress":1,"unrecognized":0})"));
  // ts-1 is final by itself, but one account still in progress keeps the whole report open.
  // Without --wait that is no failure: the exit code above is 0.
  EXPECT_EQ(doc["data"]["final"], false);
}

TEST_F(StatusCommand, InputErrors) {
  std::vector<std::string> many = {"status"};
  // Makes ts-0 to ts-20, that is 21 ids, which is more than one call accepts.
  for (int i = 0; i < 21; ++i) many.push_back("ts-" + std::to_string(i));
  for (const auto& args : std::vector<std::vector<std::string>>{
           many, {"status", "ts-1", "--timeout", "0s"}, {"status", "--wait", "--timeout", "2d"}}) {
    SCOPED_TRACE(args.back());
    CliRun run = RunVmer(args);
    EXPECT_EQ(run.code, 2) << run.err;
  }
  // All three command lines are refused before anything is sent to the service.
  EXPECT_EQ(env.service.RequestCount(), 0u);
}

TEST_F(StatusCommand, WithoutIdsFollowsTheLastDayAndSettlesUnknownOutcomesFirst) {
  // Entry 1 is 30 hours old and falls outside the last day. Entry 5 failed and has no task set to
  // ask about. That leaves entry 2 and the two unknown ones.
  Write({Entry("0000000000000001", 30 * 3600, "sent", "ts-old"),
         Entry("0000000000000002", 3000, "sent", "ts-2"),
         Entry("0000000000000003", 2000, "unknown"), Entry("0000000000000004", 1000, "unknown"),
         Entry("0000000000000005", 500, "failed")});
  // The records show entry 3's task set, not entry 4's.
  env.service.On(
      "GET", "/v2/taskSets",
      Reply::Json(R"({"statusCode":0,"data":{"list":[{"taskSetId":"ts-3","title":"标题03",)"
                  R"("createdAt":)" +
                  std::to_string((now - 2000) * 1000) + "}]}}"));
  Tasks("ts-2", R"([{"platformAccountId":"acc-02","status":"success"}])");
  Tasks("ts-3", R"([{"platformAccountId":"acc-03","status":"failed","message":"封面不合规"}])");
  CliRun run = RunVmer({"status"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Newest first: entry 3 is 2000 seconds old and entry 2 is 3000. Entry 4 stays out, as no record
  // carries its title 标题04.
  EXPECT_EQ(TaskSetIds(run), (std::vector<std::string>{"ts-3", "ts-2"}));
  EXPECT_EQ(run.Doc()["data"]["taskSets"][0]["accounts"][0]["reason"], "封面不合规");
  EXPECT_EQ(Requests("/v2/taskSets"), 2u);  // one read-back per unknown entry
  EXPECT_EQ(env.service.LastRequest().method, "GET");
  for (const auto& r : env.service.Requests()) EXPECT_NE(r.method, "POST");

  // The journal now knows: entry 3 sent by read-back, final states kept.
  CliRun history = RunVmer({"history"});
  ASSERT_EQ(history.code, 0) << history.err;
  Json entries = history.Doc()["data"];
  EXPECT_EQ(entries[2]["outcome"], "sent");
  EXPECT_EQ(entries[2]["taskSetId"], "ts-3");
  EXPECT_EQ(entries[2]["settledBy"], "read-back");
  // The final state found by the status run was written back to the journal, also for entry 2,
  // which had been sent all along.
  EXPECT_EQ(entries[2]["accounts"], Json::parse(R"([{"id":"acc-03","finalState":"failed"}])"));
  EXPECT_EQ(entries[3]["accounts"], Json::parse(R"([{"id":"acc-02","finalState":"published"}])"));
  EXPECT_EQ(entries[1]["outcome"], "unknown");
  EXPECT_FALSE(entries[1].contains("settledBy"));
}

TEST_F(StatusCommand, WaitEndsWithTheOutcomeOfEachAccount) {
  // Both accounts have reached an end, so there is nothing left to wait for; the one failure is
  // enough for exit code 1.
  Tasks("ts-1", R"([{"platformAccountId":"a1","status":"success"},
                    {"platformAccountId":"a2","status":"failed","message":"账号登录失效"}])");
  CliRun run = RunVmer({"status", "ts-1", "--wait"});
  EXPECT_EQ(run.code, 1);
  Json err = run.Doc()["error"];
  EXPECT_EQ(err["type"], "remote_error");
  EXPECT_EQ(err["category"], "publish_failed_on_platform");
  EXPECT_EQ(err["details"]["taskSetIds"], Json::parse(R"(["ts-1"])"));
  EXPECT_EQ(err["details"]["taskSets"][0]["accounts"][1]["reason"], "账号登录失效");

  Tasks("ts-2", R"([{"platformAccountId":"a1","status":"queued"}])");
  CliRun slow = RunVmer({"status", "ts-2", "--wait", "--timeout", "3s"});
  EXPECT_EQ(slow.code, 1);
  EXPECT_EQ(slow.Doc()["error"]["category"], "publish_still_in_progress");
  EXPECT_EQ(slow.Doc()["error"]["nextCommand"], "vmer status ts-2 --wait");
  // The recorded sleep equals the 3 s limit exactly, so the last wait does not run past the
  // timeout.
  EXPECT_EQ(waits.sleptMs, 3000);

  Tasks("ts-3", R"([{"platformAccountId":"a1","status":"weird","statusText":"??"}])");
  // A timeout without a unit is accepted too. A status that cannot be read gets its own category
  // instead of counting as still in progress.
  CliRun odd = RunVmer({"status", "ts-3", "--wait", "--timeout", "2"});
  EXPECT_EQ(odd.Doc()["error"]["category"], "status_unrecognized");

  Tasks("ts-4", R"([{"platformAccountId":"a1","status":"success"}])");
  CliRun good = RunVmer({"status", "ts-4", "--wait"});
  ASSERT_EQ(good.code, 0) << good.err;
  EXPECT_EQ(good.Doc()["data"]["final"], true);
}

TEST_F(StatusCommand, TablesForAPersonKeepTheExitCode) {
  Tasks("ts-1",
        R"([{"platformAccountId":"a1","platformAccountName":"小红薯官方号","status":"success",
                     "publishUrl":"https://x/1"},
                    {"platformAccountId":"a2","platformAccountName":"b","status":"failed","message":"违规"}])");
  CliRun run = RunVmer({"status", "ts-1", "--table"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The wide name takes two columns a character: the next column lines up.
  EXPECT_EQ(run.out,
            "PLATFORM  ACCOUNT       STATE      LINK/REASON  TIME\n"
            "-         小红薯官方号  published  https://x/1  -\n"
            "-         b             failed     违规         -\n");
  // --wait turns the failed account into exit code 1, while the printed table stays the same as
  // without it.
  CliRun failed = RunVmer({"status", "ts-1", "--table", "--wait"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, run.out);

  Write({Entry("0000000000000007", 100, "sent", "ts-7")});
  CliRun history = RunVmer({"history", "--table"});
  ASSERT_EQ(history.code, 0) << history.err;
  EXPECT_EQ(history.out,
            "PLATFORM  ACCOUNT  STATE  TASK SET  TIME\n抖音      acc-07   sent   ts-7      " +
                publish::FormatUTC(now - 100) + "\n");
}

}  // namespace
}  // namespace vmer
