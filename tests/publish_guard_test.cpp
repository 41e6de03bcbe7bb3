#include "publish/guard.hpp"

#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vmer::publish {
namespace {

using core::Json;

constexpr std::int64_t kNow = 1'800'000'000;

// Builds a record made age seconds before kNow that agrees with Next() in type, platform and body
// hash. Only a sent record gets a task set id, which is why refusals for other outcomes are
// expected without one. The id is the same for each record, so a test that must tell two apart
// sets taskSetId itself.
JournalEntry Entry(const std::string& outcome, const std::string& hash = "h1",
                   const std::string& key = "", std::int64_t age = 60) {
  JournalEntry e;
  e.epoch = kNow - age;
  e.time = FormatUTC(e.epoch);
  e.id = "0123456789abcdef";
  e.publishType = "video";
  e.platform = "抖音";
  e.bodyHash = hash;
  e.idempotencyKey = key;
  e.outcome = outcome;
  if (outcome == kOutcomeSent) e.taskSetId = "ts-1";
  return e;
}

// Called without arguments, this repeats the body of a default Entry, with no key and no wish to
// publish again.
NewPublish Next(const std::string& hash = "h1", const std::string& key = "", bool again = false) {
  return NewPublish{"video", "抖音", hash, key, again};
}

TEST(PublishGuard, DecisionTable) {
  using K = GuardDecision::Kind;
  JournalEntry otherType = Entry(kOutcomeSent);
  otherType.publishType = "imageText";
  JournalEntry otherPlatform = Entry(kOutcomeSent);
  otherPlatform.platform = "小红书";
  struct Case {
    const char* name;
    std::vector<JournalEntry> entries;
    NewPublish next;
    K kind;
    std::string matchOutcome;
  } cases[] = {
      {"empty journal", {}, Next(), K::Send, ""},
      {"same body sent", {Entry(kOutcomeSent)}, Next(), K::Duplicate, kOutcomeSent},
      {"same body unknown", {Entry(kOutcomeUnknown)}, Next(), K::Duplicate, kOutcomeUnknown},
      {"same body pending", {Entry(kOutcomePending)}, Next(), K::Duplicate, kOutcomePending},
      {"same body failed", {Entry(kOutcomeFailed)}, Next(), K::Send, ""},
      {"different body", {Entry(kOutcomeSent, "h2")}, Next(), K::Send, ""},
      {"same body, other type", {otherType}, Next(), K::Send, ""},
      {"same body, other platform", {otherPlatform}, Next(), K::Send, ""},
      {"same body a day ago", {Entry(kOutcomeSent, "h1", "", 24 * 3600)}, Next(), K::Send, ""},
      {"same body just inside the day",
       {Entry(kOutcomeSent, "h1", "", 24 * 3600 - 1)},
       Next(),
       K::Duplicate,
       kOutcomeSent},
      {"again", {Entry(kOutcomeSent)}, Next("h1", "", true), K::Send, ""},
      {"key replayed", {Entry(kOutcomeSent, "h1", "k")}, Next("h1", "k"), K::Replay, kOutcomeSent},
      {"key replayed even with again",
       {Entry(kOutcomeSent, "h1", "k")},
       Next("h1", "k", true),
       K::Replay,
       kOutcomeSent},
      // Asked for again, an unknown outcome is sent once the records show
      // nothing of it; without --again it is refused.
      {"key of an unknown publish, with again",
       {Entry(kOutcomeUnknown, "h1", "k")},
       Next("h1", "k", true),
       K::Again,
       kOutcomeUnknown},
      {"key of a pending publish",
       {Entry(kOutcomePending, "h1", "k")},
       Next("h1", "k"),
       K::Duplicate,
       kOutcomePending},
      {"key reused for another body",
       {Entry(kOutcomeSent, "h1", "k")},
       Next("h2", "k"),
       K::KeyReused,
       kOutcomeSent},
      {"key reused, with again",
       {Entry(kOutcomePending, "h1", "k")},
       Next("h2", "k", true),
       K::KeyReused,
       kOutcomePending},
      {"key after a failure", {Entry(kOutcomeFailed, "h1", "k")}, Next("h1", "k"), K::Send, ""},
      {"key after a failure, the body was sent without one",
       {Entry(kOutcomeSent), Entry(kOutcomeFailed, "h1", "k")},
       Next("h1", "k"),
       K::Duplicate,
       kOutcomeSent},
      {"new key, same body sent",
       {Entry(kOutcomeSent, "h1", "old")},
       Next("h1", "new"),
       K::Duplicate,
       kOutcomeSent},
      {"key older than a day",
       {Entry(kOutcomeSent, "h1", "k", 25 * 3600)},
       Next("h2", "k"),
       K::Send,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardDecision d = Decide(c.entries, c.next, kNow);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind != K::Send) {
      EXPECT_EQ(d.match.outcome, c.matchOutcome);
    }
  }
}

TEST(PublishGuard, TheNewestMatchIsTheOneReported) {
  JournalEntry old = Entry(kOutcomeUnknown, "h1", "", 3600);
  JournalEntry recent = Entry(kOutcomeSent, "h1", "", 60);
  recent.taskSetId = "ts-recent";
  // The record from 60 seconds ago must win over the hour-old one in both list orders, so the
  // choice rests on time and not on position in the journal.
  for (const auto& entries : {std::vector{old, recent}, std::vector{recent, old}}) {
    GuardDecision d = Decide(entries, Next(), kNow);
    EXPECT_EQ(d.match.taskSetId, "ts-recent");
  }
}

// The commands add the category, hint and next command (see
// cmd_publish_service_test); the guard gives the error's facts.
TEST(PublishGuard, RefusalsCarryTheEntryInTheWay) {
  JournalEntry sent = Entry(kOutcomeSent);
  JournalEntry pending = Entry(kOutcomePending);
  const std::string at = FormatUTC(kNow - 60);
  struct Case {
    core::Error err;
    const char* message;
    Json details;
  } cases[] = {
      {DuplicatePublishError(sent),
       "publish already sent",
       {{"outcome", "sent"}, {"sentAt", at}, {"taskSetId", "ts-1"}}},
      {DuplicatePublishError(pending),
       "publish may already have been sent",
       {{"outcome", "pending"}, {"sentAt", at}}},
      {DuplicatePublishError(pending, ReadBack{ReadBack::Kind::NotFound, "", {}}),
       "publish may already have been sent",
       {{"outcome", "pending"}, {"sentAt", at}, {"readBack", "not-found"}}},
      {DuplicatePublishError(pending, ReadBack{ReadBack::Kind::Ambiguous, "", {"ts-7", "ts-8"}}),
       "publish may already have been sent",
       {{"outcome", "pending"},
        {"sentAt", at},
        {"readBack", "ambiguous"},
        {"candidates", {"ts-7", "ts-8"}}}},
      {IdempotencyKeyReusedError(sent),
       "idempotency key was already used for a different publish",
       {{"sentAt", at}, {"taskSetId", "ts-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.err.type, "validation_error");
    EXPECT_EQ(c.err.code, "MIVORA_USAGE_ERR");
    EXPECT_EQ(c.err.message, c.message);
    ASSERT_TRUE(c.err.recordDetails.has_value());
    EXPECT_EQ(Json::parse(c.err.recordDetails->dump()), c.details);
    EXPECT_EQ(c.err.ProcessExitCode(), 2);
  }
  // Details print in the order the contract gives.
  EXPECT_EQ(DuplicatePublishError(sent).recordDetails->dump(),
            R"({"outcome":"sent","sentAt":")" + at + R"(","taskSetId":"ts-1"})");
  EXPECT_EQ(ReplayedData(sent), Json({{"taskSetId", "ts-1"}, {"replayed", true}}));
}

// The channel and the client id say how a publish travels, not what is published, so switching
// from cloud to local must still be caught as the same body. Title, account and scheduled time do
// change the hash.
TEST(PublishGuard, BodyHashIgnoresChannelAndClientOnly) {
  Json body = Json::parse(R"({"publishType":"video","platforms":["抖音"],"publishChannel":"cloud",
    "publishArgs":{"accountForms":[{"platformAccountId":"a","contentPublishForm":{"title":"t"}}]}})");
  const std::string base = BodyHash(body);
  EXPECT_EQ(base.size(), 64u);
  Json local = body;
  local["publishChannel"] = "local";
  // The base body has no clientId, so adding one must leave the hash as it was, just as changing
  // the channel does.
  local["clientId"] = "c-1";
  EXPECT_EQ(BodyHash(local), base);
  Json retitled = body;
  retitled["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"] = "t2";
  Json otherAccount = body;
  otherAccount["publishArgs"]["accountForms"][0]["platformAccountId"] = "b";
  Json scheduled = body;
  scheduled["publishArgs"]["scheduledTime"] = 1700000000000.0;
  for (const Json* changed : {&retitled, &otherAccount, &scheduled}) {
    EXPECT_NE(BodyHash(*changed), base) << changed->dump();
  }
  // Key order of the file the body came from does not matter.
  Json reordered =
      Json::parse(R"({"publishArgs":{"accountForms":[{"contentPublishForm":{"title":"t"},
    "platformAccountId":"a"}]},"platforms":["抖音"],"publishChannel":"cloud","publishType":"video"})");
  EXPECT_EQ(BodyHash(reordered), base);
}

// A title directly under publishArgs wins over one in an account form, and forms without a title
// are passed over. The top-level desc is used when no title is found. A value of the wrong type,
// such as accountForms holding text, gives an empty label instead of an exception.
TEST(PublishGuard, LabelIsTheFirstTitleCutTo80Characters) {
  struct Case {
    const char* body;
    std::string label;
  } cases[] = {
      {R"({"publishArgs":{"accountForms":[{"contentPublishForm":{"description":"d"}},
          {"contentPublishForm":{"title":" 第二个 "}}]}})",
       "第二个"},
      {R"({"publishArgs":{"title":"文章","accountForms":[{"contentPublishForm":{"title":"x"}}]}})",
       "文章"},
      {R"({"publishArgs":{"platformForms":{"微信公众号":{"articles":[{"title":"公众号"}]}},
          "accountForms":[{}]}})",
       "公众号"},
      {R"({"desc":"只有描述","publishArgs":{"accountForms":[{}]}})", "只有描述"},
      {R"({"publishArgs":{"accountForms":"odd"}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(PublishLabel(Json::parse(c.body)), c.label);
  }
  std::string longTitle;
  for (int i = 0; i < 100; ++i) longTitle += "长";
  Json body = {{"publishArgs", {{"title", longTitle}}}};
  // The limit counts characters, not bytes. Each 长 takes three bytes in UTF-8, so a cut at 80
  // bytes would keep 26 characters and split the next one.
  EXPECT_EQ(core::RuneCount(PublishLabel(body)), 80u);
}

// The accepted keys show the limits: 1 to 255 characters of printable ASCII, with spaces allowed
// inside. Control characters, 0x7f and non-ASCII text are refused.
TEST(PublishGuard, IdempotencyKeys) {
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"a", true},
      {"retry-2026-12-19/post#1 ok", true},
      {std::string(255, 'k'), true},
      {"", false},
      {std::string(256, 'k'), false},
      {"tab\tinside", false},
      {"new\nline", false},
      {"中文", false},
      {std::string("\x7f"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    core::Status st = CheckIdempotencyKey(c.key);
    EXPECT_EQ(st.ok(), c.ok);
    if (!st.ok()) {
      // A refused key ends the process with 2, the same exit code as the duplicate and reused-key
      // refusals.
      EXPECT_EQ(st.error().ProcessExitCode(), 2);
    }
  }
}

// The label of a plan item comes from its payload the same way.
TEST(PublishLabelTest, APayloadsFirstTitleShortenedTo80Characters) {
  const std::string longTitle(100, 'x');
  struct Case {
    const char* name;
    std::string payload;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"account form title",
       R"({"publishArgs":{"accountForms":[{"contentPublishForm":{"title":" 周末  爬山 "}},
          {"contentPublishForm":{"title":"second"}}]}})",
       "周末 爬山"},
      {"article title",
       R"({"publishArgs":{"platformForms":{"微信公众号":{"articles":[{"title":"标题"}]}}}})",
       "标题"},
      {"blank titles are skipped",
       R"({"publishArgs":{"accountForms":[{"contentPublishForm":{"title":" "}},
          {"contentPublishForm":{"title":"second"}}]}})",
       "second"},
      {"long title", R"({"publishArgs":{"title":")" + longTitle + "\"}}", std::string(80, 'x')},
      {"no title", R"({"publishArgs":{"accountForms":[{"contentPublishForm":{"desc":"d"}}]}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PublishLabel(Json::parse(c.payload)), c.label);
  }
}

}  // namespace
}  // namespace vmer::publish
