/*
 * Checks the publish journal's text form by round trip: entries built around a fixed clock become
 * lines through EntryLine and OutcomeLine, are joined into one text and go back through
 * ScanJournal. In these texts an outcome line comes after its entry and amends it instead of
 * adding another. The same text is also given in pieces to JournalScanner, whose Feed calls come
 * before Finish and must lead to the same result. The last tests put the text on disk and read it
 * with ReadLineJournal, which has to refuse a damaged file and leave it as it is.
 */
#include "publish/journal.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace vmer::publish {
namespace {

// A fixed present, 2027-01-15T08:00:00Z, so that ages and day boundaries come out the same on each
// run.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 3600;

// Builds a valid entry from n: 7 gives the id 0000000000000007 and the account acc-7. The age is
// in seconds before kNow, and time is formatted from epoch so that the two agree.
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
  // Only the last digit varies, so Entry(1) and Entry(11) share a hash. A search by hash among
  // more than ten entries needs a hash of its own, such as 64 times 'f'.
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
  // Unescaped, the backslash at the end would swallow the closing quote of the value.
  b.idempotencyKey = "key \"quoted\" \\";
  JournalEntry sent = a;
  sent.outcome = kOutcomeSent;
  sent.taskSetId = "ts-1";
  std::string text = EntryLine(a) + EntryLine(b) + OutcomeLine(sent);
  auto scan = ScanJournal(text, kNow);
  ASSERT_TRUE(scan.ok()) << scan.error().message;
  // Three lines give two entries, because the outcome line is folded into the first, whose label,
  // accounts and epoch must survive that.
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
  // By position: id, draft flag, scheduled time, final state. The first account is a draft without
  // a time and the second has a time but is no draft, so a mix-up of the two would show.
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
  // The search is by the entry's hash, and the three outcome lines must still reach the entry it
  // finds.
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
  // 20 is the length of "platformDraft":true written without spaces. Were the writer to add a
  // space, find would return npos and replace would throw. A text where a boolean belongs must
  // fail the scan, not count as true.
  bad.replace(bad.find("\"platformDraft\":true"), 20, "\"platformDraft\":\"1\"");
  EXPECT_FALSE(ScanJournal(bad, kNow).ok());
}

// A run that stops while writing can leave half a line at the end, so that one place is excused.
// The same damage followed by a line break is an error.
TEST(PublishJournal, OnlyACutShortLastLineIsForgiven) {
  std::string whole = EntryLine(Entry(1)) + EntryLine(Entry(2));
  std::string third = EntryLine(Entry(3));
  JournalEntry sent = Entry(2);
  sent.outcome = kOutcomeSent;
  std::string outcome = OutcomeLine(sent);
  // A last line that lacks only its line break is whole: kept, but not
  // counted as complete, so the next write rewrites the file.
  struct Cut {
    // What follows two whole entries. One byte, half a line or a line without its closing brace
    // leaves two entries; with only the line break gone the third one counts. An outcome that ends
    // in a carriage return is not whole and leaves the second entry pending.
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
    JournalScanner scanner(kNow, {});
    const std::string text = whole + c.last;
    // Three bytes before the end: for the one-byte tail this falls inside the second entry's line,
    // so a complete line is put together from two pieces as well.
    ASSERT_TRUE(scanner.Feed(std::string_view(text).substr(0, text.size() - 3)).ok());
    ASSERT_TRUE(scanner.Feed(std::string_view(text).substr(text.size() - 3)).ok());
    // The open tail is judged here, since Feed cannot know whether more of the line is coming.
    auto pieces = scanner.Finish();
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
         // Drops the closing brace and line break and appends a second time. A reader that keeps
         // the last of two equal keys would move the entry to 2020 unnoticed.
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
    // Only time is changed and epoch stays as it was, so the epoch checked below has to come from
    // the time in the line.
    JournalEntry e = Entry(n);
    e.time = time;
    return EntryLine(e);
  };
  // Two days back is well within the window, so a line is refused for its clock and not dropped
  // for its age.
  std::string date = FormatUTC(kNow - 2 * kDay).substr(0, 10);
  std::string first = at(1, date + "T00:00:01Z");
  const std::vector<std::string> none = {HashNeedle(std::string(64, 'e'))};
  struct Case {
    std::string clock;
    bool ok;
  };
  // The limits of a day pass, and T00:00:00Z shows that a line may be older than the one before
  // it. Then come an hour of 24, a minute and a second of 60, a letter for a digit, a wrong
  // separator and a missing Z.
  const Case cases[] = {{"T23:59:59Z", true},  {"T00:00:00Z", true},  {"T12:34:56Z", true},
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
  // The needle does not occur in the added line, and still its damage has to fail the whole scan.
  EXPECT_FALSE(ScanJournal(text + "garbage\n", kNow, {HashNeedle(wanted.bodyHash)}).ok());
  JournalEntry keyed = Entry(3);
  keyed.idempotencyKey = "k1";
  auto byKey = ScanJournal(text + EntryLine(keyed), kNow, {KeyNeedle("k1")});
  ASSERT_TRUE(byKey.ok());
  ASSERT_EQ(byKey->entries.size(), 1u);
  EXPECT_EQ(byKey->entries[0].id, keyed.id);
  // k is a prefix of k1, so a needle has to match the whole key and not just its start.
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
      JournalScanner scanner(kNow, needles);
      std::string_view text(good);
      ASSERT_TRUE(scanner.Feed(text.substr(0, first)).ok());
      ASSERT_TRUE(scanner.Feed(text.substr(first, second - first)).ok());
      ASSERT_TRUE(scanner.Feed(text.substr(second)).ok());
      auto pieces = scanner.Finish();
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
    JournalScanner scanner(kNow, needles);
    auto err = scanner.Feed(std::string_view(bad).substr(0, cut));
    // With the cut at the very end the first Feed sees the bad line whole and fails; the scanner
    // is then not fed again.
    if (err.ok()) err = scanner.Feed(std::string_view(bad).substr(cut));
    ASSERT_FALSE(err.ok());
    // The count of lines carries over from piece to piece, so the number is 3 wherever the cut
    // falls.
    EXPECT_EQ(err.error().message, "line 3 is not a journal entry");
  }
}

// Entries older than 30 days are left out: one second over is enough, while 29 days stays. An
// entry of exactly 31 days does not make the journal overdue, but one second more does.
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
  // Numbers 0 to 11000 are written in order and the first ones drop out: with 1001 at the front,
  // 1001 to 11000 remain, which is 10000 entries. They are a minute old, so here the number of
  // lines alone makes the journal overdue.
  for (int i = 0; i < 11001; ++i) many += EntryLine(Entry(i));
  auto full = ScanJournal(many, kNow);
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(full->entries.size(), kJournalMaxEntries);
  EXPECT_EQ(full->entries.front().id, Entry(1001).id);
  EXPECT_TRUE(full->overdue);
}

// A temporary folder per test. dir is declared first because path is built from it. The state
// folder is not made here, so a test that writes the file creates it first.
class JournalFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string path = dir / "state/publish-journal.jsonl";
};

TEST_F(JournalFile, AJournalLargerThanAReadPieceReadsAsItsText) {
  std::filesystem::create_directories(dir / "state");
  std::string text;
  JournalEntry wanted = Entry(7);
  wanted.bodyHash = std::string(64, 'f');
  // Entries of the wanted body spread over the file, so that some sit where
  // one piece ends and the next begins.
  while (text.size() < 3 * core::kFilePieceBytes) {
    // A line is longer than 100 bytes, so this number grows with each one and no id repeats. It
    // starts at 0, which is divisible by 37 and takes the wanted entry.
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
    EXPECT_GT(expected->entries.size(), needles.empty() ? 500u : 10u);
    if (!needles.empty()) continue;
    // The import's read of the file, piece by piece, keeps what a read of
    // the whole text does.
    auto read = ReadLineJournal(path);
    ASSERT_TRUE(read.ok()) << read.error().message;
    // Two layers: the result can fail, and a good result can still hold no list, hence the double
    // dereference below.
    ASSERT_TRUE(read->has_value());
    ASSERT_EQ((*read)->size(), expected->entries.size());
    for (std::size_t i = 0; i < (*read)->size(); ++i) {
      ASSERT_EQ((**read)[i].id, expected->entries[i].id);
      ASSERT_EQ((**read)[i].bodyHash, expected->entries[i].bodyHash);
    }
  }
}

TEST_F(JournalFile, AnUnreadableJournalIsNeverReplaced) {
  std::filesystem::create_directories(dir / "state");
  // The second line is sound, but the first is complete and wrong, so it may not be skipped to
  // save the rest.
  const std::string damaged = "not a journal\n" + EntryLine(Entry(1));
  testing::WriteFile(path, damaged);
  auto j = ReadLineJournal(path);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().message, "publish journal cannot be read");
  EXPECT_EQ(j.error().category, "journal_unreadable");
  EXPECT_EQ((*j.error().details)["path"], path);
  EXPECT_NE(j.error().hint.find("mv " + path), std::string::npos);
  EXPECT_EQ(Read(path), damaged);

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(ReadLineJournal(path).ok());
  std::filesystem::remove(path);
  // Opening a pipe to read normally waits for a writer, and none comes here, so the kind of file
  // has to be settled without that wait or the test hangs.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = ReadLineJournal(path);
  ASSERT_FALSE(fifo.ok());
  EXPECT_NE((*fifo.error().details)["cause"].get<std::string>().find("not a regular file"),
            std::string::npos);
}

}  // namespace
}  // namespace vmer::publish
