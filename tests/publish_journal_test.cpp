#include "publish/journal.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace vmer::publish {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 3600;

JournalEntry Entry(int n, std::int64_t age = 60, const std::string& outcome = kOutcomePending) {
  JournalEntry e;
  e.epoch = kNow - age;
  e.time = FormatUTC(e.epoch);
  char id[17];
  std::snprintf(id, sizeof id, "%016x", n);
  e.id = id;
  e.publishType = "video";
  e.platform = "抖音";
  e.channel = "cloud";
  e.accountIds = {"acc-" + std::to_string(n)};
  e.bodyHash = std::string(63, 'a') + std::to_string(n % 10);
  e.label = "标题 \"" + std::to_string(n) + "\"";
  e.outcome = outcome;
  return e;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PublishJournal, EntriesAndOutcomesReadBack) {
  JournalEntry a = Entry(1), b = Entry(2);
  b.idempotencyKey = "key \"quoted\" \\";
  JournalEntry sent = a;
  sent.outcome = kOutcomeSent;
  sent.taskSetId = "ts-1";
  std::string text = EntryLine(a) + EntryLine(b) + OutcomeLine(sent);
  auto scan = ScanJournal(text, kNow);
  ASSERT_TRUE(scan.ok()) << scan.error().message;
  ASSERT_EQ(scan->entries.size(), 2u);
  EXPECT_EQ(scan->entries[0].outcome, kOutcomeSent);
  EXPECT_EQ(scan->entries[0].taskSetId, "ts-1");
  EXPECT_EQ(scan->entries[0].label, a.label);
  EXPECT_EQ(scan->entries[0].accountIds, a.accountIds);
  EXPECT_EQ(scan->entries[0].epoch, a.epoch);
  EXPECT_EQ(scan->entries[1].outcome, kOutcomePending);
  EXPECT_EQ(scan->entries[1].idempotencyKey, b.idempotencyKey);
  EXPECT_EQ(scan->completeBytes, text.size());
}

TEST(PublishJournal, AccountsAndTheirFinalStatesReadBack) {
  JournalEntry a = Entry(1);
  a.accountIds = {"acc-1", "acc-2"};
  a.accounts = {{"acc-1", true, "", ""}, {"acc-2", false, "2027-01-16T00:00:00Z", ""}};
  // Settled from the records, then one account's state learned, then the
  // other's: each outcome line adds what it knows.
  JournalEntry settled = a;
  settled.outcome = kOutcomeSent;
  settled.taskSetId = "ts-9";
  settled.settledBy = kSettledByReadBack;
  JournalEntry first = settled;
  first.accounts[0].finalState = "platform-draft";
  JournalEntry second = first;
  second.accounts[1].finalState = "failed";
  std::string text = EntryLine(a) + OutcomeLine(settled) + OutcomeLine(first) + OutcomeLine(second);
  // An outcome line carries final states only, never the request's fields.
  EXPECT_EQ(OutcomeLine(first).find("platformDraft"), std::string::npos);
  auto scan = ScanJournal(text, kNow, {HashNeedle(a.bodyHash)});
  ASSERT_TRUE(scan.ok()) << scan.error().message;
  ASSERT_EQ(scan->entries.size(), 1u);
  const JournalEntry& e = scan->entries[0];
  EXPECT_EQ(e.outcome, kOutcomeSent);
  EXPECT_EQ(e.settledBy, "read-back");
  ASSERT_EQ(e.accounts.size(), 2u);
  EXPECT_TRUE(e.accounts[0].platformDraft);
  EXPECT_EQ(e.accounts[0].finalState, "platform-draft");
  EXPECT_EQ(e.accounts[1].scheduledTime, "2027-01-16T00:00:00Z");
  EXPECT_EQ(e.accounts[1].finalState, "failed");
  // Both records come from one field list: the history's is the line's
  // without what only the guard reads.
  core::OrderedJson line = EntryRecord(e, EntryFields::Line);
  core::OrderedJson history = EntryRecord(e, EntryFields::History);
  for (const char* only : {"entry", "channel", "clientId", "bodyHash"}) {
    EXPECT_TRUE(line.contains(only)) << only;
    line.erase(only);
  }
  EXPECT_EQ(line, history);
  // A line of the old shape, and a bad accounts member.
  EXPECT_TRUE(ScanJournal(EntryLine(Entry(2)), kNow)->entries[0].accounts.empty());
  std::string bad = EntryLine(a);
  bad.replace(bad.find("\"platformDraft\":true"), 20, "\"platformDraft\":\"1\"");
  EXPECT_FALSE(ScanJournal(bad, kNow).ok());
}

TEST(PublishJournal, OnlyACutShortLastLineIsForgiven) {
  std::string whole = EntryLine(Entry(1)) + EntryLine(Entry(2));
  std::string third = EntryLine(Entry(3));
  JournalEntry sent = Entry(2);
  sent.outcome = kOutcomeSent;
  std::string outcome = OutcomeLine(sent);
  // A last line that lacks only its line break is whole: kept, but not
  // counted as complete, so the next write rewrites the file.
  struct Cut {
    std::string last;
    std::size_t entries;
    std::string outcome;  // of the second entry
  } cuts[] = {
      {third.substr(0, 1), 2, kOutcomePending},
      {third.substr(0, third.size() / 2), 2, kOutcomePending},
      {third.substr(0, third.size() - 2), 2, kOutcomePending},
      {third.substr(0, third.size() - 1), 3, kOutcomePending},
      {outcome.substr(0, outcome.size() - 1), 2, kOutcomeSent},
      {outcome.substr(0, outcome.size() - 1) + "\r", 2, kOutcomePending},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.last);
    auto scan = ScanJournal(whole + c.last, kNow);
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    ASSERT_EQ(scan->entries.size(), c.entries);
    EXPECT_EQ(scan->entries[1].outcome, c.outcome);
    EXPECT_EQ(scan->completeBytes, whole.size());
    // Fed in pieces, the same.
    auto scanner = NewJournalScanner(kNow, {});
    const std::string text = whole + c.last;
    ASSERT_TRUE(scanner->Feed(std::string_view(text).substr(0, text.size() - 3)).ok());
    ASSERT_TRUE(scanner->Feed(std::string_view(text).substr(text.size() - 3)).ok());
    auto pieces = scanner->Finish();
    ASSERT_TRUE(pieces.ok());
    EXPECT_EQ(pieces->entries.size(), c.entries);
  }
  struct Case {
    const char* name;
    std::string text;
  } broken[] = {
      {"a damaged line before the last", EntryLine(Entry(1)).substr(0, 30) + "\n" + whole},
      {"an empty line", whole + "\n" + EntryLine(Entry(3))},
      {"not our shape", "{\"hello\":1}\n"},
      {"the shape but not JSON", EntryLine(Entry(1)).substr(0, 80) + "}\n"},
      {"an unknown outcome",
       [] {
         JournalEntry e = Entry(1);
         e.outcome = "maybe";
         return EntryLine(e);
       }()},
      {"a time given twice",
       [] {
         std::string line = EntryLine(Entry(1));
         return line.substr(0, line.size() - 2) + ",\"time\":\"2020-01-01T00:00:00Z\"}\n";
       }()},
      {"accounts that are not text",
       [] {
         std::string line = EntryLine(Entry(1));
         line.replace(line.find("[\"acc-1\"]"), 9, "[1]");
         return line;
       }()},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    auto scan = ScanJournal(c.text, kNow);
    ASSERT_FALSE(scan.ok());
    EXPECT_NE(scan.error().message.find("line "), std::string::npos);
  }
}

TEST(PublishJournal, TimesLaterInTheSameDayAreCheckedAndReadInFull) {
  // The first line fixes the day; the second, of the same date, is judged
  // by its head alone (the needle matches neither line).
  auto at = [](int n, const std::string& time) {
    JournalEntry e = Entry(n);
    e.time = time;
    return EntryLine(e);
  };
  std::string date = FormatUTC(kNow - 2 * kDay).substr(0, 10);
  std::string first = at(1, date + "T00:00:01Z");
  const std::vector<std::string> none = {HashNeedle(std::string(64, 'e'))};
  struct Case {
    std::string clock;
    bool ok;
  };
  const Case cases[] = {{"T23:59:59Z", true}, {"T00:00:00Z", true}, {"T12:34:56Z", true},
                        {"T24:00:00Z", false}, {"T12:60:00Z", false}, {"T12:00:60Z", false},
                        {"T1a:00:00Z", false}, {"T12-00:00Z", false}, {"T12:00:00+", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    std::string text = first + at(2, date + c.clock);
    auto scan = ScanJournal(text, kNow, none);
    EXPECT_EQ(scan.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(scan.error().message, "line 2 is not a journal entry");
      continue;
    }
    auto all = ScanJournal(text, kNow);
    ASSERT_TRUE(all.ok()) << all.error().message;
    ASSERT_EQ(all->entries.size(), 2u);
    EXPECT_EQ(all->entries[1].epoch, ParseUTC(date + c.clock).value());
  }
}

TEST(PublishJournal, NeedlesDecodeOnlyTheirLinesButEveryLineIsChecked) {
  JournalEntry wanted = Entry(7);
  wanted.bodyHash = std::string(64, 'f');
  JournalEntry sent = wanted;
  sent.outcome = kOutcomeSent;
  sent.taskSetId = "ts-7";
  std::string text =
      EntryLine(Entry(1)) + EntryLine(wanted) + EntryLine(Entry(2)) + OutcomeLine(sent);
  auto scan = ScanJournal(text, kNow, {HashNeedle(wanted.bodyHash)});
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(scan->entries.size(), 1u);
  EXPECT_EQ(scan->entries[0].outcome, kOutcomeSent);
  EXPECT_EQ(scan->entries[0].taskSetId, "ts-7");
  EXPECT_FALSE(ScanJournal(text + "garbage\n", kNow, {HashNeedle(wanted.bodyHash)}).ok());
  JournalEntry keyed = Entry(3);
  keyed.idempotencyKey = "k1";
  auto byKey = ScanJournal(text + EntryLine(keyed), kNow, {KeyNeedle("k1")});
  ASSERT_TRUE(byKey.ok());
  ASSERT_EQ(byKey->entries.size(), 1u);
  EXPECT_EQ(byKey->entries[0].id, keyed.id);
  EXPECT_TRUE(ScanJournal(text + EntryLine(keyed), kNow, {KeyNeedle("k")})->entries.empty());
}

// A file is read through a small buffer: pieces split anywhere, even inside
// a character or a line break's line, read as the whole text does.
TEST(PublishJournal, PiecesSplitAnywhereReadAsTheWholeText) {
  JournalEntry wanted = Entry(7);
  JournalEntry sent = wanted;
  sent.outcome = kOutcomeSent;
  sent.taskSetId = "ts-7";
  const std::string good = EntryLine(Entry(1)) + EntryLine(wanted) + OutcomeLine(sent) +
                           EntryLine(Entry(2)).substr(0, 50);
  const std::string bad = EntryLine(Entry(1)) + EntryLine(wanted) + "{\"time\":1}\n";
  const std::vector<std::string> needles = {HashNeedle(wanted.bodyHash)};
  auto whole = ScanJournal(good, kNow, needles);
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole->entries.size(), 1u);
  for (std::size_t first = 0; first <= good.size(); ++first) {
    // Cut once, and cut again a few bytes on.
    for (std::size_t second : {first, std::min(good.size(), first + 3)}) {
      SCOPED_TRACE(std::to_string(first) + "/" + std::to_string(second));
      auto scanner = NewJournalScanner(kNow, needles);
      std::string_view text(good);
      ASSERT_TRUE(scanner->Feed(text.substr(0, first)).ok());
      ASSERT_TRUE(scanner->Feed(text.substr(first, second - first)).ok());
      ASSERT_TRUE(scanner->Feed(text.substr(second)).ok());
      auto pieces = scanner->Finish();
      ASSERT_TRUE(pieces.ok());
      EXPECT_EQ(pieces->completeBytes, whole->completeBytes);
      ASSERT_EQ(pieces->entries.size(), 1u);
      EXPECT_EQ(pieces->entries[0].id, wanted.id);
      EXPECT_EQ(pieces->entries[0].outcome, kOutcomeSent);
      EXPECT_EQ(pieces->entries[0].taskSetId, "ts-7");
    }
  }
  for (std::size_t cut = 0; cut <= bad.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto scanner = NewJournalScanner(kNow, needles);
    auto err = scanner->Feed(std::string_view(bad).substr(0, cut));
    if (err.ok()) err = scanner->Feed(std::string_view(bad).substr(cut));
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().message, "line 3 is not a journal entry");
  }
}

TEST(PublishJournal, Bounds) {
  std::string text = EntryLine(Entry(1, 31 * kDay)) + EntryLine(Entry(2, 30 * kDay + 1)) +
                     EntryLine(Entry(3, 29 * kDay));
  auto scan = ScanJournal(text, kNow);
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(scan->entries.size(), 1u);
  EXPECT_EQ(scan->entries[0].id, Entry(3).id);
  EXPECT_FALSE(scan->overdue);
  EXPECT_TRUE(ScanJournal(EntryLine(Entry(1, 31 * kDay + 1)) + text, kNow)->overdue);

  std::string many;
  for (int i = 0; i < 11001; ++i) many += EntryLine(Entry(i));
  auto full = ScanJournal(many, kNow);
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(full->entries.size(), kJournalMaxEntries);
  EXPECT_EQ(full->entries.front().id, Entry(1001).id);
  EXPECT_TRUE(full->overdue);
}

class JournalFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string path = dir / "state/publish-journal.jsonl";
};

TEST_F(JournalFile, AppendsArePrivateAndRereadable) {
  {
    auto j = Journal::Open(path, kNow);
    ASSERT_TRUE(j.ok()) << j.error().message;
    EXPECT_TRUE(j->Entries().empty());
    ASSERT_TRUE(j->Append(EntryLine(Entry(1))).ok());
  }
  JournalEntry sent = Entry(1);
  sent.outcome = kOutcomeSent;
  sent.taskSetId = "ts-1";
  ASSERT_TRUE(RecordOutcome(path, sent, kNow).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  auto all = Journal::ReadAll(path, kNow);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].outcome, kOutcomeSent);
}

TEST_F(JournalFile, ACutShortLineIsRemovedBeforeTheNextAppend) {
  std::filesystem::create_directories(dir / "state");
  std::string kept = EntryLine(Entry(1));
  testing::WriteFile(path, kept + EntryLine(Entry(2)).substr(0, 40));
  {
    auto j = Journal::Open(path, kNow);
    ASSERT_TRUE(j.ok()) << j.error().message;
    ASSERT_TRUE(j->Append(EntryLine(Entry(3))).ok());
  }
  EXPECT_EQ(Read(path), kept + EntryLine(Entry(3)));
}

TEST_F(JournalFile, AnOverdueJournalIsRewrittenWithOutcomesKept) {
  std::filesystem::create_directories(dir / "state");
  JournalEntry sent = Entry(2, kDay);
  sent.outcome = kOutcomeSent;
  sent.taskSetId = "ts-2";
  testing::WriteFile(
      path, EntryLine(Entry(1, 40 * kDay)) + EntryLine(Entry(2, kDay)) + OutcomeLine(sent));
  {
    auto j = Journal::Open(path, kNow);
    ASSERT_TRUE(j.ok());
    ASSERT_TRUE(j->Append(EntryLine(Entry(3))).ok());
  }
  EXPECT_EQ(Read(path), EntryLine(sent) + EntryLine(Entry(3)));
}

TEST_F(JournalFile, AnOutcomeIsAppendedAfterAWholeLineAndRewritesAfterACutShortOne) {
  std::filesystem::create_directories(dir / "state");
  JournalEntry sent = Entry(1);
  sent.outcome = kOutcomeSent;
  sent.taskSetId = "ts-1";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  std::string whole = EntryLine(Entry(1));
  const Case cases[] = {
      {"no file", "", OutcomeLine(sent)},
      {"whole lines", whole, whole + OutcomeLine(sent)},
      {"cut-short last line", whole + EntryLine(Entry(2)).substr(0, 30), whole + OutcomeLine(sent)},
      {"last line without its line break", whole.substr(0, whole.size() - 1),
       whole + OutcomeLine(sent)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (!c.before.empty()) testing::WriteFile(path, c.before);
    ASSERT_TRUE(RecordOutcome(path, sent, kNow).ok());
    EXPECT_EQ(Read(path), c.after);
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    auto all = Journal::ReadAll(path, kNow);
    ASSERT_TRUE(all.ok()) << all.error().message;
    if (!c.before.empty()) {
      ASSERT_EQ(all->size(), 1u);
      EXPECT_EQ((*all)[0].outcome, kOutcomeSent);
      EXPECT_EQ((*all)[0].taskSetId, "ts-1");
    }
  }
}

// The read under the lock takes the check's view only while the file is the
// one the view read; any write in between makes it read the file again.
TEST_F(JournalFile, AKeptViewIsTakenOnlyWhileTheFileIsUnchanged) {
  std::filesystem::create_directories(dir / "state");
  const std::vector<std::string> needles = {HashNeedle(Entry(1).bodyHash)};
  const std::string first = EntryLine(Entry(1));
  struct Case {
    const char* name;
    std::string before;  // empty: no file
    // What happens between the view and the lock: another run's write.
    std::function<void()> between;
    std::vector<std::string> needles;
    std::int64_t lockedAt;
    bool taken;
    std::vector<std::string> ids;  // the entries the locked read has
  };
  const Case cases[] = {
      {"unchanged", first, [] {}, needles, kNow, true, {Entry(1).id}},
      {"still no file", "", [] {}, needles, kNow, true, {}},
      {"another run appended the same body",
       first,
       [&] {
         auto other = Journal::Open(path, kNow);
         ASSERT_TRUE(other.ok());
         ASSERT_TRUE(other->Append(EntryLine(Entry(11))).ok());
       },
       needles, kNow, false, {Entry(1).id, Entry(11).id}},
      {"another run wrote the first entry", "",
       [&] { ASSERT_TRUE(core::AppendFile(path, EntryLine(Entry(11))).ok()); }, needles, kNow,
       false, {Entry(11).id}},
      {"replaced whole by bytes of the same size",
       first,
       [&] {
         JournalEntry same = Entry(2);
         same.bodyHash = Entry(1).bodyHash;
         std::string other = EntryLine(same);
         ASSERT_EQ(other.size(), first.size());
         ASSERT_TRUE(core::ReplaceFile(path, other).ok());
       },
       needles, kNow, false, {Entry(2).id}},
      {"other needles", first, [] {}, {HashNeedle(Entry(2).bodyHash)}, kNow, false, {}},
      {"the clock set back", first, [] {}, needles, kNow - 1, false, {Entry(1).id}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (!c.before.empty()) testing::WriteFile(path, c.before);
    auto view = JournalView::Read(path, kNow, needles);
    ASSERT_TRUE(view.ok()) << view.error().message;
    c.between();
    auto locked = Journal::Open(path, c.lockedAt, c.needles, std::move(*view));
    ASSERT_TRUE(locked.ok()) << locked.error().message;
    EXPECT_EQ(locked->TookKeptView(), c.taken);
    std::vector<std::string> ids;
    for (const auto& e : locked->Entries()) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids);
    // What the locked read saw is what a read of the file gives.
    auto fresh = Journal::ReadAll(path, c.lockedAt, c.needles);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->size(), ids.size());
  }
}

TEST_F(JournalFile, AKeptViewIsJudgedAsOfTheLockedRead) {
  std::filesystem::create_directories(dir / "state");
  // Read a minute before the lock: the first entry leaves the window and
  // the second passes the margin that makes the file due for a rewrite.
  const std::int64_t viewedAt = kNow - 60;
  JournalEntry leaving = Entry(1, kJournalMaxAgeSeconds + 30);
  JournalEntry expiring = Entry(2, kJournalMaxAgeSeconds + kDay + 30);
  expiring.bodyHash = leaving.bodyHash;
  JournalEntry recent = Entry(3);
  recent.bodyHash = leaving.bodyHash;
  testing::WriteFile(path, EntryLine(expiring) + EntryLine(leaving) + EntryLine(recent));
  const std::vector<std::string> needles = {HashNeedle(leaving.bodyHash)};
  auto view = JournalView::Read(path, viewedAt, needles);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->Entries().size(), 2u);
  {
    auto locked = Journal::Open(path, kNow, needles, std::move(*view));
    ASSERT_TRUE(locked.ok());
    EXPECT_TRUE(locked->TookKeptView());
    ASSERT_EQ(locked->Entries().size(), 1u);
    EXPECT_EQ(locked->Entries()[0].id, recent.id);
    ASSERT_TRUE(locked->Append(EntryLine(Entry(4))).ok());
  }
  // Overdue as of the lock: rewritten without the expired entries.
  EXPECT_EQ(Read(path), EntryLine(recent) + EntryLine(Entry(4)));
}

TEST_F(JournalFile, AKeptViewOfACutShortLineStillRewritesIt) {
  std::filesystem::create_directories(dir / "state");
  std::string kept = EntryLine(Entry(1));
  testing::WriteFile(path, kept + EntryLine(Entry(2)).substr(0, 40));
  auto view = JournalView::Read(path, kNow);
  ASSERT_TRUE(view.ok());
  {
    auto locked = Journal::Open(path, kNow, {}, std::move(*view));
    ASSERT_TRUE(locked.ok());
    EXPECT_TRUE(locked->TookKeptView());
    ASSERT_TRUE(locked->Append(EntryLine(Entry(3))).ok());
  }
  EXPECT_EQ(Read(path), kept + EntryLine(Entry(3)));
}

TEST_F(JournalFile, AJournalLargerThanAReadPieceReadsAsItsText) {
  std::filesystem::create_directories(dir / "state");
  std::string text;
  JournalEntry wanted = Entry(7);
  wanted.bodyHash = std::string(64, 'f');
  // Entries of the wanted body spread over the file, so that some sit where
  // one piece ends and the next begins.
  while (text.size() < 3 * core::kFilePieceBytes) {
    int n = static_cast<int>(text.size() / 100);
    JournalEntry e = n % 37 == 0 ? wanted : Entry(n);
    e.id = Entry(n).id;
    text += EntryLine(e);
  }
  testing::WriteFile(path, text);
  for (const auto& needles :
       {std::vector<std::string>{}, std::vector<std::string>{HashNeedle(wanted.bodyHash)}}) {
    SCOPED_TRACE(needles.size());
    auto expected = ScanJournal(text, kNow, needles);
    ASSERT_TRUE(expected.ok());
    auto read = Journal::ReadAll(path, kNow, needles);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(read->size(), expected->entries.size());
    EXPECT_GT(read->size(), needles.empty() ? 500u : 10u);
    for (std::size_t i = 0; i < read->size(); ++i) {
      ASSERT_EQ((*read)[i].id, expected->entries[i].id);
      ASSERT_EQ((*read)[i].bodyHash, expected->entries[i].bodyHash);
    }
  }
}

// A lock another run holds past the wait is not a damaged file: the error
// says to wait and retry, and nothing tells the agent to move the file (that
// would lose the entries the guard checks against).
TEST_F(JournalFile, ALockHeldPastTheWaitIsBusyAndLeavesTheFileAlone) {
  std::filesystem::create_directories(dir / "state");
  const std::string before = EntryLine(Entry(1));
  testing::WriteFile(path, before);
  auto holder = Journal::Open(path, kNow);
  ASSERT_TRUE(holder.ok()) << holder.error().message;

  auto waiting = Journal::Open(path, kNow, {}, std::nullopt, std::chrono::milliseconds(50));
  ASSERT_FALSE(waiting.ok());
  const core::Error& busy = waiting.error();
  EXPECT_EQ(busy.type, core::kInternalError);
  EXPECT_EQ(busy.category, "journal_busy");
  EXPECT_EQ(busy.message, "another vmer run holds the publish journal");
  EXPECT_TRUE(busy.retryable);
  EXPECT_EQ((*busy.details)["path"], path);
  EXPECT_NE(busy.hint.find("重试"), std::string::npos) << busy.hint;
  EXPECT_EQ(busy.hint.find("mv "), std::string::npos) << busy.hint;
  EXPECT_EQ(Read(path), before);

  // Once the holder lets go, the next run reads the journal as it was.
  holder->Close();
  auto after = Journal::Open(path, kNow, {}, std::nullopt, std::chrono::milliseconds(50));
  ASSERT_TRUE(after.ok()) << after.error().message;
  ASSERT_EQ(after->Entries().size(), 1u);
  EXPECT_EQ(after->Entries()[0].id, Entry(1).id);
}

TEST_F(JournalFile, AnUnreadableJournalIsNeverReplaced) {
  std::filesystem::create_directories(dir / "state");
  const std::string damaged = "not a journal\n" + EntryLine(Entry(1));
  testing::WriteFile(path, damaged);
  auto j = Journal::Open(path, kNow);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().message, "publish journal cannot be read");
  EXPECT_EQ(j.error().category, "journal_unreadable");
  EXPECT_EQ((*j.error().details)["path"], path);
  EXPECT_NE(j.error().hint.find("mv " + path), std::string::npos);
  EXPECT_EQ(Read(path), damaged);

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(Journal::Open(path, kNow).ok());
  EXPECT_FALSE(Journal::ReadAll(path, kNow).ok());
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = Journal::ReadAll(path, kNow);
  ASSERT_FALSE(fifo.ok());
  EXPECT_NE((*fifo.error().details)["cause"].get<std::string>().find("not a regular file"),
            std::string::npos);
}

}  // namespace
}  // namespace vmer::publish
