/*
 * Exercises loading, saving and locating the configuration against real files in temporary
 * folders. The fixture points HOME at an empty folder and clears the redirecting variables, so a
 * test starts from nothing and overrides single variables in inner scopes. The saving tests write
 * a starting state, save one value, then inspect the raw bytes, the file mode and whatever was
 * left beside the file, because a save has to read the stored values, merge and replace without
 * losing or exposing any. The project folder tests build small directory trees and check which
 * place wins when several qualify.
 */
#include "config/config.hpp"

#include "core/json.hpp"
#include "support/temp_env.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vmer::config {
namespace {

namespace fs = std::filesystem;
using vmer::testing::FileMode;
using vmer::testing::ReadFile;
using vmer::testing::ScopedCwd;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// Every test runs with a fresh HOME and without the variables that
// redirect the configuration or the project folder.
class ConfigTest : public ::testing::Test {
 protected:
  // Must stay the first member: homeEnv takes its path from it during construction, and members
  // are destroyed in reverse order, so the folder outlives the variable that points to it.
  TempDir home;
  ScopedEnv homeEnv{"HOME", home.path()};
  ScopedEnv configEnv{"MIVORA_CONFIG", std::nullopt};
  ScopedEnv projectEnv{"MIVORA_PROJECT_DIR", std::nullopt};

  // Built from the folder rather than from the environment, so it keeps its value while a test
  // overrides HOME or MIVORA_CONFIG.
  std::string DefaultPath() const { return home / ".vmer/config.json"; }

  // Files left next to the configuration file other than the file itself.
  static std::vector<std::string> Leftovers(const std::string& dir, const std::string& keep) {
    // Looks at one level, includes sub-folders and throws if the folder does not exist. Directory
    // order is unspecified, so a caller that compares the names has to sort them first.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(ConfigTest, ConfigPathComesFromTheEnvironmentOrTheHomeFolder) {
  EXPECT_EQ(*PreviewConfigPath(), DefaultPath());
  {
    // A trailing slash in HOME must not lead to a double slash in the result.
    ScopedEnv slash("HOME", home.path() + "/");
    EXPECT_EQ(*PreviewConfigPath(), DefaultPath());
  }
  {
    // Surrounding blanks are trimmed, but a relative path stays relative instead of being joined
    // to the working directory.
    ScopedEnv env("MIVORA_CONFIG", "  custom/dir/conf.json \t");
    EXPECT_EQ(*PreviewConfigPath(), "custom/dir/conf.json");
  }
  {
    ScopedEnv env("MIVORA_CONFIG", " /abs/conf.json ");
    EXPECT_EQ(*PreviewConfigPath(), "/abs/conf.json");
  }
  {
    // A value of blanks counts as unset and falls back to the home folder.
    ScopedEnv blank("MIVORA_CONFIG", "   ");
    EXPECT_EQ(*PreviewConfigPath(), DefaultPath());
  }
  {
    // With neither variable set there is no place to derive a path from, so this is an error and
    // not a guess.
    ScopedEnv noHome("HOME", std::nullopt);
    auto path = PreviewConfigPath();
    ASSERT_FALSE(path.ok());
    EXPECT_FALSE(path.error().IsStructured());
  }
  EXPECT_FALSE(fs::exists(home / ".vmer")) << "previewing never touches the disk";
}

TEST_F(ConfigTest, LoadWithoutAFileGivesEmptyValues) {
  // A missing file is a normal state and gives empty values. An existing file of zero bytes is an
  // error, as a later test shows.
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->apiKey, "");
  EXPECT_EQ(cfg->localClientId, "");
  EXPECT_EQ(cfg->configPath, DefaultPath());
  EXPECT_EQ(cfg->apiUrl, VMER_TEST_API_URL);
  EXPECT_EQ(fs::path(cfg->workDir), fs::current_path());
  EXPECT_EQ(cfg->schemaDir, cfg->projectDir + "/schemas");
  EXPECT_FALSE(fs::exists(home / ".vmer"));

  // Loading accepts the absent key; the failure arises when a caller asks for it. Unlike the plain
  // errors of file handling, this one is structured and carries its own exit code, 3.
  auto missing = cfg->RequireAPIKey();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().type, "auth_error");
  EXPECT_EQ(missing.error().message, "Missing apiKey configuration");
  EXPECT_EQ(missing.error().hint, "请先执行 vmer config set-api-key <apiKey> 完成 CLI 初始化。");
  EXPECT_EQ(missing.error().nextCommand, "vmer config set-api-key <apiKey>");
  EXPECT_FALSE(missing.error().retryable);
  EXPECT_FALSE(missing.error().details.has_value());
  EXPECT_EQ(missing.error().ProcessExitCode(), 3);
}

TEST_F(ConfigTest, LoadTrimsStoredValuesIgnoresUnknownKeysAndRestrictsTheFile) {
  WriteFile(DefaultPath(),
            R"({"other": 1, "apiKey": "  sk-123 \n", "localPublishClientId": "\t "})");
  // Widened on purpose, so that the 0600 expected after loading can only come from the load
  // itself.
  fs::permissions(DefaultPath(), fs::perms(0644));
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->apiKey, "sk-123");
  EXPECT_EQ(cfg->localClientId, "");
  EXPECT_EQ(FileMode(DefaultPath()), 0600);
  EXPECT_TRUE(cfg->RequireAPIKey().ok());

  // A null value is treated like an absent key, whereas a number in the same place makes the load
  // fail.
  WriteFile(DefaultPath(), R"({"localPublishClientId": " client-1 ", "apiKey": null})");
  cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->apiKey, "");
  EXPECT_EQ(cfg->localClientId, "client-1");
}

TEST_F(ConfigTest, UnreadableOrInvalidFilesFailWithPlainErrorsThatHideTheKey) {
  const std::string secret = "sk-very-secret";
  // The broken texts place the key right where a parser would stop and might quote the input near
  // the error, the way it could leak into a message.
  const std::string cases[] = {
      R"({"apiKey": ")" + secret,                   // cut off inside the key
      R"({"apiKey": ")" + secret + "\n\"}",         // raw line break in the key
      R"({"apiKey": ")" + secret + R"(" "x": 1})",  // missing comma after the key
      "not json " + secret,
      "",
      R"(["apiKey"])",
      R"({"apiKey": 42})",
  };
  for (const auto& content : cases) {
    SCOPED_TRACE(content);
    WriteFile(DefaultPath(), content);
    auto cfg = Load();
    ASSERT_FALSE(cfg.ok());
    EXPECT_FALSE(cfg.error().IsStructured());
    EXPECT_NE(cfg.error().message.find(DefaultPath()), std::string::npos) << cfg.error().message;
    // Searching for a fragment of the key catches a message that quotes just a part of it.
    EXPECT_EQ(cfg.error().message.find("secret"), std::string::npos) << cfg.error().message;
    // A failed load must not repair, empty or rewrite the file.
    EXPECT_EQ(ReadFile(DefaultPath()), content);
  }

  fs::remove(DefaultPath());
  fs::create_directories(DefaultPath());
  auto cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message, "read " + DefaultPath() + ": is a directory");
}

TEST_F(ConfigTest, OnlyRegularFilesAreReadAndOnlyUpToTheCap) {
  // A FIFO must not block the read, a device must not be read for ever.
  fs::create_directories(home / ".vmer");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a load
  // without the type check would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(DefaultPath().c_str(), 0600), 0);
  auto cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message, "read " + DefaultPath() + ": not a regular file");
  EXPECT_FALSE(SaveAPIKey("sk").ok()) << "a save reads the stored file first";
  fs::remove(DefaultPath());

  {
    ScopedEnv env("MIVORA_CONFIG", "/dev/zero");
    cfg = Load();
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().message, "read /dev/zero: not a regular file");
  }

  // One byte past the cap fails with the cap named; at the cap it is read.
  const size_t cap = 1 << 20;
  // The object takes 16 bytes, so 1048560 spaces bring it to exactly 1048576. Trailing blanks are
  // valid JSON, which leaves size as the one thing that differs between the two loads.
  std::string padded = R"({"apiKey": "sk"})";
  padded += std::string(cap - padded.size(), ' ');
  WriteFile(DefaultPath(), padded);
  cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->apiKey, "sk");
  WriteFile(DefaultPath(), padded + " ");
  cfg = Load();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message, "read " + DefaultPath() + ": file is larger than 1048576 bytes");
}

TEST_F(ConfigTest, OnlyTheUsersOwnFileHasItsModeRestricted) {
  // Reached through a link: the linked file keeps its mode.
  WriteFile(home / "shared/conf.json", R"({"apiKey": "sk"})");
  fs::permissions(home / "shared/conf.json", fs::perms(0644));
  fs::create_directories(home / ".vmer");
  fs::create_symlink(home / "shared/conf.json", DefaultPath());
  // The load succeeds through the link, so the unchanged mode means the restriction was skipped,
  // not that the file was never reached.
  ASSERT_TRUE(Load().ok());
  EXPECT_EQ(FileMode(home / "shared/conf.json"), 0644);
  fs::remove(DefaultPath());

  // A file that does not parse is restricted all the same: it may hold the
  // key (here cut off inside it).
  WriteFile(DefaultPath(), R"({"apiKey": "sk-cut)");
  fs::permissions(DefaultPath(), fs::perms(0644));
  ASSERT_FALSE(Load().ok());
  EXPECT_EQ(FileMode(DefaultPath()), 0600);

  // A file of another user is left alone (only root can set this up).
  if (::geteuid() != 0) return;
  // Reached when running as root; other users end the test above with the earlier checks done. The
  // mode is opened up again because the load before this had set it to 0600.
  WriteFile(DefaultPath(), R"({"apiKey": "sk"})");
  fs::permissions(DefaultPath(), fs::perms(0644));
  ASSERT_EQ(::chown(DefaultPath().c_str(), 65534, 65534), 0);
  ASSERT_TRUE(Load().ok());
  EXPECT_EQ(FileMode(DefaultPath()), 0644);
}

TEST_F(ConfigTest, ConcurrentWritersBothKeepTheirChange) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Both threads start without a file, so a value found at the end was written in this round.
    fs::remove(DefaultPath());
    const std::string key = "sk-" + std::to_string(round);
    const std::string client = "client-" + std::to_string(round);
    std::atomic<int> ready{0};
    bool keySaved = false, clientSaved = false;
    // Holds each thread until the other has arrived, so the two saves overlap as closely as
    // possible. Without it the first thread could finish before the second one starts and the race
    // would go untested.
    auto start = [&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
    };
    // The result is stored and asserted after the join. Each flag is written by one thread and
    // read once that thread has ended, so plain bools are enough.
    std::thread a([&] {
      start();
      keySaved = SaveAPIKey(key).ok();
    });
    std::thread b([&] {
      start();
      clientSaved = SaveLocalClientId(client).ok();
    });
    a.join();
    b.join();
    ASSERT_TRUE(keySaved);
    ASSERT_TRUE(clientSaved);
    // A save reads the file, changes one value and writes both back. If two of them interleaved,
    // the later write would put back an empty string for the other's value, so both being present
    // shows that the whole sequence is serialized.
    auto cfg = Load();
    ASSERT_TRUE(cfg.ok()) << cfg.error().message;
    EXPECT_EQ(cfg->apiKey, key);
    EXPECT_EQ(cfg->localClientId, client);
    // Nothing may remain beside the file after the contest, neither a temporary file nor any lock
    // file.
    EXPECT_TRUE(Leftovers(home / ".vmer", "config.json").empty());
  }
}

TEST_F(ConfigTest, TheNextSaveRemovesTemporaryFilesAKilledWriterLeft) {
  const std::string dir = home / ".vmer";
  WriteFile(DefaultPath(), R"({"apiKey": "sk-old"})");
  // Left by writers killed before their rename: they hold the API key.
  WriteFile(dir + "/.config.json.tmp-a1B2c3", R"({"apiKey": "sk-old"})");
  // The cleanup goes by name, not content: this one does not even parse. The names that match end
  // in exactly six characters, such as a1B2c3.
  WriteFile(dir + "/.config.json.tmp-ZZZZZZ", "{");
  // Not of our pattern: kept.
  WriteFile(dir + "/.config.json.tmp-longer1", "x");
  WriteFile(dir + "/.other.json.tmp-abcdef", "x");
  WriteFile(dir + "/notes.txt", "x");
  // The suffix "folder" has the right six characters, so this entry survives because it is a
  // directory. "longer1" has seven and is kept for its length.
  fs::create_directories(dir + "/.config.json.tmp-folder");

  ASSERT_TRUE(SaveLocalClientId("client").ok());
  auto left = Leftovers(dir, "config.json");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".config.json.tmp-folder", ".config.json.tmp-longer1",
                                            ".other.json.tmp-abcdef", "notes.txt"}));
  EXPECT_EQ(Load()->apiKey, "sk-old");
}

TEST_F(ConfigTest, SaveWritesBothKeysWithEscapingIntoOwnerOnlyFolders) {
  // Neither a nor a/b exists yet; the save has to create both, and with mode 0700 rather than the
  // usual default.
  ScopedEnv env("MIVORA_CONFIG", home / "a/b/conf.json");
  auto path = SaveAPIKey("  <k&y>  ");
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, home / "a/b/conf.json");
  EXPECT_EQ(ReadFile(*path),
            "{\n  \"apiKey\": \"\\u003ck\\u0026y\\u003e\",\n  \"localPublishClientId\": \"\"\n}\n");
  EXPECT_EQ(FileMode(*path), 0600);
  EXPECT_EQ(FileMode(home / "a"), 0700);
  EXPECT_EQ(FileMode(home / "a/b"), 0700);
  EXPECT_TRUE(Leftovers(home / "a/b", "conf.json").empty());

  auto cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->apiKey, "<k&y>");
}

TEST_F(ConfigTest, EachSaveKeepsTheOtherStoredValue) {
  WriteFile(DefaultPath(), R"({"localPublishClientId": "client-7", "extra": true})");
  ASSERT_TRUE(SaveAPIKey("sk-1").ok());
  // The unknown key "extra" is gone: loading ignores such keys and saving writes the two known
  // ones, so other content does not survive a save.
  EXPECT_EQ(ReadFile(DefaultPath()),
            "{\n  \"apiKey\": \"sk-1\",\n  \"localPublishClientId\": \"client-7\"\n}\n");

  ASSERT_TRUE(SaveLocalClientId(" client-8 ").ok());
  ASSERT_TRUE(SaveAPIKey("sk-2").ok());
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->apiKey, "sk-2");
  EXPECT_EQ(cfg->localClientId, "client-8");

  // A key of blanks is stored as empty.
  ASSERT_TRUE(SaveAPIKey("   ").ok());
  EXPECT_EQ(Load()->apiKey, "");
  EXPECT_EQ(Load()->localClientId, "client-8");
}

TEST_F(ConfigTest, FailedSavesLeaveTheStoredConfigurationAlone) {
  // The configuration path is a folder.
  fs::create_directories(DefaultPath());
  WriteFile(DefaultPath() + "/keep.txt", "x");
  auto saved = SaveAPIKey("sk-new");
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().IsStructured());
  EXPECT_EQ(ReadFile(DefaultPath() + "/keep.txt"), "x");
  EXPECT_TRUE(Leftovers(home / ".vmer", "config.json").empty());
  fs::remove_all(DefaultPath());

  // The stored file cannot be parsed: it is not replaced.
  WriteFile(DefaultPath(), "{broken");
  EXPECT_FALSE(SaveLocalClientId("client").ok());
  EXPECT_EQ(ReadFile(DefaultPath()), "{broken");

  // A parent of the configuration path is a file.
  {
    // The parent folder cannot be created where a file already stands, and that file must not be
    // touched in the attempt.
    ScopedEnv env("MIVORA_CONFIG", DefaultPath() + "/nested.json");
    EXPECT_FALSE(SaveAPIKey("sk").ok());
    EXPECT_EQ(ReadFile(DefaultPath()), "{broken");
  }
}

TEST_F(ConfigTest, WriteFailureMidwayKeepsTheOldFileWhole) {
  const std::string old =
      "{\n  \"apiKey\": \"sk-old\",\n  \"localPublishClientId\": \"client\"\n}\n";
  WriteFile(DefaultPath(), old);

  // Simulate a full disk: the new content is larger than files may grow.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit tiny = previous;
  // Lowers the soft limit alone. The hard limit stays, so an unprivileged process can raise the
  // soft one again afterwards. With 16 bytes allowed, a key of 200 characters cannot fit.
  tiny.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto saved = SaveAPIKey(std::string(200, 'k'));
  // Restored before any check, because the limit holds for the whole process and would also hit
  // test output that goes to a file.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  ASSERT_FALSE(saved.ok());
  // The message names the configuration file the user knows, not the temporary file that was being
  // written.
  EXPECT_EQ(saved.error().message, "write " + DefaultPath() + ": file too large");
  EXPECT_EQ(ReadFile(DefaultPath()), old);
  // The partly written temporary file must be deleted on failure, since it may hold the beginning
  // of the key.
  EXPECT_TRUE(Leftovers(home / ".vmer", "config.json").empty());
}

TEST_F(ConfigTest, SaveThroughASymbolicLinkUpdatesTheLinkedFile) {
  WriteFile(home / "dotfiles/vmer.json", R"({"localPublishClientId": "c"})");
  fs::create_directories(home / ".vmer");
  fs::create_symlink(home / "dotfiles/vmer.json", DefaultPath());
  ASSERT_TRUE(SaveAPIKey("sk").ok());
  // Renaming a new file over the link itself would turn it into a regular file and leave the
  // linked one outdated.
  EXPECT_TRUE(fs::is_symlink(DefaultPath()));
  EXPECT_EQ(ReadFile(home / "dotfiles/vmer.json"),
            "{\n  \"apiKey\": \"sk\",\n  \"localPublishClientId\": \"c\"\n}\n");

  // A link to a file that does not exist yet creates that file; links are
  // followed hop by hop, relative ones from the folder of the link.
  fs::remove(DefaultPath());
  // Resolves from .vmer to dotfiles/hop.json, and from there to dotfiles/new.json. Taking
  // "new.json" relative to .vmer or to the working directory would create the file in the wrong
  // place.
  fs::create_symlink("../dotfiles/hop.json", DefaultPath());
  fs::create_symlink("new.json", home / "dotfiles/hop.json");
  ASSERT_TRUE(SaveLocalClientId("c-new").ok());
  EXPECT_TRUE(fs::is_symlink(DefaultPath()));
  EXPECT_TRUE(fs::is_symlink(home / "dotfiles/hop.json"));
  EXPECT_EQ(ReadFile(home / "dotfiles/new.json"),
            "{\n  \"apiKey\": \"\",\n  \"localPublishClientId\": \"c-new\"\n}\n");
  EXPECT_EQ(FileMode(home / "dotfiles/new.json"), 0600);
  EXPECT_EQ(Load()->localClientId, "c-new");
  // Puts back the first link, whose target holds "sk" and "c", for the part below that needs root.
  fs::remove(DefaultPath());
  fs::create_symlink(home / "dotfiles/vmer.json", DefaultPath());

  // A link that belongs to another user is replaced, not written through.
  if (::geteuid() != 0) return;
  // Unlike chown, lchown changes the owner of the link and not of the file behind it.
  ASSERT_EQ(::lchown(DefaultPath().c_str(), 65534, 65534), 0);
  ASSERT_TRUE(SaveAPIKey("sk-2").ok());
  EXPECT_FALSE(fs::is_symlink(DefaultPath()));
  // The client id "c" was still read through the link, while the new content went to the
  // configuration path itself. The linked file keeps its old key.
  EXPECT_EQ(ReadFile(DefaultPath()),
            "{\n  \"apiKey\": \"sk-2\",\n  \"localPublishClientId\": \"c\"\n}\n");
  EXPECT_EQ(ReadFile(home / "dotfiles/vmer.json"),
            "{\n  \"apiKey\": \"sk\",\n  \"localPublishClientId\": \"c\"\n}\n");
}

// Adds a second temporary folder for project trees, apart from the home folder. The fallback cases
// rely on no folder above it qualifying as a project.
class ProjectDirTest : public ConfigTest {
 protected:
  TempDir root;

  // Creates the given sub-folders under root and returns root joined with dir.
  std::string Make(const std::string& dir, std::initializer_list<const char*> subdirs) {
    std::string base = root / dir;
    fs::create_directories(base);
    for (const char* sub : subdirs) fs::create_directories(base + "/" + sub);
    return base;
  }
};

// The direct folder is preferred over the one under references. When neither matches, the
// references path is returned with found set to false, so a caller has a path to name in both
// outcomes.
TEST_F(ProjectDirTest, WorkflowDocsAreAFolderForTheSearchAndAnythingForTheReport) {
  constexpr const char* kDirect = "workflows";
  constexpr const char* kReferences = "references/workflows";
  struct Case {
    std::initializer_list<const char*> subdirs;
    bool fileAtDirect;      // a plain file, not a folder, at "workflows"
    WorkflowDocs folder;    // relative path and found, under WorkflowDocsMatch::Folder
    WorkflowDocs anyEntry;  // the same under WorkflowDocsMatch::AnyEntry
  };
  const Case cases[] = {
      {{}, false, {kReferences, false}, {kReferences, false}},
      {{kDirect}, false, {kDirect, true}, {kDirect, true}},
      {{kReferences}, false, {kReferences, true}, {kReferences, true}},
      {{kDirect, kReferences}, false, {kDirect, true}, {kDirect, true}},
      {{}, true, {kReferences, false}, {kDirect, true}},
      {{kReferences}, true, {kReferences, true}, {kDirect, true}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The running number gives each case its own tree, so folders from an earlier row cannot
    // satisfy a later one.
    std::string dir = Make("docs" + std::to_string(n++), c.subdirs);
    // A plain file separates the two modes: Folder passes over it and goes on to
    // references/workflows, AnyEntry takes it as found.
    if (c.fileAtDirect) WriteFile(dir + "/" + kDirect, "not a folder");
    SCOPED_TRACE(dir);
    WorkflowDocs asFolder = FindWorkflowDocs(dir, WorkflowDocsMatch::Folder);
    EXPECT_EQ(asFolder.path, dir + "/" + c.folder.path);
    EXPECT_EQ(asFolder.found, c.folder.found);
    WorkflowDocs asAny = FindWorkflowDocs(dir, WorkflowDocsMatch::AnyEntry);
    EXPECT_EQ(asAny.path, dir + "/" + c.anyEntry.path);
    EXPECT_EQ(asAny.found, c.anyEntry.found);
  }
}

TEST_F(ProjectDirTest, QualifyingFolders) {
  struct Case {
    std::initializer_list<const char*> subdirs;
    bool qualifies;
  };
  const Case cases[] = {
      {{"schemas", "workflows"}, true},
      {{"schemas", "references/workflows"}, true},
      {{"schemas"}, false},
      {{"workflows", "references/workflows"}, false},
      {{"schemas", "references"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string dir = Make("case" + std::to_string(n++), c.subdirs);
    SCOPED_TRACE(dir);
    // A tree that does not qualify also yields dir here, by way of the fallback, so this check
    // cannot tell the two apart. The run with the variable below does.
    auto found = ResolveProjectDir(dir, std::nullopt);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, dir) << "the working directory is the fallback";
    ScopedEnv env("MIVORA_PROJECT_DIR", dir);
    // Passing "/" as the working directory makes sure that a match comes from the variable.
    auto fromEnv = ResolveProjectDir("/", std::nullopt);
    // A project needs schemas together with at least one of the two workflow folders; an empty
    // references folder is not enough.
    EXPECT_EQ(fromEnv.ok(), c.qualifies);
    if (!c.qualifies) {
      // Nothing qualifies upward either, so the search falls back.
      const auto& err = fromEnv.error();
      EXPECT_EQ(err.type, "validation_error");
      EXPECT_EQ(err.message, "project directory not found");
      EXPECT_EQ(err.details, core::Json(dir));
      EXPECT_EQ(err.hint,
                "请确认 MIVORA_PROJECT_DIR 指向项目根目录，且 schemas 与 workflows 或 "
                "references/workflows 目录存在。");
      EXPECT_TRUE(err.retryable);
      EXPECT_EQ(err.ProcessExitCode(), 2);
    }
  }
}

TEST_F(ProjectDirTest, SearchesUpwardFromTheWorkingDirectoryThenTheExecutable) {
  std::string project = Make("proj", {"schemas", "workflows", "sub/deeper"});
  std::string tool = Make("tool", {"schemas", "references/workflows", "bin"});
  std::string plain = Make("plain/inner", {"schemas"});

  // Climbs two levels from sub/deeper to proj. The tool tree qualifies as well but is not
  // consulted, because the working directory is searched first.
  EXPECT_EQ(*ResolveProjectDir(project + "/sub/deeper", tool + "/bin"), project);
  // Nothing qualifies from plain/inner upward, so the search starts again from the folder of the
  // executable and finds tool one level up.
  EXPECT_EQ(*ResolveProjectDir(plain, tool + "/bin"), tool);
  EXPECT_EQ(*ResolveProjectDir(plain, std::nullopt), plain);
  // Both searches fail here. The result is the working directory, not the folder of the
  // executable.
  EXPECT_EQ(*ResolveProjectDir(plain, root / "plain"), plain);

  // The variable wins and no other place is tried, relative to the working directory.
  {
    ScopedCwd cwd(root.path());
    // Trimmed, joined to the current directory of the process and normalized, "tool/bin/.."
    // becomes root/tool. The working directory passed as an argument is a valid project and still
    // loses.
    ScopedEnv env("MIVORA_PROJECT_DIR", " tool/bin/.. ");
    EXPECT_EQ(*ResolveProjectDir(project, std::nullopt), tool);
  }
  {
    ScopedEnv env("MIVORA_PROJECT_DIR", plain);
    EXPECT_FALSE(ResolveProjectDir(project, tool).ok());
  }
}

TEST_F(ProjectDirTest, LoadFindsTheProjectAboveTheWorkingDirectory) {
  std::string project = Make("proj", {"schemas", "workflows", "a/b"});
  // Changes the real current directory, which Load reads by itself, and changes it back before the
  // fixture removes the tree.
  ScopedCwd cwd(project + "/a/b");
  auto cfg = Load();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->projectDir, project);
  EXPECT_EQ(cfg->schemaDir, project + "/schemas");
  // The working directory stays where the user is, even though the project was found two levels
  // higher.
  EXPECT_EQ(cfg->workDir, project + "/a/b");

  // The folder above this one qualifies, yet the load fails: a path from the variable is taken as
  // it stands and not searched upward.
  ScopedEnv env("MIVORA_PROJECT_DIR", project + "/a");
  auto failed = Load();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "project directory not found");
}

TEST_F(ProjectDirTest, InstalledProjectFolderBesideTheExecutableIsTheLastPlace) {
  // <prefix>/bin/vmer with the project folder in <prefix>/share/vmer.
  std::string prefix = Make("prefix", {"bin", "share/vmer/schemas", "share/vmer/workflows"});
  std::string project = Make("proj", {"schemas", "workflows", "sub"});
  std::string plain = Make("plain", {});
  EXPECT_EQ(InstalledDataDir(prefix + "/bin"), prefix + "/share/vmer");

  // Neither plain nor the prefix itself is a project, so both upward searches come up empty before
  // share/vmer is tried.
  EXPECT_EQ(*ResolveProjectDir(plain, prefix + "/bin"), prefix + "/share/vmer");
  // Every other place comes first: the working directory's project, then a
  // project above the executable.
  EXPECT_EQ(*ResolveProjectDir(project + "/sub", prefix + "/bin"), project);
  // Holds two candidates for an executable in build: the checkout one level up and its share/vmer
  // folder. The upward search runs first, so the checkout wins.
  std::string beside = Make(
      "checkout", {"schemas", "workflows", "build", "share/vmer/schemas", "share/vmer/workflows"});
  EXPECT_EQ(*ResolveProjectDir(plain, beside + "/build"), beside);
  {
    ScopedEnv env("MIVORA_PROJECT_DIR", plain);
    EXPECT_FALSE(ResolveProjectDir(plain, prefix + "/bin").ok())
        << "the variable allows no other place";
  }
  // An installed folder that does not qualify is not taken.
  std::string bare = Make("bare", {"bin", "share/vmer/schemas"});
  EXPECT_EQ(*ResolveProjectDir(plain, bare + "/bin"), plain);
}

}  // namespace
}  // namespace vmer::config
