/*
 * Checks that the program's own configuration files cannot be opened as media, by whatever path
 * they are reached. One test goes through OpenedSource::Open with links and indirect paths in a
 * state home; the other hands already opened descriptors to RefusePrivateState after MIVORA_CONFIG
 * has moved the configuration elsewhere. Both also open ordinary files, so refusing everything
 * would not pass.
 */
#include "media/private_state.hpp"

#include "media/source.hpp"
#include "support/state_home.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace vmer::media {
namespace {

namespace fs = std::filesystem;
using vmer::testing::ScopedEnv;
using vmer::testing::StateHome;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

TEST(PrivateStateTest, ConfigurationAndStampAreRefusedWhateverThePathLooksLike) {
  StateHome s;
  fs::create_symlink(s.home / ".vmer/config.json", s.home / "media/innocent.png");
  fs::create_symlink(s.home / ".vmer", s.home / "media/folder");
  // Unlike the symlinks, a hard link does not resolve back to .vmer, so comparing resolved paths
  // would let this one through.
  fs::create_hard_link(s.home / ".vmer/config.json", s.home / "media/hard.png");
  const std::string refused[] = {
      s.home / ".vmer/config.json",      s.home / ".vmer/skills.stamp",
      s.home / ".vmer/config.json.lock", s.home / "media/../.vmer/config.json",
      s.home / "media/innocent.png",     s.home / "media/folder/skills.stamp",
      s.home / "media/hard.png",
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto opened = OpenedSource::Open(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().type, core::kValidationError);
    EXPECT_NE(opened.error().message.find("configuration"), std::string::npos);
  }
  auto fine = OpenedSource::Open(s.home / "cover.png");
  ASSERT_TRUE(fine.ok()) << fine.error().message;
  EXPECT_EQ(fine->Size(), 3);
}

// With MIVORA_CONFIG the program's files in that folder are kept back; the
// user's own files beside them are not.
TEST(PrivateStateTest, ConfiguredFileElsewhereIsProtectedButNotItsNeighbours) {
  TempDir dir;
  WriteFile(dir / "custom.json", "{\"apiKey\":\"sk-secret\"}\n");
  WriteFile(dir / "skills.stamp", "1.0.0\n");
  WriteFile(dir / "custom.json.lock", "");
  WriteFile(dir / ".custom.json.tmp-Ab12Cd", "{\"apiKey\":\"sk-secret\"}\n");
  WriteFile(dir / "photo.jpg", "jpg");
  WriteFile(dir / ".hidden.jpg", "jpg");
  // Declared after dir, so the variable's scope ends before the folder's does.
  ScopedEnv configEnv("MIVORA_CONFIG", dir / "custom.json");
  struct Case {
    const char* name;
    bool refused;
  };
  // The temporary file is refused while .hidden.jpg is accepted, so a leading dot alone must not
  // decide.
  for (const Case& c : {Case{"custom.json", true}, Case{"skills.stamp", true},
                        Case{"custom.json.lock", true}, Case{".custom.json.tmp-Ab12Cd", true},
                        Case{"photo.jpg", false}, Case{".hidden.jpg", false}}) {
    SCOPED_TRACE(c.name);
    int fd = ::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The check takes a descriptor that is already open, and closing it stays with the caller.
    auto st = RefusePrivateState(fd, dir / c.name);
    ::close(fd);
    EXPECT_EQ(!st.ok(), c.refused);
  }
}

}  // namespace
}  // namespace vmer::media
