/*
 * Checks how a finished PublishOutcome becomes what the caller sees: OutcomeError gives the error
 * for a publish that did not go through, and PublishAnswer gives either an error or the data. The
 * outcomes are built by hand, from journal entries made by Entry and, for duplicates and reused
 * keys, wrapped by Refused, so no publish command is run. Printed flattens an error into one Json
 * value, which lets a single comparison cover its fields and exit code. The tables name the
 * failing row through SCOPED_TRACE.
 */
#include "cmd/publish_service.hpp"

#include "publish/guard.hpp"

#include <gtest/gtest.h>

namespace vmer::cmd {
namespace {

using core::Json;
using publish::JournalEntry;
using publish::PublishOutcome;
using publish::ReadBack;

// Fixed rather than read from the clock, so that Entry's epoch and the expected sentAt, both kNow
// - 60, agree on each run.
constexpr std::int64_t kNow = 1'800'000'000;

JournalEntry Entry(const std::string& outcome) {
  JournalEntry e;
  e.epoch = kNow - 60;
  e.time = publish::FormatUTC(e.epoch);
  e.publishType = "video";
  e.platform = "抖音";
  e.bodyHash = "h1";
  e.outcome = outcome;
  // Only a sent entry knows its task set. This difference steers the expected next command: "query
  // details ts-1" for a sent entry, the records listing for a pending one.
  if (outcome == publish::kOutcomeSent) e.taskSetId = "ts-1";
  return e;
}

// The task set id is taken from the entry, so it stays unset for a pending one. readBack is left
// empty unless the case is about a lookup in the service's records.
PublishOutcome Refused(PublishOutcome::Kind kind, const JournalEntry& entry, core::Error err,
                       std::optional<ReadBack> readBack = std::nullopt) {
  PublishOutcome o;
  o.kind = kind;
  o.entry = entry;
  o.taskSetId = entry.taskSetId;
  o.error = std::move(err);
  o.readBack = std::move(readBack);
  return o;
}

// The details go through text and back so that they compare as plain Json with the literals in the
// table; when absent they become null. The hint is left out, so tests have to check it separately.
Json Printed(const core::Error& err) {
  Json details = err.recordDetails ? Json::parse(err.recordDetails->dump()) : Json();
  return Json{{"type", err.type},           {"code", err.code},
              {"category", err.category},   {"message", err.message},
              {"retryable", err.retryable}, {"details", details},
              {"next", err.nextCommand},    {"exit", err.ProcessExitCode()}};
}

TEST(PublishOutcomeError, RefusalsKeepTheirContract) {
  using Kind = PublishOutcome::Kind;
  JournalEntry sent = Entry(publish::kOutcomeSent);
  JournalEntry pending = Entry(publish::kOutcomePending);
  const std::string at = publish::FormatUTC(kNow - 60);
  struct Case {
    core::Error err;
    Json want;
  } cases[] = {
      {OutcomeError(Refused(Kind::kDuplicate, sent, publish::DuplicatePublishError(sent))),
       {{"type", "validation_error"},
        {"code", "MIVORA_USAGE_ERR"},
        {"category", "duplicate_publish"},
        {"message", "publish already sent"},
        {"retryable", false},
        {"details", {{"outcome", "sent"}, {"sentAt", at}, {"taskSetId", "ts-1"}}},
        {"next", "vmer query details ts-1"},
        {"exit", 2}}},
      {OutcomeError(Refused(Kind::kDuplicate, pending, publish::DuplicatePublishError(pending))),
       {{"type", "validation_error"},
        {"code", "MIVORA_USAGE_ERR"},
        {"category", "duplicate_publish"},
        {"message", "publish may already have been sent"},
        {"retryable", false},
        {"details", {{"outcome", "pending"}, {"sentAt", at}}},
        {"next", "vmer query records list --limit 10"},
        {"exit", 2}}},
      {OutcomeError(Refused(Kind::kKeyReused, sent, publish::IdempotencyKeyReusedError(sent))),
       {{"type", "validation_error"},
        {"code", "MIVORA_USAGE_ERR"},
        {"category", "idempotency_key_reused"},
        {"message", "idempotency key was already used for a different publish"},
        {"retryable", false},
        {"details", {{"sentAt", at}, {"taskSetId", "ts-1"}}},
        {"next", "vmer query details ts-1"},
        {"exit", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.message);
    // Equality covers the set of keys as well as the values: a taskSetId turning up in the details
    // of the pending row would fail it.
    EXPECT_EQ(Printed(c.err), c.want);
    // A duplicate says how to publish again on purpose; a reused key, which
    // --again does not override, says to take a new key.
    bool duplicate = c.err.category == "duplicate_publish";
    EXPECT_NE(c.err.hint.find(duplicate ? "--again" : "新的 key"), std::string::npos) << c.err.hint;
  }
  // A key whose own publish has no known task set sends the agent to the
  // listing, as a duplicate of one that may be out does.
  EXPECT_EQ(
      OutcomeError(Refused(Kind::kKeyReused, pending, publish::IdempotencyKeyReusedError(pending)))
          .nextCommand,
      "vmer query records list --limit 10");
}

// What the service's records showed of a publish whose outcome was not
// known decides the hint; the listing stays the next command.
TEST(PublishOutcomeError, ReadBackSaysWhatTheRecordsShowed) {
  JournalEntry pending = Entry(publish::kOutcomePending);
  const std::string at = publish::FormatUTC(kNow - 60);
  struct Case {
    // Only the Ambiguous row lists candidate ids. Its hint points to details.candidates instead of
    // spelling them out.
    ReadBack readBack;
    std::string hint;
  } cases[] = {
      {{ReadBack::Kind::NotFound, "", {}},
       "同一内容已在 " + at +
           " 发出但结果未知；服务的发布记录中没有找到对应的任务集，本次没有再次发送。"
           "是否重新发送现在由你决定：确认需要时加 --again 重新发送。"},
      {{ReadBack::Kind::Ambiguous, "", {"ts-7", "ts-8"}},
       "同一内容已在 " + at +
           " 发出但结果未知；发布记录中有多个可能对应的任务集（details.candidates），本次没有"
           "再次发送。请用 vmer status <task_set_id> 逐个查看后再决定。"},
      {{ReadBack::Kind::Failed, "", {}},
       "同一内容已在 " + at +
           " 发出，但未确认任务集是否创建，本次没有再次发送。请先用 vmer query records list "
           "--limit 10 查看任务集再决定；确认未创建、需要再次发布时加 --again。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(publish::ReadBackName(c.readBack.kind)));
    // The same read-back goes into both the error and the outcome around it, so the two agree on
    // what the records showed.
    core::Error err =
        OutcomeError(Refused(PublishOutcome::Kind::kDuplicate, pending,
                             publish::DuplicatePublishError(pending, c.readBack), c.readBack));
    EXPECT_EQ(err.hint, c.hint);
    EXPECT_EQ(err.category, "duplicate_publish");
    EXPECT_FALSE(err.retryable);
    EXPECT_EQ(err.nextCommand, "vmer query records list --limit 10");
    EXPECT_EQ((*err.recordDetails)["readBack"], publish::ReadBackName(c.readBack.kind));
  }
}

// A request that may have created a task set is never retried: the agent
// looks at the listing first, told what came back.
TEST(PublishOutcomeError, UnknownOutcomesSendTheAgentToTheListing) {
  struct Case {
    // The kind and the error are the same in each row, so the cause alone accounts for the
    // different hints.
    api::UnknownCause cause;
    const char* hint;
  } cases[] = {
      {api::UnknownCause::kNoAnswer,
       "发布请求可能已发出但未收到可用的响应，任务集可能已经创建；请先用 vmer query records list "
       "--limit 10 确认任务集是否真正创建，再决定是否重试。"},
      {api::UnknownCause::kCutAnswer,
       "发布请求已发出但响应未能完整读取，任务集可能已经创建；请先用 vmer query records list "
       "--limit 10 确认任务集是否真正创建，再决定是否重试。"},
      {api::UnknownCause::kNoTaskSetId,
       "发布请求已发出但未拿到 taskSetId，请用 vmer query records list --limit 10 "
       "确认任务集是否真正创建，再决定是否重试。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    PublishOutcome o;
    o.kind = PublishOutcome::Kind::kUnknown;
    o.cause = c.cause;
    // A transport failure that would be worth retrying anywhere else.
    o.error = core::Error::Remote("HTTP request failed", Json("reset")).WithRetryable(true);
    auto answer = PublishAnswer(std::move(o));
    // Must stop the test on failure, because the checks below read the error of this answer.
    ASSERT_FALSE(answer.ok());
    const core::Error& err = answer.error();
    EXPECT_EQ(err.message, "HTTP request failed");
    EXPECT_EQ(err.type, "remote_error");
    EXPECT_EQ(err.code, "MIVORA_REMOTE_ERR");
    EXPECT_EQ(*err.details, Json("reset"));
    // The error went in as retryable and has to come out as not retryable, while its message,
    // type, code and details are kept. Retrying blindly could create a second task set.
    EXPECT_FALSE(err.retryable);
    EXPECT_EQ(err.nextCommand, "vmer query records list --limit 10");
    EXPECT_EQ(err.hint, c.hint);
  }
}

// A publish the service refused answers with the service's error as it is;
// one that is out answers with its data.
TEST(PublishOutcomeError, RefusedAndDeliveredPassThrough) {
  PublishOutcome refused;
  refused.kind = PublishOutcome::Kind::kRefused;
  refused.error = core::Error::Remote("账号代理不存在").WithHint("h");
  // Passed without a move because refused.error is read again below.
  core::Error err = OutcomeError(refused);
  EXPECT_EQ(err.message, "账号代理不存在");
  EXPECT_EQ(err.hint, "h");
  EXPECT_EQ(err.nextCommand, "");
  EXPECT_EQ(err.retryable, refused.error->retryable);

  PublishOutcome replayed;
  replayed.kind = PublishOutcome::Kind::kReplayed;
  replayed.data = publish::ReplayedData(Entry(publish::kOutcomeSent));
  auto data = PublishAnswer(std::move(replayed));
  ASSERT_TRUE(data.ok());
  // Exact equality also shows that the entry's other fields, such as bodyHash, stay out of the
  // answer.
  EXPECT_EQ(*data, Json({{"taskSetId", "ts-1"}, {"replayed", true}}));
}

}  // namespace
}  // namespace vmer::cmd
