// A real publish goes out once: end-to-end runs against the fake service,
// each in a home of its own.
#include "cmd/publish_service.hpp"
#include "publish/guard.hpp"
#include "publish/journal.hpp"
#include "publish/journal_store.hpp"
#include "publish/once.hpp"

#include "support/fake_service.hpp"
#include "support/journal_engines.hpp"
#include "support/publish_project.hpp"
#include "support/vmer_process.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace vmer {
namespace {

using core::Json;
using testing::CliRun;
using testing::PublishEnv;
using testing::Reply;
using testing::RunVmer;

// One account with one video. Tests derive other publishes from it by replacing bytes of the
// title, 6 in UTF-8, or of the description, 9, so a change of these words has to be carried over
// there.
constexpr const char* kVideo = R"({
  "action":"publish","publishType":"video","platforms":["抖音"],
  "publishArgs":{"accountForms":[{"platformAccountId":"acc-1",
    "video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},"coverKey":"c.png",
    "contentPublishForm":{"title":"周末","description":"去爬山"}}]}})";
// The same publish: other spacing and key order.
constexpr const char* kVideoReordered =
    R"({"platforms":["抖音"],"publishType":"video","action":"publish","publishArgs":{
  "accountForms":[{"contentPublishForm":{"description":"去爬山","title":"周末"},
  "coverKey":"c.png","cover":{"key":"c.png"},"video":{"duration":3,"key":"v.mp4"},
  "platformAccountId":"acc-1"}]}})";
// Only the title differs, which is enough to make it another publish.
constexpr const char* kVideoRetitled = R"({
  "action":"publish","publishType":"video","platforms":["抖音"],
  "publishArgs":{"accountForms":[{"platformAccountId":"acc-1",
    "video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},"coverKey":"c.png",
    "contentPublishForm":{"title":"周日","description":"去爬山"}}]}})";

// The entries of the journal of a home's configuration.
core::Result<std::vector<publish::JournalEntry>> HomeJournal(const std::string& home) {
  // The location is built from the path of the line file, although the entries are kept in the
  // database file that JournalPath names.
  return publish::ReadJournal(
      publish::JournalLocationOf(home + "/.vmer/" + publish::kJournalFile, ""));
}

class PublishOnce : public ::testing::Test {
 protected:
  // A publish that is sent costs two requests, the account list and then the post, and the request
  // counts below rest on that.
  void SetUp() override {
    service().On("GET", "/v2/platform/accounts",
                 Reply::Json(R"({"data":{"list":[{"platformAccountId":"acc-1","status":1}]}})"));
    Answer(R"({"statusCode":0,"data":{"taskSetId":"ts-1"}})");
  }
  testing::FakeService& service() { return env.service.service; }
  // A later answer for the same route replaces the earlier one, so a test can change what the
  // service says between two runs.
  void Answer(const std::string& body, int status = 200) {
    service().On("POST", "/taskSets/v2", Reply::Json(body, status));
  }
  // Counts by method alone, whatever the path; the comparison adds 0 or 1.
  std::size_t Posts() {
    std::size_t n = 0;
    for (const auto& r : service().Requests()) n += r.method == "POST";
    return n;
  }
  std::string JournalPath() const {
    return env.service.home.Path() + "/.vmer/" + publish::kJournalDatabaseFile;
  }
  // Writes the payload to a file and runs the program on it, with extra after the positional
  // arguments. It uses the fixture's own home and service, so tests that set up another
  // environment call RunVmer instead.
  CliRun Publish(const std::string& payload, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"publish", "video", "douyin", env.Payload(payload)};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVmer(args);
  }
  void KillAfterTheRequestLeft();
  // Made anew for each test, so a test starts with an empty journal and no recorded requests.
  PublishEnv env;
};

TEST_F(PublishOnce, TheSamePublishIsRefusedAndANewOneIsSent) {
  CliRun first = Publish(kVideo);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.Doc()["data"]["taskSetId"], "ts-1");
  EXPECT_FALSE(first.Doc()["data"].contains("replayed"));

  // The second text has the same content in another order, so publishes have to be compared by
  // content and not by bytes.
  for (const char* same : {kVideo, kVideoReordered}) {
    CliRun again = Publish(same);
    EXPECT_EQ(again.code, 2) << again.err;
    Json err = again.Doc()["error"];
    EXPECT_EQ(err["category"], "duplicate_publish");
    EXPECT_EQ(err["message"], "publish already sent");
    EXPECT_EQ(err["details"]["outcome"], "sent");
    EXPECT_EQ(err["details"]["taskSetId"], "ts-1");
    EXPECT_EQ(err["nextCommand"], "vmer query details ts-1");
  }
  // Refused before any request: not even the account list was asked for.
  EXPECT_EQ(service().RequestCount(), 2u);
  EXPECT_EQ(Posts(), 1u);

  // The other channel is the same publish.
  CliRun local = Publish(kVideo, {"--publish-channel", "local", "--client-id", "c-1"});
  EXPECT_EQ(local.Doc()["error"]["category"], "duplicate_publish") << local.err;

  Answer(R"({"statusCode":0,"data":{"taskSetId":"ts-2"}})");
  CliRun retitled = Publish(kVideoRetitled);
  ASSERT_EQ(retitled.code, 0) << retitled.err;
  // Without a key, --again sends even what is known to be sent. With the first run and the
  // retitled one that makes three posts.
  CliRun forced = Publish(kVideo, {"--again"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Posts(), 3u);
}

TEST_F(PublishOnce, DryRunsAreNeverRecorded) {
  ASSERT_EQ(Publish(kVideo, {"--dry-run"}).code, 0);
  // A dry run may not even create the journal, and the real run after it must find nothing in its
  // way.
  EXPECT_FALSE(std::filesystem::exists(JournalPath()));
  CliRun real = Publish(kVideo);
  EXPECT_EQ(real.code, 0) << real.err;
}

TEST_F(PublishOnce, OutcomesDecideWhatARepeatMeets) {
  struct Case {
    const char* name;
    // The dividing line is whether the service may have accepted the request. A 504, an answer
    // without an identifier and a dropped connection leave that open and block a repeat; a clear
    // refusal means that nothing was published, so the repeat goes out.
    Reply reply;
    int firstCode;
    int repeatCode;  // 0: the repeat is sent
    const char* outcome;
  } cases[] = {
      {"gateway timeout", Reply::Json(R"({"message":"gateway"})", 504), 1, 2, "unknown"},
      {"no identifier", Reply::Json(R"({"statusCode":0,"data":{}})"), 1, 2, "unknown"},
      {"dropped connection", Reply::Drop(), 1, 2, "unknown"},
      {"refused by the service", Reply::Json(R"({"statusCode":40001,"message":"bad form"})", 400),
       1, 0, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a home of its own: the payload is the same throughout, so the entry of one
    // case would refuse the next.
    PublishEnv fresh;
    fresh.service.service.On("GET", "/v2/platform/accounts",
                             Reply::Json(R"({"data":{"list":[{"platformAccountId":"acc-1",
                               "status":1}]}})"));
    fresh.service.service.On("POST", "/taskSets/v2", c.reply);
    auto path = fresh.Payload(kVideo);
    CliRun first = RunVmer({"publish", "video", "douyin", path});
    EXPECT_NE(first.code, 0);
    auto entries = HomeJournal(fresh.service.home.Path());
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].outcome, c.outcome);

    CliRun repeat = RunVmer({"publish", "video", "douyin", path});
    if (c.repeatCode == 0) {
      // The service refuses the repeat again, so its exit code says nothing here. What counts is
      // that the refusal is not the journal's.
      EXPECT_NE(repeat.Doc()["error"]["category"], "duplicate_publish") << repeat.err;
    } else {
      EXPECT_EQ(repeat.code, 2) << repeat.err;
      Json err = repeat.Doc()["error"];
      EXPECT_EQ(err["message"], "publish may already have been sent");
      EXPECT_EQ(err["details"]["outcome"], "unknown");
      EXPECT_FALSE(err["details"].contains("taskSetId"));
      EXPECT_EQ(err["nextCommand"], "vmer query records list --limit 10");
    }
  }
}

TEST_F(PublishOnce, IdempotencyKeys) {
  CliRun first = Publish(kVideo, {"--idempotency-key", "post-1"});
  ASSERT_EQ(first.code, 0) << first.err;

  // Same key and same content: the run succeeds without a post and returns the stored task set
  // with a replayed mark, so a caller can repeat its command and still get the id.
  CliRun replay = Publish(kVideoReordered, {"--idempotency-key", "post-1"});
  ASSERT_EQ(replay.code, 0) << replay.err;
  Json doc = replay.Doc();
  EXPECT_EQ(doc["action"], "publish");
  EXPECT_EQ(doc["data"], Json({{"taskSetId", "ts-1"}, {"replayed", true}}));

  // --again does not lift this refusal. A key stands for one content, and sending another under it
  // would leave open which of the two a later replay means.
  for (const auto& extra : {std::vector<std::string>{"--idempotency-key", "post-1"},
                            std::vector<std::string>{"--idempotency-key", "post-1", "--again"}}) {
    CliRun reused = Publish(kVideoRetitled, extra);
    EXPECT_EQ(reused.code, 2);
    Json err = reused.Doc()["error"];
    EXPECT_EQ(err["category"], "idempotency_key_reused");
    EXPECT_EQ(err["message"], "idempotency key was already used for a different publish");
    EXPECT_EQ(err["details"]["taskSetId"], "ts-1");
    EXPECT_TRUE(err["details"].contains("sentAt"));
    EXPECT_FALSE(err["details"].contains("outcome"));
  }
  EXPECT_EQ(Posts(), 1u);

  // An empty key, one of 256 characters and one outside ASCII are usage errors, refused before a
  // post.
  for (const std::string& bad : std::vector<std::string>{"", std::string(256, 'x'), "含中文"}) {
    SCOPED_TRACE(bad);
    CliRun refused = Publish(kVideoRetitled, {"--idempotency-key", bad});
    testing::ExpectUsageError(refused);
  }
  EXPECT_EQ(Posts(), 1u);
}

TEST_F(PublishOnce, AKeyWhosePublishFailedSendsAgain) {
  Answer(R"({"statusCode":40001,"message":"bad form"})", 400);
  EXPECT_EQ(Publish(kVideo, {"--idempotency-key", "k"}).code, 1);
  Answer(R"({"statusCode":0,"data":{"taskSetId":"ts-9"}})");
  // A failed publish does not use up its key: this run sends and reports its own answer instead of
  // replaying the failure.
  CliRun retry = Publish(kVideo, {"--idempotency-key", "k"});
  ASSERT_EQ(retry.code, 0) << retry.err;
  EXPECT_EQ(retry.Doc()["data"]["taskSetId"], "ts-9");
  EXPECT_EQ(Posts(), 2u);
}

// The records of the service, listing one task set made now for acc-1
// with the payload's title, or as given.
std::string RecordsNow(const std::string& records) {
  return R"({"statusCode":0,"data":{"list":)" + records + "}}";
}
// createdAt is in milliseconds, hence the factor 1000. id and title are inserted as they are, so
// they may not contain quotes or backslashes.
std::string RecordNow(const std::string& id, const std::string& title = "周末") {
  return R"({"taskSetId":")" + id + R"(","platform":"抖音","publishType":"video","title":")" +
         title + R"(","accounts":["acc-1"],"createdAt":)" +
         std::to_string(static_cast<std::int64_t>(std::time(nullptr)) * 1000) + "}";
}

TEST_F(PublishOnce, AnUnknownOutcomeIsReadBackBeforeItIsRefused) {
  struct Case {
    // The first run's connection is dropped, and the repeat compares the service's records with
    // the entry. ts-x has another title and does not count: one match settles the entry, none or a
    // failed listing leaves it open, and two cannot be told apart, so both are named as
    // candidates.
    const char* name;
    Reply records;
    const char* readBack;
    const char* message;
    std::vector<std::string> candidates;
  } cases[] = {
      {"found",
       Reply::Json(RecordsNow("[" + RecordNow("ts-7") + "," + RecordNow("ts-x", "别的") + "]")),
       "found",
       "publish already sent",
       {}},
      {"not found",
       Reply::Json(RecordsNow("[" + RecordNow("ts-x", "别的") + "]")),
       "not-found",
       "publish may already have been sent",
       {}},
      {"ambiguous",
       Reply::Json(RecordsNow("[" + RecordNow("ts-7") + "," + RecordNow("ts-8") + "]")),
       "ambiguous",
       "publish may already have been sent",
       {"ts-7", "ts-8"}},
      {"listing failed",
       Reply::Json(R"({"message":"busy"})", 503),
       "failed",
       "publish may already have been sent",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublishEnv fresh;
    auto& service = fresh.service.service;
    service.On("GET", "/v2/platform/accounts",
               Reply::Json(R"({"data":{"list":[{"platformAccountId":"acc-1","status":1}]}})"));
    service.On("POST", "/taskSets/v2", Reply::Drop());
    service.On("GET", "/v2/taskSets", c.records);
    auto path = fresh.Payload(kVideo);
    ASSERT_EQ(RunVmer({"publish", "video", "douyin", path}).code, 1);

    CliRun repeat = RunVmer({"publish", "video", "douyin", path});
    EXPECT_EQ(repeat.code, 2) << repeat.err;
    Json err = repeat.Doc()["error"];
    EXPECT_EQ(err["category"], "duplicate_publish");
    EXPECT_EQ(err["message"], c.message);
    EXPECT_EQ(err["details"]["readBack"], c.readBack);
    bool found = std::string(c.readBack) == "found";
    EXPECT_EQ(err["details"]["outcome"], found ? "sent" : "unknown");
    // value() returns its default for a missing member, so this also checks that no task set is
    // named in the cases without a single match.
    EXPECT_EQ(err["details"].value("taskSetId", ""), found ? "ts-7" : "");
    EXPECT_EQ(err["details"].value("candidates", Json::array()), Json(c.candidates));
    if (std::string(c.readBack) == "not-found") {
      EXPECT_NE(err["hint"].get<std::string>().find("--again"), std::string::npos);
    }
    // The records were asked for the entry's platform, a hundred at most.
    std::size_t posts = 0, listings = 0;
    // Counted before the third run below: one post from the first run and one listing from the
    // repeat.
    for (const auto& r : service.Requests()) {
      posts += r.method == "POST";
      if (r.path == "/v2/taskSets") {
        ++listings;
        EXPECT_EQ(r.Param("platform"), "抖音");
        EXPECT_EQ(r.Param("size"), "100");
      }
    }
    EXPECT_EQ(posts, 1u);
    EXPECT_EQ(listings, 1u);

    // Found, the journal settles it: the next repeat needs no look.
    auto entries = HomeJournal(fresh.service.home.Path());
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ((*entries)[0].outcome, found ? "sent" : "unknown");
    EXPECT_EQ((*entries)[0].settledBy, found ? "read-back" : "");
    if (found) {
      // readBack is absent because this answer comes straight from the settled journal entry.
      CliRun third = RunVmer({"publish", "video", "douyin", path});
      EXPECT_EQ(third.Doc()["error"]["details"]["taskSetId"], "ts-7");
      EXPECT_FALSE(third.Doc()["error"]["details"].contains("readBack"));
    }
  }
}

TEST_F(PublishOnce, AgainWithTheKeyOfAnUnknownOutcomeSendsOnceTheRecordsShowNothing) {
  // The way through: the 504 leaves the key's publish unknown, the plain repeat is refused at one
  // post, and --again looks at the records, finds nothing and sends the second post. From then on
  // the journal answers for the key.
  Answer("", 504);
  service().On("GET", "/v2/taskSets", Reply::Json(RecordsNow("[]")));
  ASSERT_EQ(Publish(kVideo, {"--idempotency-key", "k"}).code, 1);
  // Without --again the key's unknown publish is refused.
  EXPECT_EQ(Publish(kVideo, {"--idempotency-key", "k"}).code, 2);
  EXPECT_EQ(Posts(), 1u);

  Answer(R"({"statusCode":0,"data":{"taskSetId":"ts-2"}})");
  CliRun again = Publish(kVideo, {"--idempotency-key", "k", "--again"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.Doc()["data"]["taskSetId"], "ts-2");
  EXPECT_EQ(Posts(), 2u);
  // The key now replays the new attempt, --again or not.
  for (auto extra : {std::vector<std::string>{"--idempotency-key", "k"},
                     std::vector<std::string>{"--idempotency-key", "k", "--again"}}) {
    // Once the key has a known task set, --again replays it like a plain repeat; for a key it
    // makes a difference only while the outcome is open or failed.
    CliRun replay = Publish(kVideo, extra);
    ASSERT_EQ(replay.code, 0) << replay.err;
    EXPECT_EQ(replay.Doc()["data"], Json({{"taskSetId", "ts-2"}, {"replayed", true}}));
  }
  EXPECT_EQ(Posts(), 2u);
}

TEST_F(PublishOnce, AgainIsNeverSentWhenTheRecordsShowTheTaskSet) {
  Answer("", 504);
  ASSERT_EQ(Publish(kVideo, {"--idempotency-key", "k"}).code, 1);
  // Set after the first run: the task set was made although the sender saw only a 504. This is the
  // case in which a second send would publish twice.
  service().On("GET", "/v2/taskSets", Reply::Json(RecordsNow("[" + RecordNow("ts-5") + "]")));
  CliRun again = Publish(kVideo, {"--idempotency-key", "k", "--again"});
  EXPECT_EQ(again.code, 2) << again.err;
  EXPECT_EQ(again.Doc()["error"]["details"]["readBack"], "found");
  EXPECT_EQ(again.Doc()["error"]["details"]["taskSetId"], "ts-5");
  EXPECT_EQ(Posts(), 1u);
  // Settled: the key replays the task set the records showed.
  CliRun replay = Publish(kVideo, {"--idempotency-key", "k"});
  EXPECT_EQ(replay.Doc()["data"], Json({{"taskSetId", "ts-5"}, {"replayed", true}}));
}

TEST_F(PublishOnce, TheJournalRecordsEachAccountsForm) {
  // pubType 0 is recorded as a platform draft, and 4102444800000 milliseconds as
  // 2100-01-01T00:00:00Z.
  constexpr const char* kDraft = R"({
    "action":"publish","publishType":"video","platforms":["抖音"],
    "publishArgs":{"accountForms":[{"platformAccountId":"acc-1",
      "video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},"coverKey":"c.png",
      "contentPublishForm":{"title":"周末","description":"去爬山","pubType":0,
        "scheduledTime":4102444800000}}]}})";
  CliRun run = Publish(kDraft);
  ASSERT_EQ(run.code, 0) << run.err;
  CliRun history = RunVmer({"history"});
  // The whole list is compared, so a member without a value, such as a final state not known yet,
  // may not show up.
  EXPECT_EQ(history.Doc()["data"][0]["accounts"],
            Json::parse(
                R"([{"id":"acc-1","platformDraft":true,"scheduledTime":"2100-01-01T00:00:00Z"}])"));
}

TEST_F(PublishOnce, TheJournalIsPrivateAndHoldsNoKeyOrBody) {
  ASSERT_EQ(Publish(kVideo, {"--idempotency-key", "k-1"}).code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(JournalPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The database and its write-ahead log, as bytes.
  std::string text;
  // Fresh rows may still be only in the log and not in the database file, so a search of one file
  // could miss them. A log that does not exist adds nothing.
  for (const std::string& file : {JournalPath(), JournalPath() + "-wal"}) {
    std::ifstream in(file);
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(text.find("test-api-key"), std::string::npos);
  EXPECT_EQ(text.find("去爬山"), std::string::npos) << "the body stays out";
  // This hit also proves that the search looks at the right bytes; without it the two misses above
  // could come from an empty text.
  EXPECT_NE(text.find("周末"), std::string::npos) << "the label is kept";
  auto entries = HomeJournal(env.service.home.Path());
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  const auto& e = (*entries)[0];
  EXPECT_EQ(e.publishType, "video");
  EXPECT_EQ(e.platform, "抖音");
  EXPECT_EQ(e.channel, "cloud");
  EXPECT_EQ(e.accountIds, std::vector<std::string>{"acc-1"});
  // The key that must stay out is the API key. The idempotency key is kept, because a later run
  // has to be matched against it.
  EXPECT_EQ(e.idempotencyKey, "k-1");
  EXPECT_EQ(e.outcome, "sent");
  EXPECT_EQ(e.taskSetId, "ts-1");
  EXPECT_EQ(e.bodyHash.size(), 64u);
}

TEST_F(PublishOnce, AnUnreadableJournalStopsThePublish) {
  std::filesystem::create_directories(std::filesystem::path(JournalPath()).parent_path());
  // Plain text where the database should be. The folder may not exist before a first publish,
  // hence the call above.
  testing::WriteFile(JournalPath(), "{broken\n{\"more\":1}\n");
  CliRun run = Publish(kVideo);
  EXPECT_NE(run.code, 0);
  Json err = run.Doc()["error"];
  EXPECT_EQ(err["message"], "publish journal cannot be read") << run.err;
  EXPECT_EQ(err["details"]["path"], JournalPath());
  EXPECT_NE(err["hint"].get<std::string>().find("mv "), std::string::npos);
  // Without a readable journal a duplicate cannot be ruled out, so nothing may be sent.
  EXPECT_EQ(Posts(), 0u);
}

TEST_F(PublishOnce, AFailedCloudAttemptFallsBackToLocalAndBothAreRecorded) {
  // Used in place of the fixture's environment because it has a client id, which the entry of the
  // local attempt must carry.
  PublishEnv local("test-api-key", "local-1");
  local.service.service.On("GET", "/v2/platform/accounts",
                           Reply::Json(R"({"data":{"list":[{"platformAccountId":"acc-1",
                             "status":1}]}})"));
  // Atomic because the handler runs on the service's side, on another thread than the test that
  // reads the count.
  std::atomic<int> calls{0};
  // The first post is refused for a missing proxy and the second, over the local channel,
  // succeeds. The first entry has to be settled as failed before the second is made, or the same
  // body would block its own fallback.
  local.service.service.On("POST", "/taskSets/v2", [&](const testing::RecordedRequest&) {
    return calls++ == 0 ? Reply::Json(R"({"message":"account proxy missing",
                                          "code":"PROXY_NOT_CONFIGURED"})",
                                      400)
                        : Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-local"}})");
  });
  CliRun run =
      RunVmer({"publish", "video", "douyin", local.Payload(kVideo), "--auto-fallback-local"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(calls.load(), 2);
  auto entries = HomeJournal(local.service.home.Path());
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].outcome, "failed");
  EXPECT_EQ((*entries)[0].channel, "cloud");
  EXPECT_EQ((*entries)[1].outcome, "sent");
  EXPECT_EQ((*entries)[1].channel, "local");
  EXPECT_EQ((*entries)[1].clientId, "local-1");
}

// A cloud video publish to one account, journalled in the service home.
publish::OnceRequest VideoRequest(const testing::ServiceEnv& env, std::string key) {
  // The values go in by position and have to follow the order of OnceRequest's fields.
  return {env.home.Path() + "/.vmer/" + publish::kJournalFile,
          "video",
          "抖音",
          "cloud",
          "",
          {"acc-1"},
          std::move(key),
          false};
}

// What one publish meets: the journal decides first (a publish it answers
// for sends nothing), then the service's answer to the one request.
TEST(PublishOnceOutcome, TheJournalAndTheAnswerDecideTheKind) {
  using Kind = publish::PublishOutcome::Kind;
  struct Answer {
    const char* name;
    Reply reply;
    Kind kind;
    const char* recorded;  // the journal's outcome of the new entry
  };
  // Announces 500 bytes and sends fewer, so the connection ends inside the body. The status was
  // 200 but the id is lost, which leaves the outcome unknown.
  Reply cut = Reply::Json(R"({"data":{"taskSe)");
  cut.declaredLength = 500;
  // Three groups: an id in hand means sent, a 400 in the status or in the body is a refusal, and
  // whatever leaves the fate of the request open is unknown. The redirect belongs to the last
  // group, since following it could post a second time.
  const std::vector<Answer> answers = {
      {"200 with an id", Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-9"}})"),
       Kind::kSent, publish::kOutcomeSent},
      {"200 without an id", Reply::Json(R"({"statusCode":0,"data":{}})"), Kind::kUnknown,
       publish::kOutcomeUnknown},
      {"business error 400", Reply::Json(R"({"statusCode":400,"message":"bad"})"), Kind::kRefused,
       publish::kOutcomeFailed},
      {"HTTP 400", Reply::Json(R"({"message":"bad"})", 400), Kind::kRefused,
       publish::kOutcomeFailed},
      {"502", Reply::Json(R"({"message":"upstream reset"})", 502), Kind::kUnknown,
       publish::kOutcomeUnknown},
      {"504", Reply::Text("<html>504</html>", 504, "text/html"), Kind::kUnknown,
       publish::kOutcomeUnknown},
      {"302", Reply::Redirect(302, "/api/taskSets/v2"), Kind::kUnknown, publish::kOutcomeUnknown},
      {"dropped connection", Reply::Drop(), Kind::kUnknown, publish::kOutcomeUnknown},
      {"cut body", cut, Kind::kUnknown, publish::kOutcomeUnknown},
  };
  // What the journal holds beforehand. With kEmpty the service's answer decides; the other four
  // settle the matter without asking the service.
  enum class Journal { kEmpty, kSent, kPending, kKeySent, kKeyOtherBody };
  struct State {
    const char* name;
    Journal journal;
    std::optional<Kind> refusal;  // none: the answer decides
    const char* matched;          // the outcome of the entry in the way
  };
  const std::vector<State> states = {
      {"empty", Journal::kEmpty, std::nullopt, ""},
      {"the same body sent", Journal::kSent, Kind::kDuplicate, publish::kOutcomeSent},
      {"the same body pending", Journal::kPending, Kind::kDuplicate, publish::kOutcomePending},
      {"the same key sent", Journal::kKeySent, Kind::kReplayed, publish::kOutcomeSent},
      {"the same key with another body", Journal::kKeyOtherBody, Kind::kKeyReused,
       publish::kOutcomeSent},
  };
  const Json body = {
      {"publishType", "video"}, {"platforms", {"抖音"}}, {"publishArgs", {{"title", "周末"}}}};
  Json other = body;
  other["publishArgs"]["title"] = "周日";

  // Five states by nine answers give 45 runs, each with a home and service of its own. In the four
  // states that stop the publish, the answer has to make no difference.
  for (const State& state : states) {
    for (const Answer& answer : answers) {
      SCOPED_TRACE(std::string(state.name) + ", " + answer.name);
      testing::ServiceEnv env;
      api::Client client = testing::TestClient();
      const bool keyed =
          state.journal == Journal::kKeySent || state.journal == Journal::kKeyOtherBody;
      publish::OnceRequest req = VideoRequest(env, keyed ? "post-1" : "");
      env.service.On("POST", "/taskSets/v2",
                     Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-1"}})"));
      if (state.journal == Journal::kPending) {
        // A publish that runs to its end leaves no pending entry, so one is put in directly, under
        // the hash of the body to be published. The callback returns true and so lets the entry
        // in; the assertion makes sure that it was recorded.
        auto journal = publish::JournalStore::Open(publish::JournalLocationOf(req.journalPath, ""));
        ASSERT_TRUE(journal.ok());
        publish::JournalEntry pending;
        pending.epoch = std::time(nullptr);
        pending.time = publish::FormatUTC(pending.epoch);
        pending.id = "00000000000000aa";
        pending.publishType = "video";
        pending.platform = "抖音";
        pending.bodyHash = publish::BodyHash(body);
        pending.outcome = publish::kOutcomePending;
        auto recorded = (*journal)->Reserve(
            pending, [](const auto&) { return true; }, pending.epoch);
        ASSERT_TRUE(recorded.ok() && *recorded);
      } else if (state.journal != Journal::kEmpty) {
        // Seeded by a real publish that is answered with ts-1. In the other-body state the key
        // goes out with another title first, which turns its use with body into a conflict.
        auto seeded = publish::PublishOnce(
            client, state.journal == Journal::kKeyOtherBody ? other : body, req);
        ASSERT_TRUE(seeded.ok() && seeded->kind == Kind::kSent);
      }
      // Taken after the seeding, so that only the publish under test is counted.
      const std::size_t before = env.service.RequestCount();
      env.service.On("POST", "/taskSets/v2", answer.reply);

      auto outcome = publish::PublishOnce(client, body, req);
      // A refusal, a replay and an unknown outcome are ok results too; the kind and the error
      // inside tell them apart.
      ASSERT_TRUE(outcome.ok()) << outcome.error().message;
      const Kind want = state.refusal.value_or(answer.kind);
      EXPECT_EQ(outcome->kind, want);
      // Exactly one request also shows that a 502 or 504 is not tried again and that the redirect
      // is not followed.
      EXPECT_EQ(env.service.RequestCount() - before, state.refusal ? 0u : 1u);
      EXPECT_EQ(outcome->entry.outcome, state.refusal ? state.matched : answer.recorded);
      // An error is present exactly when the publish does not count as delivered.
      EXPECT_EQ(outcome->error.has_value(), !outcome->Delivered());
      if (want == Kind::kSent) {
        EXPECT_EQ(outcome->taskSetId, "ts-9");
      } else if (want == Kind::kReplayed) {
        EXPECT_EQ(outcome->data["taskSetId"], "ts-1");
      }
    }
  }
}

// Two runs checked the journal before either sent: the one that sends last
// took its view of a journal that has changed since, reads it again under
// the lock and sends nothing.
TEST(PublishOnceCheckedView, ARunThatSentInBetweenIsSeenUnderTheLock) {
  struct Case {
    const char* name;
    std::string key;
    bool replayed;  // the late run answers with the first one's data
  };
  const Case cases[] = {{"the same body", "", false}, {"the same key", "post-1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ServiceEnv env;
    env.service.On("POST", "/taskSets/v2",
                   Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-1"}})"));
    api::Client client = testing::TestClient();
    Json body = {
        {"publishType", "video"},
        {"platforms", {"抖音"}},
        {"publishArgs",
         {{"accountForms", Json::array({{{"platformAccountId", "acc-1"},
                                         {"contentPublishForm", {{"title", "周末"}}}}})}}}};
    publish::OnceRequest req = VideoRequest(env, c.key);
    // An earlier publish of other content: the journal exists throughout.
    Json other = body;
    other["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"] = "周日";
    publish::OnceRequest otherReq = req;
    // The publish of the other content must not take the key, or both checks below would find it
    // used for another body and be refused at once.
    otherReq.idempotencyKey.clear();
    ASSERT_TRUE(publish::PublishOnce(client, other, otherReq).ok());

    // Both checks pass on the same journal before either publish starts, which builds the race by
    // hand and without threads.
    auto late = publish::CheckOnce(body, req);
    auto early = publish::CheckOnce(body, req);
    ASSERT_TRUE(late.ok() && early.ok());
    ASSERT_FALSE(late->refusal.has_value());
    ASSERT_FALSE(early->refusal.has_value());
    ASSERT_TRUE(late->view.has_value());
    // The view is moved in, so it serves one publish only. This run adds its entry, and with that
    // the view held in late is out of date.
    auto sent = publish::PublishOnce(client, body, req, std::move(early->view));
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    EXPECT_EQ(sent->kind, publish::PublishOutcome::Kind::kSent);

    auto refused = publish::PublishOnce(client, body, req, std::move(late->view));
    ASSERT_TRUE(refused.ok()) << refused.error().message;
    if (c.replayed) {
      EXPECT_EQ(refused->kind, publish::PublishOutcome::Kind::kReplayed);
      EXPECT_EQ(refused->data, Json({{"taskSetId", "ts-1"}, {"replayed", true}}));
    } else {
      EXPECT_EQ(refused->kind, publish::PublishOutcome::Kind::kDuplicate);
      ASSERT_TRUE(refused->error.has_value());
      EXPECT_EQ(cmd::OutcomeError(*refused).category, "duplicate_publish");
      EXPECT_EQ(refused->error->message, "publish already sent");
    }
    // One request for the other content and one for the run that sent: the late run adds neither a
    // request nor an entry.
    EXPECT_EQ(env.service.RequestCount(), 2u);
    auto entries = publish::ReadJournal(publish::JournalLocationOf(req.journalPath, ""));
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries->size(), 2u);
  }
}

// A publish in a process of its own: this test binary started again for the
// hidden test below, which publishes the payload file against the service
// its environment names and exits with the publish's exit code. The fake
// service stays in this process. A child is started afresh rather than
// forked: a fork of this many-threaded process may inherit a lock that one
// of its other threads held, and wait on it for ever.
constexpr const char* kChildServiceURL = "VMER_TEST_CHILD_SERVICE_URL";
constexpr const char* kChildPayload = "VMER_TEST_CHILD_PAYLOAD";

TEST(PublishOnceChild, DISABLED_PublishesAndExits) {
  const char* url = std::getenv(kChildServiceURL);
  const char* payload = std::getenv(kChildPayload);
  // A run with disabled tests turned on gets here without the variables and has to skip instead of
  // failing.
  if (url == nullptr || payload == nullptr) GTEST_SKIP() << "started by PublishInChild only";
  testing::ScopedBaseURL base(url);
  CliRun run = RunVmer({"publish", "video", "douyin", payload});
  // _exit does not flush, so pending output is written first. Leaving this way makes the publish's
  // code the exit code, where a normal return would give the test runner's.
  std::fflush(nullptr);
  ::_exit(run.code);
}

// extraEnv: "NAME=value" entries that replace this process's values.
pid_t PublishInChild(const std::string& serviceURL, const std::string& payloadPath,
                     const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env;
  // Copies this process's environment and leaves out the names that extraEnv sets; with both
  // values present the child could pick up the old one.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& extra : extraEnv) {
      // The equals sign is part of the comparison, so HOME= matches HOME=/tmp but not HOMEPAGE=x.
      replaced |= entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  env.push_back(std::string(kChildServiceURL) + "=" + serviceURL);
  env.push_back(std::string(kChildPayload) + "=" + payloadPath);
  // On Linux this path names the running binary. The filter picks the hidden test alone, and the
  // flag is needed because its name marks it as disabled.
  std::vector<std::string> args = {"/proc/self/exe",
                                   "--gtest_filter=PublishOnceChild.DISABLED_PublishesAndExits",
                                   "--gtest_also_run_disabled_tests"};
  // These hold pointers into the strings of args and env, so neither vector may change between
  // here and the spawn. Both lists end in a null pointer, which marks their end for the new
  // process.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output away, so that its test report does not mix with this one.
  // Standard error stays connected.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again. A child that was ended by a
  // signal has no exit code and gives -1.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run killed once its request left: its entry stays pending, and the
// same publish is not sent again.
void PublishOnce::KillAfterTheRequestLeft() {
  Reply slow = Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-1"}})");
  // Far longer than the steps that follow, so the child is still waiting for its answer when it is
  // killed.
  slow.delay = std::chrono::seconds(20);
  service().On("POST", "/taskSets/v2", slow);
  pid_t child = PublishInChild(service().BaseURL(), env.Payload(kVideo));
  ASSERT_GT(child, 0);
  // Once the post has arrived the entry must already be in the journal. Were it written only after
  // the answer, the kill would leave no trace of a publish that may have gone through.
  ASSERT_TRUE(testing::WaitUntil([&] { return Posts() == 1; }));
  ::kill(child, SIGKILL);
  // Waits until the child is gone, so that nothing of it still runs when the repeat opens the
  // journal. The code itself does not matter.
  ExitCode(child);

  // The repeat would get this answer if it were sent; the count at the end proves that it was not.
  Answer(R"({"statusCode":0,"data":{"taskSetId":"ts-2"}})");
  CliRun again = Publish(kVideo);
  EXPECT_EQ(again.code, 2) << again.err;
  EXPECT_EQ(again.Doc()["error"]["details"]["outcome"], "pending");
  EXPECT_EQ(again.Doc()["error"]["message"], "publish may already have been sent");
  EXPECT_EQ(Posts(), 1u);
}

TEST_F(PublishOnce, ARunKilledAfterItsRequestLeftLeavesItPending) { KillAfterTheRequestLeft(); }

TEST_F(PublishOnce, IdenticalPublishesStartedTogetherSendOnce) {
  Reply slow = Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-1"}})");
  // Holds the answer back so that the other children can reach the journal while the first request
  // is still open and its entry pending.
  slow.delay = std::chrono::milliseconds(300);
  service().On("POST", "/taskSets/v2", slow);
  std::string path = env.Payload(kVideo);
  std::vector<pid_t> children;
  for (int i = 0; i < 6; ++i) children.push_back(PublishInChild(service().BaseURL(), path));
  for (pid_t c : children) ASSERT_GT(c, 0);
  std::vector<int> codes;
  for (pid_t c : children) codes.push_back(ExitCode(c));
  // Which child wins is not fixed, so the codes are sorted: one 0 for the run that sent and a 2
  // for each of the five refused.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{0, 2, 2, 2, 2, 2}));
  EXPECT_EQ(Posts(), 1u);
}

// A clock moved for one publish in a process of its own (libfaketime).
std::vector<std::string> ClockMoved(const std::string& offset) {
  // A sanitized build's runtime wants to be the first library loaded; the
  // clock's library comes first here, which is harmless.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The offset is relative, such as -2d or +8m. The monotonic clock stays real, so that timeouts
  // in the child keep their length. ASAN_OPTIONS already set are kept and joined with a colon:
  // detect_leaks=0 becomes detect_leaks=0:verify_asan_link_order=0, while an empty value gets no
  // leading colon.
  return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "FAKETIME=" + offset,
          "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_NO_CACHE=1",
          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
              "verify_asan_link_order=0"};
}

TEST_F(PublishOnce, AClockBehindTheJournalIsRefusedAndOneAheadCountsAsFresh) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")) {
    // A failure and not a skip, so that a machine without the library does not pass unnoticed.
    GTEST_FAIL() << "faketime is not installed (scripts/install-deps.sh installs it)";
  }
  ASSERT_EQ(Publish(kVideo).code, 0);
  std::string other = env.Payload(kVideoRetitled, "other.json");
  // Two days behind the entry just written: refused before any request.
  EXPECT_EQ(ExitCode(PublishInChild(service().BaseURL(), other, ClockMoved("-2d"))), 5);
  EXPECT_EQ(Posts(), 1u);
  // A few minutes behind is within what clocks drift: sent.
  EXPECT_EQ(ExitCode(PublishInChild(service().BaseURL(), other, ClockMoved("-3m"))), 0);
  EXPECT_EQ(Posts(), 2u);
  // By the real clock the entry of the run before is three minutes old, and it has to refuse this
  // repeat like one written without an offset.
  CliRun refused = RunVmer({"publish", "video", "douyin", other});
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_EQ(refused.Doc()["error"]["category"], "duplicate_publish");

  // Written by a clock a few minutes ahead, the entry still guards.
  std::string third = env.Payload(
      std::string(kVideo).replace(std::string(kVideo).find("去爬山"), 9, "去海边"), "third.json");
  // For the run after this one the entry lies about eight minutes in the future, and it may not be
  // ignored for that.
  EXPECT_EQ(ExitCode(PublishInChild(service().BaseURL(), third, ClockMoved("+8m"))), 0);
  CliRun again = RunVmer({"publish", "video", "douyin", third});
  EXPECT_EQ(again.code, 2) << again.err;
  EXPECT_EQ(again.Doc()["error"]["category"], "duplicate_publish");
  EXPECT_EQ(Posts(), 3u);

  {
    // What the refused run answered (its output went nowhere): the same
    // check, asked with that clock.
    auto store = publish::JournalStore::Open(publish::JournalLocationOf(
        env.service.home.Path() + "/.vmer/" + publish::kJournalFile, ""));
    ASSERT_TRUE(store.ok());
    // The hash x matches no entry, so the refusal can only come from the clock. Three days back
    // lies far behind each of the entries written above, the one made at -3m included.
    auto seen = (*store)->Lookup("x", "", std::time(nullptr) - 3 * 24 * 3600);
    ASSERT_FALSE(seen.ok());
    EXPECT_EQ(seen.error().category, "clock_behind_journal");
    EXPECT_EQ(seen.error().nextCommand, "vmer history --limit 10");
  }
}

// Identical publishes from two machines of one team: two homes, one
// PostgreSQL journal.
TEST_F(PublishOnce, TwelveIdenticalPublishesFromTwoHomesSharingADatabaseSendOnce) {
  auto url = testing::FreshPostgresURL();
  if (!url) GTEST_SKIP() << "no PostgreSQL server for this run";
  testing::ScopedEnv journal(publish::kJournalUrlEnv, *url);
  testing::TempDir other;
  testing::WriteFile(other / ".vmer/config.json", R"({"apiKey":"test-api-key"})");
  // Both variables are replaced: with HOME alone, the child could still inherit a configuration
  // path that leads back to the first home.
  const std::vector<std::string> otherHome = {"HOME=" + other.path(),
                                              "MIVORA_CONFIG=" + (other / ".vmer/config.json")};
  Reply slow = Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-1"}})");
  slow.delay = std::chrono::milliseconds(300);
  service().On("POST", "/taskSets/v2", slow);
  std::string path = env.Payload(kVideo);
  std::vector<pid_t> children;
  for (int i = 0; i < 12; ++i) {
    // Odd numbers use the other home and even ones this process's, six of each. The journal's URL
    // is in the environment, so both groups inherit it.
    children.push_back(
        PublishInChild(service().BaseURL(), path, i % 2 ? otherHome : std::vector<std::string>{}));
  }
  std::vector<int> codes;
  for (pid_t c : children) codes.push_back(ExitCode(c));
  std::sort(codes.begin(), codes.end());
  // A lock on a file in one home could not hold back runs from the other, so the eleven refusals
  // show that the shared database does the deciding.
  EXPECT_EQ(codes, (std::vector<int>{0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(Posts(), 1u);
  // Neither home has a journal file of its own, and history in either shows
  // the one entry with who sent it.
  EXPECT_FALSE(std::filesystem::exists(JournalPath()));
  EXPECT_FALSE(std::filesystem::exists(other / ".vmer/publish-journal.db"));
  CliRun history = RunVmer({"history"});
  ASSERT_EQ(history.code, 0) << history.err;
  Json entries = history.Doc()["data"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["taskSetId"], "ts-1");
  EXPECT_FALSE(entries[0].value("machine", "").empty());
  EXPECT_FALSE(entries[0].value("user", "").empty());
}

TEST_F(PublishOnce, ARunKilledAfterItsRequestLeftLeavesItPendingInASharedDatabase) {
  auto url = testing::FreshPostgresURL();
  if (!url) GTEST_SKIP() << "no PostgreSQL server for this run";
  // Has to be set before the helper runs: the child inherits it, and the repeat made from this
  // process needs it too.
  testing::ScopedEnv journal(publish::kJournalUrlEnv, *url);
  KillAfterTheRequestLeft();
}

// A PostgreSQL server of this test's own, which it stops half-way.
class OwnPostgres {
 public:
  // The folder also holds the server's socket, and socket paths are limited to about a hundred
  // bytes, so it sits directly under /tmp. The process number keeps runs at the same time apart.
  OwnPostgres() : dir_("/tmp/vmer-pg-own-" + std::to_string(::getpid())) {
    ok_ = Run("start") && std::getenv(testing::kTestPostgresEnv) != nullptr;
  }
  // Runs even when the start failed or an assertion ended the test early, so that no server is
  // left behind.
  ~OwnPostgres() { Run("stop"); }
  bool Run(const std::string& action) {
    // The action and the folder go to the shell without quotes, so neither may contain a space.
    std::string command = "sh " VMER_SOURCE_DIR "/tests/support/postgres_server.sh " + action +
                          " " + dir_ + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  // libpq takes a host that begins with a slash as the folder of a local socket, so the connection
  // does not use TCP.
  std::string URL() const { return "host=" + dir_ + " user=postgres dbname=postgres"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

TEST_F(PublishOnce, ADatabaseStoppedMidPlanSendsNoMoreAndARerunResumesOnce) {
  if (std::getenv(testing::kTestPostgresEnv) == nullptr) {
    GTEST_SKIP() << "no PostgreSQL server for this run";
  }
  OwnPostgres server;
  ASSERT_TRUE(server.ok());
  // Declared after the server, so the URL is withdrawn before the server stops.
  testing::ScopedEnv journal(publish::kJournalUrlEnv, server.URL());
  // Replaces the 6 bytes of the title's two characters. Three different titles make three separate
  // publishes, which do not block one another.
  auto variant = [](const char* title) {
    std::string text = kVideo;
    return text.replace(text.find("周末"), 6, title);
  };
  env.Payload(variant("第一"), "a.json");
  env.Payload(variant("第二"), "b.json");
  env.Payload(variant("第三"), "c.json");
  std::string plan = env.Payload(R"({"items":[
      {"type":"video","platform":"douyin","payload":"a.json"},
      {"type":"video","platform":"douyin","payload":"b.json"},
      {"type":"video","platform":"douyin","payload":"c.json"}]})",
                                 "plan.json");
  // The database goes away while the first item's request is out.
  std::atomic<int> posts{0};
  service().On("POST", "/taskSets/v2", [&](const testing::RecordedRequest&) {
    // Paused inside the handler, before the answer goes out: the entry has been made by then, but
    // its outcome can no longer be written when the answer arrives.
    if (++posts == 1) server.Run("pause");
    return Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-)" +
                       std::to_string(posts.load()) + "\"}}");
  });
  CliRun first = RunVmer({"distribute", plan});
  EXPECT_NE(first.code, 0);
  // The second and third items cannot be entered in the journal without the database, so they may
  // not be sent either.
  EXPECT_EQ(posts.load(), 1) << first.err;

  ASSERT_TRUE(server.Run("resume"));
  CliRun second = RunVmer({"distribute", plan});
  // The first item's outcome could not be written: it may have been sent
  // and is not sent again; the two that never left go now.
  EXPECT_EQ(posts.load(), 3) << second.err;
  // The report is found in the error because the first item is still open, even though the other
  // two were sent in this run.
  Json items = second.Doc()["error"]["details"]["items"];
  ASSERT_EQ(items.size(), 3u) << second.err;
  EXPECT_EQ(items[0]["outcome"], "may-already-be-sent");
  EXPECT_EQ(items[1]["outcome"], "sent");
  EXPECT_EQ(items[2]["outcome"], "sent");
  // The three items are in the journal now, so the count goes from 1 to 3 and then stays there.
  CliRun third = RunVmer({"distribute", plan});
  EXPECT_EQ(posts.load(), 3);
}

TEST_F(PublishOnce, TheJournalPasswordIsInNoOutput) {
  const std::string secret = "Secr3tPw";
  testing::TempDir dir;
  // The password stands in two places, the user part and a query parameter, so hiding the first
  // alone is not enough. The host is a folder that does not exist, which makes the connection fail
  // without a network.
  const std::string url = "postgresql://vmer:" + secret +
                          "@localhost/journal?host=" + (dir / "none") + "&password=" + secret;
  std::vector<CliRun> runs;
  {
    // Ends with the block, so that the runs after it get the URL from the saved configuration
    // alone.
    testing::ScopedEnv journal(publish::kJournalUrlEnv, url);
    runs.push_back(Publish(kVideo, {"--debug"}));
    EXPECT_EQ(runs.back().code, 5);
    Json err = runs.back().Doc()["error"];
    EXPECT_EQ(err["category"], "journal_unavailable");
    EXPECT_EQ(err["message"], "publish journal unavailable");
    EXPECT_EQ(err["retryable"], true);
    EXPECT_NE(err["hint"].get<std::string>().find("vmer:***@localhost"), std::string::npos);
    runs.push_back(RunVmer({"doctor", "--debug"}));
    // doctor has to name the journal as unreachable in its data, where publish and history end
    // with code 5.
    EXPECT_EQ(runs.back().Doc()["data"]["journal"]["reachable"], false) << runs.back().out;
    EXPECT_EQ(runs.back().Doc()["data"]["journal"]["engine"], "postgresql");
    runs.push_back(RunVmer({"history", "--debug"}));
    EXPECT_EQ(runs.back().code, 5);
    runs.push_back(RunVmer({"config", "get", "--debug"}));
  }
  // The URL is stored although nothing answers there, and reading it back must show the mask
  // instead of the password.
  runs.push_back(RunVmer({"config", "set-journal-url", url}));
  EXPECT_EQ(runs.back().code, 0) << runs.back().err;
  runs.push_back(RunVmer({"config", "get"}));
  EXPECT_NE(runs.back().Doc()["data"]["journalUrl"].get<std::string>().find("vmer:***@"),
            std::string::npos);
  runs.push_back(Publish(kVideo));
  EXPECT_EQ(runs.back().Doc()["error"]["category"], "journal_unavailable");
  // Searches the output and errors of the seven runs, those with --debug included, since a
  // database library's own message can repeat parts of the URL.
  for (const auto& run : runs) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
  }
  EXPECT_EQ(Posts(), 0u);
  // An empty URL returns to the local file.
  ASSERT_EQ(RunVmer({"config", "set-journal-url", ""}).code, 0);
  // This run sends and creates the local journal, which also shows that the failed attempts left
  // no entry to refuse it.
  EXPECT_EQ(Publish(kVideo).code, 0);
  EXPECT_TRUE(std::filesystem::exists(JournalPath()));
}

}  // namespace
}  // namespace vmer
