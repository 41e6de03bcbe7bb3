/*
 * Checks how the state of a published task is worked out from service replies and the local
 * journal, using JSON literals and no network. Status words map to a state first; a report then
 * does this for each account, and a journal entry and the current time can override the result.
 * Further tests cover reading accounts from a request, parsing service times and finding the
 * record that fits a journal entry. The fixed kNow serves both as the present and as that entry's
 * epoch.
 */
#include "publish/task_state.hpp"

#include <gtest/gtest.h>

namespace vmer::publish {
namespace {

using core::Json;

// Case and outer spaces do not matter. A Chinese key word may sit inside a sentence, as 失败 does in
// 上传封面失败，请重试, but the fragment "succ" is not enough for success. statusText decides when the
// status gives no state, as with 2 or "3".
TEST(TaskState, WordsOfStatusThenStatusText) {
  struct Case {
    const char* status;      // JSON, "" for absent
    const char* statusText;  // JSON, "" for absent
    TaskState want;
  };
  const Case cases[] = {
      {R"("success")", "", TaskState::Published},
      {R"("  SUCCEEDED ")", "", TaskState::Published},
      {R"("Done")", "", TaskState::Published},
      {R"("已发布")", "", TaskState::Published},
      {R"("failed")", R"("发布成功")", TaskState::Failed},  // status first
      {R"("rejected")", "", TaskState::Failed},
      {R"("审核未通过")", "", TaskState::Failed},
      {R"("上传封面失败，请重试")", "", TaskState::Failed},
      {R"("定时待发布")", "", TaskState::Scheduled},
      {R"("Scheduled")", "", TaskState::Scheduled},
      {R"("排队中")", "", TaskState::InProgress},
      {R"("uploading")", "", TaskState::InProgress},
      // A number says nothing by itself: only its text is read.
      {"2", R"("发布成功")", TaskState::Published},
      {R"("3")", R"("发布中")", TaskState::InProgress},
      {"1", "", TaskState::Unrecognized},
      {"0", R"("0")", TaskState::Unrecognized},
      // An unknown word is never success, whatever its text says later.
      {R"("mystery")", R"("成功")", TaskState::Published},
      {R"("mystery")", R"("whatever")", TaskState::Unrecognized},
      {R"("succ")", "", TaskState::Unrecognized},
      {R"("")", "", TaskState::Unrecognized},
      {"", "", TaskState::Unrecognized},
      {"true", R"(null)", TaskState::Unrecognized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " / " + c.statusText);
    // Absent and null are different inputs: an empty cell becomes a null pointer, the text null a
    // pointer to a JSON null. The optionals keep the parsed values alive while the call uses those
    // pointers.
    std::optional<Json> status, text;
    if (*c.status) status = Json::parse(c.status);
    if (*c.statusText) text = Json::parse(c.statusText);
    TaskState got = StateOfWords(status ? &*status : nullptr, text ? &*text : nullptr);
    EXPECT_EQ(TaskStateName(got), TaskStateName(c.want));
  }
}

TEST(TaskState, NamesReadBackAndFinalStates) {
  // The cast needs states numbered from zero without gaps up to kTaskStateCount. A new state whose
  // name does not read back fails here.
  for (std::size_t i = 0; i < kTaskStateCount; ++i) {
    auto state = static_cast<TaskState>(i);
    EXPECT_EQ(TaskStateFromName(TaskStateName(state)), state);
  }
  EXPECT_FALSE(TaskStateFromName("success"));
  // Final and delivered are separate questions: a failure is final but not delivered, and an
  // unrecognized state is not final.
  EXPECT_TRUE(IsFinalState(TaskState::PlatformDraft));
  EXPECT_TRUE(IsFinalState(TaskState::Failed));
  EXPECT_FALSE(IsFinalState(TaskState::InProgress));
  EXPECT_FALSE(IsFinalState(TaskState::Unrecognized));
  EXPECT_FALSE(IsDeliveredState(TaskState::Failed));
  EXPECT_TRUE(IsDeliveredState(TaskState::Scheduled));
}

TEST(TaskState, TaskListIsReadFromEveryShape) {
  const char* task = R"({"platformAccountId":"a1","status":"success"})";
  // The bare array also holds a 7, so a size of 1 shows that entries that are not objects are
  // dropped.
  for (std::string data :
       {std::string("[") + task + ",7]", std::string(R"({"list":[)") + task + "]}",
        std::string(R"({"tasks":[)") + task + "]}"}) {
    SCOPED_TRACE(data);
    auto list = TaskList(Json::parse(data));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["platformAccountId"], "a1");
  }
  EXPECT_TRUE(TaskList(Json::parse(R"({"list":{"a":1}})")).empty());
  EXPECT_TRUE(TaskList(Json()).empty());
}

constexpr std::int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

JournalEntry EntryWith(std::vector<JournalAccount> accounts) {
  JournalEntry e;
  e.platform = "抖音";
  e.publishType = "video";
  // The ids must be copied before the next statement moves the accounts away. Both lists keep the
  // same order.
  for (const auto& a : accounts) e.accountIds.push_back(a.id);
  e.accounts = std::move(accounts);
  return e;
}

TEST(TaskState, ReportKeepsTheServiceWordsAndWhatBacksEachState) {
  // The link comes as publishUrl for a1 and url for a2, and both are reported as url. The 3 gives
  // no state, so a2's text decides. Its message is repeated as the reason, which the published a1
  // does not get.
  Json data = Json::parse(R"({"list":[
    {"platformAccountId":"a1","platformAccountName":"小号","status":"success","statusText":"发布成功",
     "publishUrl":"https://v.example/1","platformItemId":"77","message":"ok"},
    {"platformAccountId":"a2","status":3,"statusText":"发布失败","message":"账号登录已失效","url":"x"},
    {"platformAccountId":"a3","status":1,"statusText":"处理中"}]})");
  TaskSetReport r = ReportOf("ts-1", data, nullptr, kNow);
  EXPECT_FALSE(r.final);
  ASSERT_EQ(r.accounts.size(), 3u);
  // Comparing dumped text makes key order count, and also the omission of keys without a value,
  // such as a2's name. The numeric status 3 must stay a number.
  EXPECT_EQ(ToJson(r.accounts[0]).dump(),
            R"({"platformAccountId":"a1","platformAccountName":"小号","state":"published",)"
            R"("url":"https://v.example/1","platformItemId":"77","status":"success",)"
            R"("statusText":"发布成功","message":"ok"})");
  EXPECT_EQ(ToJson(r.accounts[1]).dump(),
            R"({"platformAccountId":"a2","state":"failed","url":"x","reason":"账号登录已失效",)"
            R"("status":3,"statusText":"发布失败","message":"账号登录已失效"})");
  EXPECT_EQ(TaskStateName(r.accounts[2].state), "in-progress");
  EXPECT_EQ(SummaryJson(CountStates({r})).dump(),
            R"({"published":1,"scheduled":0,"platformDraft":0,"failed":1,"inProgress":1,)"
            R"("unrecognized":0})");
  // With no tasks listed there is nothing to show that the work has ended, so the report is not
  // final.
  EXPECT_FALSE(ReportOf("ts-0", Json::parse("[]"), nullptr, kNow).final);
}

// kNow lies between the two times. The one for a2 is 32 hours ahead, so "pending" is reported as
// scheduled; the one for a3 is 16 hours past, so the service's success stands. A scheduled account
// does not keep the report from being final.
TEST(TaskState, WhatTheJournalKnowsWinsOverTheServiceWords) {
  // a1 was sent as a platform draft, a2 for later, a3 for a time passed.
  JournalEntry entry = EntryWith({{"a1", true, "", ""},
                                  {"a2", false, "2026-01-02T08:00:00Z", ""},
                                  {"a3", false, "2025-12-31T08:00:00Z", ""},
                                  {"a4", false, "", ""}});
  Json data = Json::parse(R"([
    {"platformAccountId":"a1","status":"success","message":"已发布"},
    {"platformAccountId":"a2","status":"pending"},
    {"platformAccountId":"a3","status":"success"},
    {"platformAccountId":"a4","status":"success","message":"已保存到草稿箱"}])");
  TaskSetReport r = ReportOf("ts", data, &entry, kNow);
  std::vector<std::string> states;
  for (const auto& a : r.accounts) states.emplace_back(TaskStateName(a.state));
  // The message's "草稿" is read only when the journal does not know.
  EXPECT_EQ(states,
            (std::vector<std::string>{"platform-draft", "scheduled", "published", "published"}));
  EXPECT_EQ(r.accounts[1].scheduledFor, "2026-01-02T08:00:00Z");
  EXPECT_TRUE(r.final);
  // Without the entry, the message for a4 is read and makes it a draft, while a1 loses its draft
  // state and follows the service's "success".
  TaskSetReport unknown = ReportOf("ts", data, nullptr, kNow);
  EXPECT_EQ(TaskStateName(unknown.accounts[3].state), "platform-draft");
  EXPECT_EQ(TaskStateName(unknown.accounts[0].state), "published");
  // A failure stays a failure even for a platform draft.
  Json failed = Json::parse(R"([{"platformAccountId":"a1","status":"failed","message":"违规"}])");
  EXPECT_EQ(TaskStateName(ReportOf("ts", failed, &entry, kNow).accounts[0].state), "failed");
}

TEST(TaskState, RequestAccountsReadDraftsAndScheduledTimes) {
  // A pubType of 0 marks a draft and 1 does not. 1767312000000 milliseconds is kNow plus 86400
  // seconds, one day later, and reads the same as a number or a string.
  Json body = Json::parse(R"({"publishArgs":{"accountForms":[
      {"platformAccountId":"a1","contentPublishForm":{"pubType":0}},
      {"platformAccountId":"a2","contentPublishForm":{"pubType":1,"scheduledTime":1767312000000}},
      {"platformAccountId":"a3","contentPublishForm":{"scheduledTime":"1767312000000"}}]}})");
  // The id list decides what comes back and in which order: a4 has no form, yet still gets an
  // entry with default values.
  auto accounts = RequestAccounts(body, {"a1", "a2", "a3", "a4"});
  ASSERT_EQ(accounts.size(), 4u);
  EXPECT_TRUE(accounts[0].platformDraft);
  EXPECT_EQ(accounts[0].scheduledTime, "");
  EXPECT_FALSE(accounts[1].platformDraft);
  EXPECT_EQ(accounts[1].scheduledTime, "2026-01-02T00:00:00Z");
  EXPECT_EQ(accounts[2].scheduledTime, "2026-01-02T00:00:00Z");
  EXPECT_EQ(accounts[3].id, "a4");
  EXPECT_FALSE(accounts[3].platformDraft);
  // The WeChat official account's draft setting is its platform form's.
  Json weixin = Json::parse(R"({"publishArgs":{"platformForms":{"微信公众号":{"pubType":0}},
      "accountForms":[{"platformAccountId":"w1"}]}})");
  EXPECT_TRUE(RequestAccounts(weixin, {"w1"})[0].platformDraft);
}

TEST(TaskState, ServiceTimes) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  };
  // Results are whole seconds, so the extra 123 milliseconds and the .5 are dropped. 08:00 at
  // +08:00 and 19:00 the day before at -05:00 are both midnight UTC. A time without a zone gives
  // no value, and an offset needs its colon.
  const Case cases[] = {
      {"1767225600000", kNow},
      {R"("1767225600123")", kNow},
      {R"("2026-01-01T00:00:00Z")", kNow},
      {R"("2026-01-01T08:00:00.5+08:00")", kNow},
      {R"("2025-12-31T19:00:00-05:00")", kNow},
      {R"("2026-01-01 00:00:00Z")", kNow},
      {R"("2026-01-01T00:00:00")", std::nullopt},
      {R"("2026-01-01T00:00:00+0800")", std::nullopt},
      {R"("2026-13-01T00:00:00Z")", std::nullopt},
      {R"("soon")", std::nullopt},
      {"-5", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ServiceTime(Json::parse(c.json)), c.want);
  }
}

TEST(TaskState, ReadBackMatchesOneRecordByItsRules) {
  JournalEntry e;
  e.platform = "抖音";
  e.publishType = "video";
  e.accountIds = {"a1", "a2"};
  e.label = "春季新品";
  e.epoch = kNow;
  // The time is 00:01:00 UTC, 60 seconds after the entry's epoch. A non-empty extra must start
  // with a comma, as it is placed before the closing brace.
  auto record = [](const std::string& id, const std::string& extra) {
    return R"({"taskSetId":")" + id + R"(","createdAt":"2026-01-01T08:01:00+08:00")" + extra + "}";
  };
  struct Case {
    std::string name;
    std::string records;
    ReadBack::Kind want;
    std::vector<std::string> ids;  // the task set found, or the candidates
  };
  // The ids are reversed, and one is an object while the other is a plain string; the match must
  // accept both.
  const std::string accounts = R"(,"accounts":[{"platformAccountId":"a2"},"a1"])";
  // Accounts or title must match and neither may contradict: t6 has the right accounts but another
  // title and is refused, as is t5 with half the accounts. Times 60 and 300 seconds after the
  // epoch fit; 121 before and 601 after do not, nor does a record with no time. Two fitting
  // records give both ids in record order, not a choice.
  const Case cases[] = {
      {"accounts match", "[" + record("t1", accounts) + "]", ReadBack::Kind::Found, {"t1"}},
      {"title matches, under list",
       R"({"list":[)" + record("t2", R"(,"title":" 春季新品 ")") + "]}",
       ReadBack::Kind::Found,
       {"t2"}},
      {"milliseconds",
       R"([{"id":"t3","createdAt":1767225900000,"title":"春季新品"}])",
       ReadBack::Kind::Found,
       {"t3"}},
      {"neither accounts nor title", "[" + record("t4", "") + "]", ReadBack::Kind::NotFound, {}},
      {"other accounts",
       "[" + record("t5", R"(,"accounts":["a1"])") + "]",
       ReadBack::Kind::NotFound,
       {}},
      {"other title",
       "[" + record("t6", accounts + R"(,"title":"别的")") + "]",
       ReadBack::Kind::NotFound,
       {}},
      {"other type",
       "[" + record("t7", accounts + R"(,"publishType":"article")") + "]",
       ReadBack::Kind::NotFound,
       {}},
      {"other platform",
       "[" + record("t8", accounts + R"(,"platform":"小红书")") + "]",
       ReadBack::Kind::NotFound,
       {}},
      {"too early",
       R"([{"taskSetId":"t9","createdAt":"2025-12-31T23:57:59Z","title":"春季新品"}])",
       ReadBack::Kind::NotFound,
       {}},
      {"too late",
       R"([{"taskSetId":"t10","createdAt":"2026-01-01T00:10:01Z","title":"春季新品"}])",
       ReadBack::Kind::NotFound,
       {}},
      {"no time", R"([{"taskSetId":"t11","title":"春季新品"}])", ReadBack::Kind::NotFound, {}},
      {"two",
       "[" + record("t1", accounts) + "," + record("t12", R"(,"title":"春季新品")") + "]",
       ReadBack::Kind::Ambiguous,
       {"t1", "t12"}},
      {"not a list", R"({"total":0})", ReadBack::Kind::NotFound, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadBack r = MatchRecords(Json::parse(c.records), e);
    EXPECT_EQ(ReadBackName(r.kind), ReadBackName(c.want));
    if (c.want == ReadBack::Kind::Found) {
      EXPECT_EQ(r.taskSetId, c.ids.at(0));
    } else {
      // For NotFound this also requires an empty candidate list, so refused records are not
      // offered as candidates.
      EXPECT_EQ(r.candidates, c.ids);
    }
  }
}

}  // namespace
}  // namespace vmer::publish
