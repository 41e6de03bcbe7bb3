/*
 * Checks which paths count as the program's own files and are refused as write targets. The write
 * tests lay out files, links or an environment override and then send a table of paths and
 * expected verdicts through one shared helper. That helper puts the same path to the yes/no check
 * and to the one returning a status, so the two cannot drift apart unnoticed. The last test covers
 * files that are already open, where a descriptor goes along with the path.
 */
#include "config/own_files.hpp"

#include "support/state_home.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace vmer::config {
namespace {

namespace fs = std::filesystem;
using vmer::testing::ScopedEnv;
using vmer::testing::StateHome;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

struct Case {
  std::string path;
  bool refused;
};

// A refusal must be a validation error whose details carry the path exactly as it was asked for,
// not the place a link resolves to.
void ExpectWrites(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WouldWriteOwnFile(c.path), c.refused);
    auto status = RefuseWritingOwnFile(c.path);
    EXPECT_EQ(!status.ok(), c.refused);
    if (!status.ok()) {
      EXPECT_EQ(status.error().type, core::kValidationError);
      // The next line dereferences the optional, so a refusal without details has to leave the
      // helper here.
      ASSERT_TRUE(status.error().details.has_value());
      EXPECT_EQ((*status.error().details)["path"], c.path);
    }
  }
}

TEST(OwnFilesTest, WritesIntoTheProgramsFolderAreRefusedHoweverNamed) {
  StateHome s;
  const std::string work = s.home / "work";
  fs::create_symlink(s.home / ".vmer/config.json", work + "/innocent.json");
  fs::create_symlink(s.home / ".vmer/publish-journal.db", work + "/dangling.json");
  fs::create_symlink(s.home / ".vmer", work + "/folder");
  fs::create_symlink(work + "/innocent.json", work + "/chain.json");
  // A hard link has no target to resolve: hard.json is the journal's own inode under a second
  // name, so only comparing file identity can catch it. Creating it also requires that StateHome
  // has already made the journal.
  fs::create_hard_link(s.home / ".vmer/publish-journal.jsonl", work + "/hard.json");
  ExpectWrites({
      {s.home / ".vmer/config.json", true},
      {s.home / ".vmer/config.json.lock", true},  // not there yet
      {s.home / ".vmer/.config.json.tmp-Ab12Cd", true},
      {s.home / ".vmer/publish-journal.jsonl", true},
      {s.home / ".vmer/publish-journal.db-wal", true},  // a file a later version keeps
      {s.home / ".vmer/anything-new.json", true},
      {s.home / ".vmer/skills.stamp", true},
      {work + "/../.vmer/config.json", true},
      {work + "/innocent.json", true},
      {work + "/chain.json", true},
      {work + "/dangling.json", true},
      {work + "/folder/skills.stamp", true},
      {work + "/hard.json", true},
      {work + "/mine.json", false},
      {work + "/new.json", false},
      {s.home / "payload.json", false},
      {s.home / ".vmer-not/config.json", false},
  });
}

// With MIVORA_CONFIG the program's files in that folder are kept back and
// the user's own beside them are not; ~/.vmer stays the program's.
TEST(OwnFilesTest, ConfiguredFolderKeepsBackOnlyTheProgramsFiles) {
  StateHome s;
  TempDir dir;
  WriteFile(dir / "custom.json", "{\"apiKey\":\"sk-secret\"}\n");
  WriteFile(dir / "photo.json", "{}");
  // The variable names a file, and the lock and temporary names follow from that file's name:
  // custom.json gives custom.json.lock and .custom.json.tmp-Ab12Cd. custom.json.bak fits neither
  // form and stays writable.
  ScopedEnv configEnv("MIVORA_CONFIG", dir / "custom.json");
  ExpectWrites({
      {dir / "custom.json", true},
      {dir / "custom.json.lock", true},
      {dir / ".custom.json.tmp-Ab12Cd", true},
      {dir / "publish-journal.jsonl", true},
      {dir / "publish-journal.jsonl.lock", true},
      {dir / ".publish-journal.jsonl.tmp-Ab12Cd", true},
      {dir / "publish-journal.db", true},
      {dir / "publish-journal.db-shm", true},
      {dir / "skills.stamp", true},
      {dir / "photo.json", false},
      {dir / "custom.json.bak", false},
      {dir / "payload.json", false},
      {s.home / ".vmer/config.json", true},
  });
}

TEST(OwnFilesTest, OpenedFilesByPlaceAndIdentity) {
  StateHome s;
  // The copy lies outside .vmer, so its path says nothing; the verdict has to come from the inode
  // behind the descriptor.
  fs::create_hard_link(s.home / ".vmer/config.json", s.home / "work/copy.json");
  for (const Case& c :
       {Case{s.home / ".vmer/publish-journal.jsonl", true}, Case{s.home / "work/copy.json", true},
        Case{s.home / "work/mine.json", false}}) {
    SCOPED_TRACE(c.path);
    int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IsOwnFile(fd, c.path), c.refused);
    ::close(fd);
  }
}

}  // namespace
}  // namespace vmer::config
