/*
 * Runs "vmer history" against a journal written into a temporary home and checks what it lists, in
 * which order, and when it fails. Write() stores entries in the order given, Entry() builds them
 * at a chosen age, and Labels() reduces the answer to the labels that identify them. Journals are
 * written oldest first and expected back newest first.
 */
#include "publish/journal.hpp"

#include "support/fake_service.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace vmer {
namespace {

using core::Json;
using testing::CliRun;
using testing::RunVmer;

class HistoryCommand : public ::testing::Test {
 protected:
  // tail is appended raw after the valid lines, to put damaged text into the journal.
  void Write(const std::vector<publish::JournalEntry>& entries, const std::string& tail = "") {
    std::string text;
    for (const auto& e : entries) text += publish::EntryLine(e);
    std::filesystem::create_directories(home.Path() + "/.vmer");
    testing::WriteFile(path, text + tail);
  }
  // age is in seconds before now, so a larger age is an older entry. An odd n gives a sent entry
  // with a task set id, an even n an unknown outcome without one. Adding 10 keeps the id's suffix
  // at two digits for n from 0 to 89.
  publish::JournalEntry Entry(int n, std::int64_t age, const std::string& platform = "抖音") {
    publish::JournalEntry e;
    e.epoch = now - age;
    e.time = publish::FormatUTC(e.epoch);
    e.id = "00000000000000" + std::to_string(10 + n);
    e.publishType = "video";
    e.platform = platform;
    e.channel = "cloud";
    e.accountIds = {"acc-" + std::to_string(n)};
    e.bodyHash = std::string(64, 'a');
    e.label = "第" + std::to_string(n) + "条";
    e.outcome = n % 2 ? publish::kOutcomeSent : publish::kOutcomeUnknown;
    if (n % 2) e.taskSetId = "ts-" + std::to_string(n);
    return e;
  }
  std::vector<std::string> Labels(const CliRun& run) {
    std::vector<std::string> labels;
    // Held in a local so that the document outlives the loop over one of its members.
    const Json doc = run.Doc();
    for (const auto& e : doc["data"]) labels.push_back(e["label"]);
    return labels;
  }
  testing::TempHome home{""};  // no API key: history needs none
  std::string path = home.Path() + "/.vmer/" + publish::kJournalFile;
  // Read once per test, so two calls of Entry() with the same age give the same time text.
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
};

TEST_F(HistoryCommand, ListsNewestFirstWithTheRecordOfEachEntry) {
  Write({Entry(1, 3000), Entry(2, 2000), Entry(3, 1000, "小红书")});
  CliRun run = RunVmer({"history"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Json::parse(run.out)["action"], "history");
  EXPECT_EQ(Labels(run), (std::vector<std::string>{"第3条", "第2条", "第1条"}));
  // Fields in this order; the task set only when known.
  EXPECT_EQ(run.Doc()["data"][1], Json::parse(R"({"time":")" + Entry(2, 2000).time +
                                              R"(","publishType":"video","platform":"抖音",
      "accountIds":["acc-2"],"label":"第2条","outcome":"unknown"})"));
  EXPECT_NE(run.out.find(R"("time": ")" + Entry(3, 1000).time + R"(",
      "publishType": "video",
      "platform": "小红书",
      "accountIds": [
        "acc-3"
      ],
      "label": "第3条",
      "outcome": "sent",
      "taskSetId": "ts-3")"),
            std::string::npos)
      << run.out;
}

TEST_F(HistoryCommand, LimitAndPlatformFilter) {
  std::vector<publish::JournalEntry> entries;
  // Ages fall from 4999 to 4975, so entry 25 is the newest. The multiples of 5 go to the second
  // platform: 5 entries there, 20 on the first.
  for (int i = 1; i <= 25; ++i) entries.push_back(Entry(i, 5000 - i, i % 5 ? "抖音" : "小红书"));
  Write(entries);
  // Without --limit, 20 of the 25 are listed. The xhs alias selects the second platform, and a
  // platform with no entries gives an empty list, not an error.
  struct Case {
    std::vector<std::string> args;
    std::size_t count;
    std::string newest;
  } cases[] = {
      {{"history"}, 20, "第25条"},
      {{"history", "--limit", "3"}, 3, "第25条"},
      {{"history", "--platform", "xhs"}, 5, "第25条"},
      {{"history", "--platform", "抖音", "--limit", "100"}, 20, "第24条"},
      {{"history", "--platform", "视频号"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CliRun run = RunVmer(c.args);
    ASSERT_EQ(run.code, 0) << run.err;
    auto labels = Labels(run);
    EXPECT_EQ(labels.size(), c.count);
    if (!labels.empty()) {
      EXPECT_EQ(labels.front(), c.newest);
    }
  }
}

TEST_F(HistoryCommand, EmptyMissingAndBrokenJournals) {
  CliRun none = RunVmer({"history"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.Doc()["data"], Json::array());
  // A line cut short by a crash is not shown and is no error.
  Write({Entry(1, 100)}, publish::EntryLine(Entry(2, 50)).substr(0, 60));
  EXPECT_EQ(Labels(RunVmer({"history"})), std::vector<std::string>{"第1条"});
  // A complete line that doesn't parse is different: it fails the whole command, even with a good
  // entry after it.
  Write({}, "garbage\n" + publish::EntryLine(Entry(1, 100)));
  CliRun broken = RunVmer({"history"});
  EXPECT_NE(broken.code, 0);
  EXPECT_EQ(broken.Doc()["error"]["message"], "publish journal cannot be read");
  for (const char* limit : {"0", "-1"}) {
    SCOPED_TRACE(limit);
    testing::ExpectUsageError(RunVmer({"history", "--limit", limit}));
  }
}

}  // namespace
}  // namespace vmer
