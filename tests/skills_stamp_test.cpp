/*
 * Checks the stamp file that records which skill version was installed, from its location and
 * permissions to the status and notice derived from it. The tests run against a temporary HOME,
 * and most put a stamp in place before comparing it with a target version through Check or Notice.
 * A missing stamp is an ordinary state, while one that cannot be read is an error that both calls
 * must report.
 */
#include "skills/stamp.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vmer::skills {
namespace {

using core::Json;
using vmer::testing::FileMode;
using vmer::testing::ReadFile;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// The order of the members matters: home must exist before homeEnv takes its path, and as
// destruction runs in reverse, the variables are restored before the folder object goes.
// MIVORA_CONFIG is unset so that a value from the developer's shell cannot redirect the stamp.
class StampTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv homeEnv{"HOME", home.path()};
  ScopedEnv configEnv{"MIVORA_CONFIG", std::nullopt};
};

// The stamp lies beside the configuration file, whose path is trimmed first; a bare file name
// gives a relative stamp path. The inner blocks end each override, so the last case has neither
// variable to build a path from and must fail.
TEST_F(StampTest, PathFollowsTheConfigurationFile) {
  EXPECT_EQ(*StampPath(), home / ".vmer/skills.stamp");
  {
    ScopedEnv env("MIVORA_CONFIG", " /tmp/x/config.json ");
    EXPECT_EQ(*StampPath(), "/tmp/x/skills.stamp");
  }
  {
    ScopedEnv env("MIVORA_CONFIG", "config.json");
    EXPECT_EQ(*StampPath(), "skills.stamp");
  }
  ScopedEnv noHome("HOME", std::nullopt);
  EXPECT_FALSE(StampPath().ok());
}

TEST_F(StampTest, WriteIsPrivateAndReadTrims) {
  // Before the first write there is no file, and that reads as empty text rather than as an error.
  EXPECT_EQ(*ReadStamp(), "");
  ASSERT_TRUE(WriteStamp("  3.2.2 \n").ok());
  // The value is trimmed before it is written and then gets exactly one newline.
  EXPECT_EQ(ReadFile(home / ".vmer/skills.stamp"), "3.2.2\n");
  EXPECT_EQ(FileMode(home / ".vmer/skills.stamp"), 0600);
  // The folder did not exist before, so this mode comes from WriteStamp creating it.
  EXPECT_EQ(FileMode(home / ".vmer"), 0700);
  EXPECT_EQ(*ReadStamp(), "3.2.2");
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(home / ".vmer")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(StampTest, UnreadableStampIsAnError) {
  // A folder in place of the stamp makes reading fail for a reason other than absence, which must
  // not be reported as "missing".
  std::filesystem::create_directories(home / ".vmer/skills.stamp");
  auto stamp = ReadStamp();
  ASSERT_FALSE(stamp.ok());
  EXPECT_EQ(stamp.error().message, "read " + (home / ".vmer/skills.stamp") + ": is a directory");
  EXPECT_FALSE(Check("1").ok());
  EXPECT_FALSE(Notice("1", "/s").ok());
}

// One leading lower-case "v" is ignored on either side, so "3.2.2" matches "v3.2.2", but "V3.2.2"
// is stale. The record keeps both spellings as given, apart from the blanks around them. A stamp
// of blanks alone has the same state as no stamp.
TEST_F(StampTest, StatusStates) {
  struct Case {
    std::optional<std::string> stamp;
    std::string version;
    Json status;
  } cases[] = {
      {std::nullopt,
       " 3.2.2 ",
       {{"current", ""}, {"target", "3.2.2"}, {"inSync", false}, {"state", "missing"}}},
      {" \n\t ",
       "3.2.2",
       {{"current", ""}, {"target", "3.2.2"}, {"inSync", false}, {"state", "missing"}}},
      {"3.2.2\n",
       "v3.2.2",
       {{"current", "3.2.2"}, {"target", "v3.2.2"}, {"inSync", true}, {"state", "in_sync"}}},
      {"v1.0",
       "1.0",
       {{"current", "v1.0"}, {"target", "1.0"}, {"inSync", true}, {"state", "in_sync"}}},
      {"V3.2.2",
       "3.2.2",
       {{"current", "V3.2.2"}, {"target", "3.2.2"}, {"inSync", false}, {"state", "stale"}}},
      {"3.2.1",
       "3.2.2",
       {{"current", "3.2.1"}, {"target", "3.2.2"}, {"inSync", false}, {"state", "stale"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp.value_or("<none>") + " / " + c.version);
    // The stamp of the previous case must go, or a case without one would read it. Removing a file
    // that is not there is no error.
    std::filesystem::remove(home / ".vmer/skills.stamp");
    if (c.stamp) WriteFile(home / ".vmer/skills.stamp", *c.stamp);
    auto status = Check(c.version);
    ASSERT_TRUE(status.ok());
    // This compares the fields and values; the check after it covers which field comes first.
    EXPECT_EQ(Json(ToJson(*status)), c.status);
    // Field order of the record.
    EXPECT_EQ(ToJson(*status).begin().key(), "current");
  }
}

// The folder passed in appears only inside the fallback commands, within double quotes so that a
// path with spaces stays one argument.
TEST_F(StampTest, NoticeIsNullInSyncAndNamesTheCommandsOtherwise) {
  WriteFile(home / ".vmer/skills.stamp", "1.0\n");
  EXPECT_EQ(*Notice("v1.0", "/p/skills/mivora"), Json(nullptr));
  EXPECT_EQ(*Notice("2.0", "/p/skills/mivora"),
            Json({{"type", "skills_out_of_sync"},
                  {"current", "1.0"},
                  {"target", "2.0"},
                  {"state", "stale"},
                  {"message", "本地 AI skill 与记录的 skill 版本未同步，请重新安装技能包。"},
                  {"command", "vmer skill sync"},
                  {"fallbackCommands",
                   {"npx skills add \"/p/skills/mivora\" -y",
                    "npx skills add \"/p/skills/mivora\" -g -y"}}}));
}

}  // namespace
}  // namespace vmer::skills
