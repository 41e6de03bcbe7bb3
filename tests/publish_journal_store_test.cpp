// The publish journal over both engines: the same table of cases for the
// SQLite file and for a PostgreSQL database.
#include "publish/journal_store.hpp"

#include "publish/guard.hpp"
#include "publish/journal.hpp"
#include "publish/journal_engine.hpp"
#include "support/journal_engines.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vmer::publish {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

JournalEntry Pending(int n, std::int64_t epoch, const std::string& hash = "") {
  JournalEntry e;
  e.epoch = epoch;
  e.time = FormatUTC(epoch);
  char id[17];
  std::snprintf(id, sizeof id, "%016x", n);
  e.id = id;
  e.publishType = "video";
  e.platform = n % 2 ? "抖音" : "小红书";
  e.channel = "cloud";
  e.accountIds = {"acc-" + std::to_string(n)};
  e.accounts = {{"acc-" + std::to_string(n), false, "", ""}};
  e.bodyHash = hash.empty() ? std::string(60, 'b') + std::to_string(1000 + n) : hash;
  e.label = "第" + std::to_string(n) + "条 \"引号\"";
  e.outcome = kOutcomePending;
  return e;
}

auto Always = [](const std::vector<JournalEntry>&) { return true; };

std::vector<std::string> Ids(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

class JournalEngines : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!journal.available) GTEST_SKIP() << "no PostgreSQL server for this run";
  }
  std::shared_ptr<JournalStore> Open() {
    auto store = JournalStore::Open(journal.where);
    EXPECT_TRUE(store.ok()) << store.error().message << " "
                            << (store.error().details ? store.error().details->dump() : "");
    return store.ok() ? *store : nullptr;
  }
  void Record(JournalStore& store, const JournalEntry& e, std::int64_t now = kNow) {
    auto r = store.Reserve(e, Always, now);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(*r);
  }
  testing::TestJournal journal{GetParam()};
};

TEST_P(JournalEngines, EntriesOutcomesAndSettlementsReadBack) {
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_STREQ(store->Engine(), GetParam());
  JournalEntry a = Pending(1, kNow - 10), b = Pending(2, kNow - 5);
  b.idempotencyKey = "key \"quoted\" \\ 键";
  b.clientId = "client-9";
  Record(*store, a);
  Record(*store, b);

  JournalEntry sent = a;
  sent.outcome = kOutcomeSent;
  sent.taskSetId = "ts-1";
  ASSERT_TRUE(store->RecordOutcome(sent).ok());
  ASSERT_TRUE(store->Settle(b.id, kOutcomeSent, "ts-2", "read-back").ok());
  std::vector<JournalAccount> finals = {{"acc-2", true, "2027-01-20T08:00:00Z", "published"}};
  ASSERT_TRUE(store->RecordAccounts(b.id, finals).ok());

  // Read back by a second connection, as another run would.
  auto again = Open();
  ASSERT_TRUE(again);
  auto all = again->All();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  const JournalEntry& first = (*all)[0];
  EXPECT_EQ(first.outcome, kOutcomeSent);
  EXPECT_EQ(first.taskSetId, "ts-1");
  EXPECT_EQ(first.label, a.label);
  EXPECT_EQ(first.time, a.time);
  EXPECT_EQ(first.epoch, a.epoch);
  EXPECT_FALSE(first.machine.empty());
  EXPECT_FALSE(first.user.empty());
  const JournalEntry& second = (*all)[1];
  EXPECT_EQ(second.idempotencyKey, b.idempotencyKey);
  EXPECT_EQ(second.clientId, "client-9");
  EXPECT_EQ(second.settledBy, "read-back");
  EXPECT_EQ(second.taskSetId, "ts-2");
  ASSERT_EQ(second.accounts.size(), 1u);
  EXPECT_TRUE(second.accounts[0].platformDraft);
  EXPECT_EQ(second.accounts[0].scheduledTime, "2027-01-20T08:00:00Z");
  EXPECT_EQ(second.accounts[0].finalState, "published");

  auto one = again->Entry(b.id);
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->id, b.id);
  EXPECT_FALSE(again->Entry("ffffffffffffffff")->has_value());
  EXPECT_EQ(*again->Count(), 2);
}

TEST_P(JournalEngines, NewestFirstByPlatformWithinOneSecondNewestWrittenFirst) {
  auto store = Open();
  ASSERT_TRUE(store);
  for (int n = 1; n <= 6; ++n) Record(*store, Pending(n, kNow - (n <= 3 ? 100 : 50)));
  auto newest = store->Newest("", 4);
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(Ids(*newest), Ids({Pending(6, 0), Pending(5, 0), Pending(4, 0), Pending(3, 0)}));
  auto douyin = store->Newest("抖音", 10);
  ASSERT_TRUE(douyin.ok());
  EXPECT_EQ(Ids(*douyin), Ids({Pending(5, 0), Pending(3, 0), Pending(1, 0)}));
}

TEST_P(JournalEngines, TheGuardSeesTheWindowAndEntriesAheadOfTheClock) {
  auto store = Open();
  ASSERT_TRUE(store);
  const std::string hash(64, 'c');
  struct Case {
    const char* name;
    std::int64_t age;  // negative: dated ahead of the clock
    bool seen;
  };
  const Case cases[] = {
      {"a minute old", 60, true},
      {"just inside the window", kGuardWindowSeconds - 1, true},
      {"past the window", kGuardWindowSeconds + 1, false},
      {"five minutes ahead", -5 * 60, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string own = hash.substr(0, 60) + std::to_string(1000 + n);
    // Written by a clock that was right then.
    Record(*store, Pending(++n, kNow - c.age, own), std::max(kNow, kNow - c.age));
    auto seen = store->Lookup(own, "", kNow);
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen->size(), c.seen ? 1u : 0u);
  }
  // Found by key as well as by body.
  JournalEntry keyed = Pending(50, kNow - 60);
  keyed.idempotencyKey = "post-1";
  Record(*store, keyed);
  auto byKey = store->Lookup(std::string(64, 'd'), "post-1", kNow);
  ASSERT_TRUE(byKey.ok());
  EXPECT_EQ(Ids(*byKey), Ids({keyed}));
}

TEST_P(JournalEngines, AClockFarBehindTheNewestEntryIsRefused) {
  auto store = Open();
  ASSERT_TRUE(store);
  Record(*store, Pending(1, kNow));
  // Ten minutes behind is still within what clocks drift.
  EXPECT_TRUE(store->Lookup("x", "", kNow - kJournalClockSlackSeconds).ok());
  for (std::int64_t behind : {kJournalClockSlackSeconds + 1, 2 * kDay}) {
    SCOPED_TRACE(behind);
    auto refused = store->Lookup("x", "", kNow - behind);
    ASSERT_FALSE(refused.ok());
    const core::Error& err = refused.error();
    EXPECT_EQ(err.type, "internal_error");
    EXPECT_EQ(err.ProcessExitCode(), 5);
    EXPECT_EQ(err.category, "clock_behind_journal");
    EXPECT_FALSE(err.retryable);
    EXPECT_NE(err.message.find(FormatUTC(kNow - behind)), std::string::npos) << err.message;
    EXPECT_NE(err.message.find(FormatUTC(kNow)), std::string::npos) << err.message;
    EXPECT_NE(err.message.find("set the clock right"), std::string::npos);
    // Nothing recorded by such a clock either.
    auto reserved = store->Reserve(Pending(9, kNow - behind), Always, kNow - behind);
    EXPECT_FALSE(reserved.ok());
  }
  EXPECT_EQ(*store->Count(), 1);
}

TEST_P(JournalEngines, EntriesAreKeptNinetyDaysAndNeverPrunedByAWrongClock) {
  auto store = Open();
  ASSERT_TRUE(store);
  Record(*store, Pending(1, kNow - 95 * kDay), kNow - 95 * kDay);
  Record(*store, Pending(2, kNow - 80 * kDay), kNow - 80 * kDay);
  Record(*store, Pending(3, kNow - kHour), kNow - kHour);
  // A clock 40 days ahead prunes as of the newest entry, not as of itself.
  Record(*store, Pending(4, kNow + 40 * kDay), kNow + 40 * kDay);
  EXPECT_EQ(Ids(*store->All()), Ids({Pending(2, 0), Pending(3, 0), Pending(4, 0)}));
  // The clock set back: far behind that entry, it publishes nothing until
  // the clock and the journal agree again.
  auto refused = store->Lookup(Pending(4, 0).bodyHash, "", kNow);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().category, "clock_behind_journal");
  // Five minutes behind the newest: allowed, and prunes nothing a right clock keeps.
  Record(*store, Pending(5, kNow + 40 * kDay - 300), kNow + 40 * kDay - 300);
  EXPECT_EQ(*store->Count(), 4);
}

TEST_P(JournalEngines, OneOfIdenticalReservationsAtOnceIsRecorded) {
  ASSERT_TRUE(Open());  // the tables exist before the race
  const std::string hash(64, 'e');
  std::atomic<int> recorded{0}, failed{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < 8; ++i) {
    runs.emplace_back([&, i] {
      auto store = JournalStore::Open(journal.where);
      if (!store.ok()) {
        ++failed;
        return;
      }
      auto r = (*store)->Reserve(
          Pending(100 + i, kNow, hash),
          [](const std::vector<JournalEntry>& seen) { return seen.empty(); }, kNow);
      if (!r.ok()) {
        ++failed;
      } else if (*r) {
        ++recorded;
      }
    });
  }
  for (auto& t : runs) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(recorded.load(), 1);
  EXPECT_EQ(*Open()->Count(), 1);
}

TEST_P(JournalEngines, AnEntryTooLargeToReadBackIsNeverWritten) {
  auto store = Open();
  ASSERT_TRUE(store);
  JournalEntry huge = Pending(1, kNow);
  huge.clientId = std::string(1'000'000, 'x');
  auto r = store->Reserve(huge, Always, kNow);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().category, "journal_entry_too_large");
  EXPECT_EQ(*store->Count(), 0);
  // The journal still takes the next publish.
  Record(*store, Pending(2, kNow));
}

TEST_P(JournalEngines, TheLineJournalIsImportedOnceThenMovedAside) {
  std::filesystem::create_directories(std::filesystem::path(journal.where.linePath).parent_path());
  JournalEntry sent = Pending(1, kNow - 2 * kHour);
  sent.idempotencyKey = "post-1";
  JournalEntry outcome = sent;
  outcome.outcome = kOutcomeSent;
  outcome.taskSetId = "ts-1";
  JournalEntry unknown = Pending(2, kNow - kHour);
  JournalEntry unknownOutcome = unknown;
  unknownOutcome.outcome = kOutcomeUnknown;
  // Old and many: more than the line journal's own bounds kept.
  std::string text;
  for (int n = 0; n < 10'050; ++n) text += EntryLine(Pending(1000 + n, kNow - 20 * kHour));
  text += EntryLine(sent) + OutcomeLine(outcome) + EntryLine(unknown) + OutcomeLine(unknownOutcome);
  // A last line cut short by a crash: its request never left.
  text += EntryLine(Pending(3, kNow)).substr(0, 50);
  testing::WriteFile(journal.where.linePath, text);
  // Or a whole last line without its line break (written by another
  // program): it is an entry.
  JournalEntry unbroken = Pending(4, kNow - 30);
  std::string unbrokenLines = text.substr(0, text.size() - 50) + EntryLine(unbroken);
  unbrokenLines.pop_back();

  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_FALSE(std::filesystem::exists(journal.where.linePath));
  EXPECT_TRUE(std::filesystem::exists(journal.where.linePath + kJournalImportedSuffix));
  EXPECT_EQ(*store->Count(), 10'052);
  // The oldest of more than 10,000 entries inside the window still guards.
  auto oldest = store->Lookup(Pending(1000, 0).bodyHash, "", kNow);
  ASSERT_TRUE(oldest.ok());
  EXPECT_EQ(oldest->size(), 1u);
  auto byKey = store->Lookup("", "post-1", kNow);
  ASSERT_TRUE(byKey.ok());
  ASSERT_EQ(byKey->size(), 1u);
  EXPECT_EQ((*byKey)[0].outcome, kOutcomeSent);
  EXPECT_EQ((*byKey)[0].taskSetId, "ts-1");
  EXPECT_EQ((*store->Entry(unknown.id))->outcome, kOutcomeUnknown);
  EXPECT_FALSE(store->Entry(Pending(3, 0).id)->has_value());

  testing::TempDir other;
  JournalLocation otherWhere = journal.where;
  otherWhere.linePath = other / "publish-journal.jsonl";
  if (otherWhere.url.empty()) {
    testing::WriteFile(otherWhere.linePath, unbrokenLines);
    auto otherStore = JournalStore::Open(otherWhere);
    ASSERT_TRUE(otherStore.ok()) << otherStore.error().message;
    EXPECT_TRUE((*otherStore)->Entry(unbroken.id)->has_value());
    EXPECT_EQ(*(*otherStore)->Count(), 10'053);
  }

  // Never read again: a line file that turns up later with the same
  // entries changes nothing.
  std::filesystem::rename(journal.where.linePath + kJournalImportedSuffix, journal.where.linePath);
  ASSERT_TRUE(Open());
  EXPECT_EQ(*Open()->Count(), 10'052);
}

TEST_P(JournalEngines, ADamagedLineJournalIsNeitherImportedNorReplaced) {
  std::filesystem::create_directories(std::filesystem::path(journal.where.linePath).parent_path());
  for (const std::string& damaged :
       {"not a journal\n" + EntryLine(Pending(1, kNow)),
        EntryLine(Pending(1, kNow)) + "{\"time\":\"2027-01-15T08:00:00Z\"}\n"}) {
    SCOPED_TRACE(damaged.substr(0, 20));
    testing::WriteFile(journal.where.linePath, damaged);
    auto store = JournalStore::Open(journal.where);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().message, "publish journal cannot be read");
    EXPECT_EQ(store.error().category, "journal_unreadable");
    EXPECT_EQ((*store.error().details)["path"], journal.where.linePath);
    EXPECT_NE(store.error().hint.find("mv " + journal.where.linePath), std::string::npos);
    std::ifstream in(journal.where.linePath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    EXPECT_FALSE(std::filesystem::exists(journal.where.linePath + kJournalImportedSuffix));
  }
  std::filesystem::remove(journal.where.linePath);
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(*store->Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, JournalEngines,
                         ::testing::Values(kEngineSqlite, kEnginePostgres),
                         [](const auto& info) { return std::string(info.param); });

TEST(SqliteJournal, FolderAndFilesArePrivateAndNothingIsMadeByAReadOfNoJournal) {
  testing::TempDir dir;
  JournalLocation where{dir / "state/publish-journal.jsonl", ""};
  auto none = JournalStore::Open(where, false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(dir / "state"));
  auto report = ReportJournal(where);
  EXPECT_EQ(report.engine, "sqlite");
  EXPECT_EQ(report.location, dir / "state/publish-journal.db");
  EXPECT_TRUE(report.reachable);
  EXPECT_EQ(report.entries, 0);

  auto store = JournalStore::Open(where);
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->Reserve(Pending(1, kNow), Always, kNow).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* file : {"publish-journal.db", "publish-journal.db-wal"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(::stat((dir / (std::string("state/") + file)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(ReportJournal(where).entries, 1);
}

TEST(SqliteJournal, AFileThatIsNoJournalStopsItAndIsKept) {
  testing::TempDir dir;
  JournalLocation where{dir / "publish-journal.jsonl", ""};
  const std::string db = dir / "publish-journal.db";
  const std::string junk(8192, 'z');
  testing::WriteFile(db, junk);
  auto store = JournalStore::Open(where);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().category, "journal_unreadable");
  EXPECT_EQ((*store.error().details)["path"], db);
  std::ifstream in(db);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
  EXPECT_FALSE(ReportJournal(where).reachable);
}

TEST(SqliteJournal, AJournalOfAnotherLayoutVersionIsNotUsed) {
  testing::TempDir dir;
  JournalLocation where{dir / "publish-journal.jsonl", ""};
  {
    auto engine = OpenSqliteJournal(dir / "publish-journal.db", true);
    ASSERT_TRUE(engine.ok());
    ASSERT_TRUE(
        (*engine)->Exec("CREATE TABLE journal_meta (name TEXT PRIMARY KEY, value TEXT)").ok());
    ASSERT_TRUE((*engine)->Exec("INSERT INTO journal_meta VALUES ('schema', '99')").ok());
  }
  auto store = JournalStore::Open(where);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().category, "journal_unreadable");
}

TEST(JournalUrl, PasswordsAreMaskedWhereverTheyAreWritten) {
  struct Case {
    const char* url;
    const char* masked;
  } cases[] = {
      {"postgresql://vmer:s3cr%40t@db.example:5432/journal?sslmode=require",
       "postgresql://vmer:***@db.example:5432/journal?sslmode=require"},
      {"postgres://vmer@db/journal", "postgres://vmer@db/journal"},
      {"postgresql://db/journal?user=vmer&password=hunter2&sslmode=verify-full",
       "postgresql://db/journal?user=vmer&password=***&sslmode=verify-full"},
      {"postgresql://a:b@c?password=d", "postgresql://a:***@c?password=***"},
      {"postgresql:///journal?host=/run/postgresql", "postgresql:///journal?host=/run/postgresql"},
      {"host=/tmp dbname=j password=hunter2 user=v", "host=/tmp dbname=j password=*** user=v"},
      {"host=db password = 'two words' user=v", "host=db password = *** user=v"},
      {"host=db password='a \\' b' user=v", "host=db password=*** user=v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(MaskJournalUrl(c.url), c.masked);
  }
}

TEST(JournalUrl, TheEnvironmentWinsOverTheConfiguration) {
  {
    testing::ScopedEnv none(kJournalUrlEnv, std::nullopt);
    EXPECT_EQ(JournalLocationOf("/h/.vmer/j", " postgresql://cfg ").url, "postgresql://cfg");
  }
  {
    testing::ScopedEnv env(kJournalUrlEnv, "postgresql://env");
    EXPECT_EQ(JournalLocationOf("/h/.vmer/j", "postgresql://cfg").url, "postgresql://env");
  }
  {
    testing::ScopedEnv empty(kJournalUrlEnv, "");
    EXPECT_EQ(JournalLocationOf("/h/.vmer/j", "").url, "");
  }
}

TEST(PostgresJournal, AnUnreachableDatabaseStopsWithItsPasswordMasked) {
  testing::TempDir dir;
  const std::string url = "postgresql://vmer:Pa55word@localhost/journal?host=" + (dir / "nowhere") +
                          "&connect_timeout=2";
  auto store = JournalStore::Open({dir / "publish-journal.jsonl", url});
  ASSERT_FALSE(store.ok());
  const core::Error& err = store.error();
  EXPECT_EQ(err.type, "internal_error");
  EXPECT_EQ(err.ProcessExitCode(), 5);
  EXPECT_EQ(err.category, "journal_unavailable");
  EXPECT_TRUE(err.retryable);
  EXPECT_EQ(err.message, "publish journal unavailable");
  EXPECT_NE(err.hint.find("postgresql://vmer:***@localhost/journal"), std::string::npos)
      << err.hint;
  std::string everything = err.message + err.hint + (err.details ? err.details->dump() : "");
  EXPECT_EQ(everything.find("Pa55word"), std::string::npos) << everything;
  auto report = ReportJournal({dir / "publish-journal.jsonl", url});
  EXPECT_EQ(report.engine, "postgresql");
  EXPECT_FALSE(report.reachable);
  EXPECT_EQ(report.location.find("Pa55word"), std::string::npos);
}

TEST(JournalRows, WhatWasEncodedDecodesAndADamagedRowDoesNot) {
  JournalEntry e = Pending(7, kNow);
  e.settledBy = "read-back";
  e.machine = "m";
  e.user = "u";
  auto back = DecodeJournalRow(EncodeJournalRow(e));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(EncodeJournalRow(*back), EncodeJournalRow(e));
  struct Case {
    std::size_t column;
    const char* value;
  } cases[] = {{1, "12x"},          {1, ""},      {1, "0012"}, {7, "{}"}, {7, "[1]"},
               {8, "[{\"id\":1}]"}, {12, "maybe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    JournalRow row = EncodeJournalRow(e);
    row[c.column] = c.value;
    EXPECT_FALSE(DecodeJournalRow(row).ok());
  }
  JournalRow shortRow = EncodeJournalRow(e);
  shortRow.pop_back();
  EXPECT_FALSE(DecodeJournalRow(shortRow).ok());
}

}  // namespace
}  // namespace vmer::publish

namespace vmer::publish {
namespace {

// Runs that start together on a machine without a journal all make it: each
// opens the new file, and one of their identical publishes is recorded.
TEST(SqliteJournal, RunsOpeningANewJournalTogetherAllGetIt) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    testing::TempDir dir;
    JournalLocation where{dir / "state/publish-journal.jsonl", ""};
    std::atomic<int> recorded{0};
    std::vector<std::string> failures(8);
    std::vector<std::thread> runs;
    for (int i = 0; i < 8; ++i) {
      runs.emplace_back([&, i] {
        auto store = JournalStore::Open(where);
        if (!store.ok()) {
          failures[i] = store.error().message + " " + store.error().details->dump();
          return;
        }
        auto r = (*store)->Reserve(
            Pending(i, kNow, std::string(64, 'f')),
            [](const std::vector<JournalEntry>& seen) { return seen.empty(); }, kNow);
        if (!r.ok()) {
          failures[i] = r.error().message + " " + r.error().details->dump();
        } else if (*r) {
          ++recorded;
        }
      });
    }
    for (auto& t : runs) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(recorded.load(), 1);
  }
}

}  // namespace
}  // namespace vmer::publish
