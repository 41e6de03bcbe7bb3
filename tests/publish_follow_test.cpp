/*
 * Checks how a publish is followed until its tasks are final: parsing the timeout, spacing the
 * polls, and turning the reports into an error. A fake service plays back scripted answers while
 * FakeClock replaces the waiting, so minutes of polling take no real time and the sleeps can be
 * compared exactly. FollowTaskSets produces the reports, and WaitError then picks the error that
 * the command ends with, if there is one.
 */
#include "publish/follow.hpp"

#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace vmer::publish {
namespace {

using core::Json;
using testing::Reply;

TEST(WaitTimeout, DurationsAndTheirBounds) {
  struct Case {
    const char* text;
    std::int64_t want;  // 0: a usage error
  };
  // A number without a unit is in seconds. The upper bound is inclusive: 24h is 86400 and passes,
  // 86401 does not. Spaces around the text are allowed, but not between number and unit.
  const Case cases[] = {
      {"90s", 90},         {"10m", 600}, {"1h", 3600}, {"24h", 86400},
      {"45", 45},          {" 1s ", 1},  {"0", 0},     {"0s", 0},
      {"25h", 0},          {"86401", 0}, {"", 0},      {"1.5m", 0},
      {"-5", 0},           {"10 m", 0},  {"m", 0},     {"1d", 0},
      {"99999999999h", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseWaitTimeout(c.text);
    if (c.want == 0) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().type, "validation_error");
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.want);
    }
  }
}

// A clock that moves only when slept on, and remembers every sleep.
struct FakeClock {
  std::int64_t now = 0;
  std::vector<std::int64_t> sleeps;
  // Both functions hold a pointer to this object, so it must neither move nor be destroyed while
  // the clock is in use. Time is in milliseconds.
  FollowClock Clock() {
    return {[this] { return now; },
            [this](std::int64_t ms) {
              sleeps.push_back(ms);
              now += ms;
            }};
  }
};

// The tasks of a task set, answered in turn (the last one again and again),
// counting the requests.
class ScriptedTasks {
 public:
  // The handler captures this, so no request for the task set may arrive once the object is gone.
  // At least one answer is needed: with none, size() - 1 wraps round and the index runs past the
  // end.
  ScriptedTasks(testing::FakeService& service, const std::string& id,
                std::vector<std::string> answers)
      : answers_(std::move(answers)) {
    service.On("GET", "/v2/taskSets/" + id + "/tasks", [this](const testing::RecordedRequest&) {
      std::lock_guard<std::mutex> lock(mutex_);
      // With four answers the first four requests get 0 to 3, and later ones stay at 3, while the
      // count goes on rising.
      std::size_t at = std::min(count_++, answers_.size() - 1);
      return Reply::Json(R"({"statusCode":0,"data":)" + answers_[at] + "}");
    });
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::size_t count_ = 0;
};

// The extra text goes in right after the status, so it must start with its own comma.
std::string Task(const std::string& account, const std::string& status,
                 const std::string& extra = "") {
  return R"({"platformAccountId":")" + account + R"(","status":")" + status + "\"" + extra + "}";
}

class Follow : public ::testing::Test {
 protected:
  testing::ServiceEnv env;
  FakeClock fake;
  // Must come after fake, whose address its clock holds: it is then destroyed first, before fake
  // is.
  ScopedFollowClock scope{fake.Clock()};
  api::Client client = testing::TestClient();
};

TEST_F(Follow, WaitsOverSeveralPollsWithOneRequestPerTaskSetPerPoll) {
  ScriptedTasks moving(env.service, "ts-1",
                       {"[" + Task("a1", "pending") + "," + Task("a2", "pending") + "]",
                        "[" + Task("a1", "publishing") + "," + Task("a2", "success") + "]",
                        "[" + Task("a1", "publishing") + "," + Task("a2", "success") + "]",
                        "[" + Task("a1", "success") + "," + Task("a2", "success") + "]"});
  // Final at the first read: never read again.
  ScriptedTasks done(env.service, "ts-2", {"[" + Task("b1", "failed") + "]"});
  // With readFirst off, the reads fall 1, 3, 7 and 15 seconds after the start. The set ts-2 is
  // final at the first of them and drops out, while ts-1 needs all four.
  FollowOptions options;
  options.wait = true;
  options.readFirst = false;
  auto reports = FollowTaskSets(client, {{"ts-1", nullptr}, {"ts-2", nullptr}}, options);
  ASSERT_TRUE(reports.ok()) << reports.error().message;
  EXPECT_EQ(moving.Count(), 4u);
  EXPECT_EQ(done.Count(), 1u);
  // A publish that has just left waits before its first read: 1 s, then doubling.
  EXPECT_EQ(fake.sleeps, (std::vector<std::int64_t>{1000, 2000, 4000, 8000}));
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_TRUE((*reports)[0].final);
  EXPECT_EQ(TaskStateName((*reports)[0].accounts[0].state), "published");
  // One failed set is enough for an error, although the other was published in full. It is not
  // retryable.
  auto err = WaitError(*reports, "抖音");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->category, "publish_failed_on_platform");
  EXPECT_FALSE(err->retryable);
}

TEST_F(Follow, PollsAreTenSecondsApartAtMostAndStopWhenTimeIsUp) {
  ScriptedTasks stuck(env.service, "ts-1", {"[" + Task("a1", "排队中") + "]"});
  FollowOptions options;
  options.wait = true;
  options.timeoutSeconds = 40;
  auto reports = FollowTaskSets(client, {{"ts-1", nullptr}}, options);
  ASSERT_TRUE(reports.ok());
  // Read at once, then 1 + 2 + 4 + 8 + 10 + 10 s and the 5 s left.
  EXPECT_EQ(fake.sleeps, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 10000, 10000, 5000}));
  // One read at the start and one after each of the seven sleeps, so the time left over still ends
  // with a last look.
  EXPECT_EQ(stuck.Count(), 8u);
  auto err = WaitError(*reports, "抖音");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->category, "publish_still_in_progress");
  EXPECT_TRUE(err->retryable);
  EXPECT_EQ(err->nextCommand, "vmer status ts-1 --wait");
  EXPECT_EQ(err->ProcessExitCode(), 1);
}

TEST_F(Follow, WithoutWaitReadsOnce) {
  ScriptedTasks stuck(env.service, "ts-1", {"[" + Task("a1", "pending") + "]"});
  auto reports = FollowTaskSets(client, {{"ts-1", nullptr}}, FollowOptions{});
  ASSERT_TRUE(reports.ok());
  EXPECT_EQ(stuck.Count(), 1u);
  EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(Follow, AFailedReadIsTheCommandsError) {
  env.service.On("GET", "/v2/taskSets/ts-x/tasks",
                 Reply::Json(R"({"statusCode":500,"message":"boom"})", 500));
  auto reports = FollowTaskSets(client, {{"ts-x", nullptr}}, FollowOptions{});
  ASSERT_FALSE(reports.ok());
  EXPECT_EQ(reports.error().type, "remote_error");
}

TEST(WaitErrors, EachOutcomeAndWhatItCarries) {
  auto report = [](std::vector<TaskState> states) {
    TaskSetReport r;
    r.taskSetId = "ts-9";
    for (std::size_t i = 0; i < states.size(); ++i) {
      AccountReport a;
      a.platformAccountId = "a" + std::to_string(i);
      a.state = states[i];
      if (states[i] == TaskState::Failed) a.reason = "账号未登录";
      r.accounts.push_back(a);
    }
    // For no accounts all_of gives true, so an empty report is marked final here. WaitError must
    // still call it in progress, as the last row below expects.
    r.final = std::all_of(states.begin(), states.end(), IsFinalState);
    return r;
  };
  EXPECT_FALSE(WaitError(
      {report({TaskState::Published, TaskState::PlatformDraft, TaskState::Scheduled})}, "抖音"));
  struct Case {
    std::vector<TaskState> states;
    std::string category;
    std::string next;
  };
  // The worst outcome decides: a failure outranks an unrecognized status, which outranks one still
  // in progress. The first two rows mix states to prove that order.
  const Case cases[] = {
      {{TaskState::Published, TaskState::Failed, TaskState::Unrecognized},
       "publish_failed_on_platform",
       "vmer accounts 抖音"},
      {{TaskState::Published, TaskState::Unrecognized, TaskState::InProgress},
       "status_unrecognized",
       "vmer query details ts-9"},
      {{TaskState::InProgress}, "publish_still_in_progress", "vmer status ts-9 --wait"},
      {{}, "publish_still_in_progress", "vmer status ts-9 --wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    auto err = WaitError({report(c.states)}, "抖音");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->type, "remote_error");
    EXPECT_EQ(err->category, c.category);
    EXPECT_EQ(err->nextCommand, c.next);
    auto details = Json::parse(err->recordDetails->dump());
    EXPECT_EQ(details["taskSetIds"], Json::parse(R"(["ts-9"])"));
    // The details list each account of the set, including those that were published, not only the
    // ones that caused the error.
    EXPECT_EQ(details["taskSets"][0]["accounts"].size(), c.states.size());
  }
}

}  // namespace
}  // namespace vmer::publish
