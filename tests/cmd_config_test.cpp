/*
 * Runs the config commands of the program against a config file in a temporary home and checks the
 * printed JSON, the exit code and the bytes left on disk. ConfigCommandTest points the environment
 * at that file, and its Run helper carries out each command, with RunOk and RunFail on top to
 * unpack the success or error record. Tests usually seed the file, run a command, then compare the
 * file with Stored. ScopedStdin feeds the commands that read a key from standard input.
 */
#include "core/json.hpp"
#include "support/fake_service.hpp"
#include "support/temp_env.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace vmer::cmd {
namespace {

namespace fs = std::filesystem;
using core::Json;
using vmer::testing::FileMode;
using vmer::testing::ReadFile;
using vmer::testing::ScopedEnv;
using vmer::testing::TempDir;
using vmer::testing::WriteFile;

// Tests pass or store this value as the key, and Run searches both output streams for it after
// each command.
constexpr const char* kSecret = "sk-top-secret-value";

using RunResult = vmer::testing::CliRun;

// Standard input reads from a file holding content while the object lives.
class ScopedStdin {
 public:
  // The original input is duplicated first, since dup2 replaces descriptor 0. The new descriptor 0
  // does not inherit O_CLOEXEC from fd, so it stays open across an exec, and fd itself can be
  // closed.
  ScopedStdin(const TempDir& dir, const std::string& content) : saved_(::dup(STDIN_FILENO)) {
    WriteFile(dir / "stdin", content);
    int fd = ::open((dir / "stdin").c_str(), O_RDONLY | O_CLOEXEC);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }
  // Puts the original input back before closing the copy, so later tests do not read from this
  // file.
  ~ScopedStdin() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  // Bytes of the input the command left unread.
  static off_t Offset() { return ::lseek(STDIN_FILENO, 0, SEEK_CUR); }

 private:
  // Owned copy of the original standard input, closed by the destructor.
  int saved_;
};

// The home directory is declared first because the members after it use its path; being first, it
// is also destroyed last.
class ConfigCommandTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv homeEnv{"HOME", home.path()};
  ScopedEnv projectEnv{"MIVORA_PROJECT_DIR", std::nullopt};
  // The conf directory does not exist at the start, so a test can show that nothing was written by
  // checking that it is still absent.
  std::string path = home / "conf/config.json";
  // The blanks around the path check that it is trimmed: the commands report configPath without
  // them.
  ScopedEnv configEnv{"MIVORA_CONFIG", "  " + path + "  "};

  // Commands go through here, not straight to RunVmer, so that failing ones are checked for a
  // leaked key too.
  RunResult Run(const std::vector<std::string>& args) {
    RunResult r = vmer::testing::RunVmer(args);
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << "the API key was printed";
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << "the API key was printed";
    return r;
  }

  // Runs a command that must succeed and returns its "data".
  Json RunOk(const std::vector<std::string>& args, const std::string& action) {
    // Success leaves the error stream empty and puts one JSON record on standard output.
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["action"], action);
    return doc["data"];
  }

  // Runs a command that must fail and returns the error record it printed.
  Json RunFail(const std::vector<std::string>& args, int code) {
    // Failure is the reverse: standard output stays empty and the record goes to the error stream.
    // The cases here use code 2 for bad input and 5 for internal errors.
    RunResult r = Run(args);
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.out, "");
    Json doc = Json::parse(r.err);
    EXPECT_EQ(doc["ok"], false);
    return doc["error"];
  }

  // Gives the exact bytes of a saved file, with its indentation, key order and final newline. The
  // values are pasted in without JSON escaping, so pass none that need it.
  static std::string Stored(const std::string& apiKey, const std::string& clientId) {
    return "{\n  \"apiKey\": \"" + apiKey + "\",\n  \"localPublishClientId\": \"" + clientId +
           "\"\n}\n";
  }
};

TEST_F(ConfigCommandTest, GetWithoutAFile) {
  RunResult r = Run({"config", "get"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // Compared as text, not parsed, to fix the layout and key order as well. The version is written
  // out, so it must change along with the program's.
  EXPECT_EQ(r.out, std::string("{\n  \"ok\": true,\n  \"action\": \"config.get\",\n"
                               "  \"version\": \"3.2.2\",\n  \"data\": {\n"
                               "    \"apiKeyPresent\": false,\n    \"apiUrl\": \"") +
                       VMER_TEST_API_URL + "\",\n    \"configPath\": \"" + path +
                       "\",\n    \"localPublishClientId\": \"\"\n  }\n}\n");
  // Reading the settings must not create the directory.
  EXPECT_FALSE(fs::exists(home / "conf"));
}

TEST_F(ConfigCommandTest, GetShowsOnlyWhetherAKeyIsStored) {
  // The blanks inside both stored values test trimming on load: the client is reported as
  // "client-1".
  WriteFile(path, "{\"apiKey\": \" " + std::string(kSecret) +
                      " \", \"localPublishClientId\": \" client-1 \"}");
  Json data = RunOk({"config", "get"}, "config.get");
  EXPECT_EQ(data, Json({{"apiKeyPresent", true},
                        {"apiUrl", VMER_TEST_API_URL},
                        {"configPath", path},
                        {"localPublishClientId", "client-1"}}));
}

TEST_F(ConfigCommandTest, GetFailures) {
  {
    // The directory exists but is empty, so the error shows that existence alone does not make it
    // a project directory.
    TempDir notProject;
    ScopedEnv env("MIVORA_PROJECT_DIR", notProject.path());
    Json err = RunFail({"config", "get"}, 2);
    EXPECT_EQ(err["type"], "validation_error");
    EXPECT_EQ(err["message"], "project directory not found");
    EXPECT_EQ(err["details"], notProject.path());
  }
  // The JSON is cut off inside the key's string. The error has to name the file, while Run makes
  // sure it does not quote the key from the broken text.
  WriteFile(path, "{\"apiKey\": \"" + std::string(kSecret));
  Json err = RunFail({"config", "get"}, 5);
  EXPECT_EQ(err["type"], "internal_error");
  EXPECT_EQ(err["message"], "Failed to run command");
  ASSERT_TRUE(err["details"].is_string());
  EXPECT_NE(err["details"].get<std::string>().find(path), std::string::npos);
}

TEST_F(ConfigCommandTest, InitDryRunWritesNothing) {
  Json data =
      RunOk({"config", "init", "--api-key", kSecret, "--local-client-id", " c1 ", "--dry-run"},
            "config.init.dry-run");
  // A dry run repeats the client id as typed, blanks included; the saving run in the next test
  // reports it trimmed.
  EXPECT_EQ(data, Json({{"apiKeyPresent", true},
                        {"configPath", path},
                        {"dryRun", true},
                        {"localPublishClientId", " c1 "}}));
  data = RunOk({"config", "init", "--api-key", kSecret, "--dry-run"}, "config.init.dry-run");
  EXPECT_EQ(data["localPublishClientId"], "");
  EXPECT_FALSE(fs::exists(home / "conf"));
}

TEST_F(ConfigCommandTest, InitStoresTheKeyAndKeepsOrReplacesTheClient) {
  // The file has a client but no key, so init must merge the new key with what is stored.
  WriteFile(path, R"({"localPublishClientId": "stored-client"})");
  Json data = RunOk({"config", "init", "--api-key", kSecret}, "config.init");
  EXPECT_EQ(data, Json({{"apiKeyPresent", true},
                        {"configPath", path},
                        {"localPublishClientId", "stored-client"}}));
  EXPECT_EQ(ReadFile(path), Stored(kSecret, "stored-client"));

  data = RunOk({"config", "init", "--api-key", " sk-2 ", "--local-client-id", " new-client "},
               "config.init");
  EXPECT_EQ(data["localPublishClientId"], "new-client");
  EXPECT_EQ(ReadFile(path), Stored("sk-2", "new-client"));
  // The file holds a key, so only its owner may read or write it.
  EXPECT_EQ(FileMode(path), 0600);
}

TEST_F(ConfigCommandTest, InitWithoutAKey) {
  // A missing flag and an empty one give the same error, and --dry-run does not skip the check.
  for (const auto& args : {std::vector<std::string>{"config", "init"},
                           {"config", "init", "--api-key", "", "--dry-run"}}) {
    Json err = RunFail(args, 2);
    EXPECT_EQ(err, Json({{"type", "validation_error"},
                         {"code", "MIVORA_USAGE_ERR"},
                         {"category", "validation_error"},
                         {"message", "apiKey must not be empty"},
                         {"hint", "请传入 --api-key 完成 vmer CLI 初始化。"},
                         {"retryable", true}}));
  }
  EXPECT_FALSE(fs::exists(home / "conf"));
}

TEST_F(ConfigCommandTest, SetAPIKey) {
  Json data = RunOk({"config", "set-api-key", kSecret, "--dry-run"}, "config.set-api-key.dry-run");
  EXPECT_EQ(data, Json({{"apiKeyPresent", true}, {"configPath", path}, {"dryRun", true}}));
  EXPECT_FALSE(fs::exists(path));

  WriteFile(path, R"({"apiKey": "old", "localPublishClientId": "client-9"})");
  // The blank and the newline around the key are dropped before saving, and client-9 is carried
  // over from the old file.
  data = RunOk({"config", "set-api-key", std::string(" ") + kSecret + "\n"}, "config.set-api-key");
  EXPECT_EQ(data, Json({{"apiKeyPresent", true}, {"configPath", path}}));
  EXPECT_EQ(ReadFile(path), Stored(kSecret, "client-9"));

  // A key of blanks passes the check and is stored empty.
  RunOk({"config", "set-api-key", "  "}, "config.set-api-key");
  EXPECT_EQ(ReadFile(path), Stored("", "client-9"));
}

TEST_F(ConfigCommandTest, SetLocalClientId) {
  Json data = RunOk({"config", "set-local-client-id", " c-1 ", "--dry-run"},
                    "config.set-local-client-id.dry-run");
  EXPECT_EQ(data,
            Json({{"configPath", path}, {"dryRun", true}, {"localPublishClientId", " c-1 "}}));
  EXPECT_FALSE(fs::exists(path));

  WriteFile(path, "{\"apiKey\": \"" + std::string(kSecret) + "\"}");
  data = RunOk({"config", "set-local-client-id", " c-1 "}, "config.set-local-client-id");
  // The reply repeats the argument with its blanks, while the file gets the trimmed "c-1".
  EXPECT_EQ(data, Json({{"configPath", path}, {"localPublishClientId", " c-1 "}}));
  EXPECT_EQ(ReadFile(path), Stored(kSecret, "c-1"));
}

TEST_F(ConfigCommandTest, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string hint;
  } cases[] = {
      {{"config", "set-api-key"},
       "accepts 1 arg(s), received 0",
       "请运行 \"vmer config set-api-key --help\" 查看参数要求。"},
      {{"config", "set-api-key", "a", "b", "--dry-run"},
       "accepts 1 arg(s), received 2",
       "请运行 \"vmer config set-api-key --help\" 查看参数要求。"},
      {{"config", "set-api-key", ""}, "apiKey must not be empty", "请传入有效的 apiKey。"},
      {{"config", "set-api-key", "", "--dry-run"},
       "apiKey must not be empty",
       "请传入有效的 apiKey。"},
      {{"config", "set-local-client-id"},
       "accepts 1 arg(s), received 0",
       "请运行 \"vmer config set-local-client-id --help\" 查看参数要求。"},
      {{"config", "set-local-client-id", ""},
       "clientId must not be empty",
       "请传入有效的本机发布 clientId。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[1] + " " + c.args[2] : c.args[1]);
    Json err = RunFail(c.args, 2);
    EXPECT_EQ(err["type"], "validation_error");
    EXPECT_EQ(err["message"], c.message);
    EXPECT_EQ(err["hint"], c.hint);
    EXPECT_EQ(err["retryable"], true);
  }
  EXPECT_FALSE(fs::exists(home / "conf"));
}

TEST_F(ConfigCommandTest, FailedSaveKeepsTheStoredFile) {
  // Saving one setting keeps the other, so the old file must be readable first. If it cannot be
  // parsed, the command fails and leaves it alone.
  WriteFile(path, "not json");
  Json err = RunFail({"config", "set-api-key", kSecret}, 5);
  EXPECT_EQ(err["type"], "internal_error");
  EXPECT_EQ(ReadFile(path), "not json");

  fs::remove(path);
  // A directory now stands at the path of the config file, so the failure comes from reading it,
  // before any write.
  fs::create_directories(path);
  err = RunFail({"config", "init", "--api-key", kSecret}, 5);
  EXPECT_EQ(err["details"], "read " + path + ": is a directory");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(ConfigCommandTest, SetApiKeyFromStandardInput) {
  struct Case {
    std::string input;
    std::string stored;  // empty: refused
  } cases[] = {
      {std::string(kSecret) + "\nnext line stays unread\n", kSecret},
      {std::string(kSecret), kSecret},
      {"  " + std::string(kSecret) + " \r\n", kSecret},
      {"\n" + std::string(kSecret) + "\n", ""},
      {"   \n", ""},
      {"", ""},
  };
  TempDir in;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Clears the file saved by the previous case, so a refused case can check that none exists.
    fs::remove_all(home / "conf");
    ScopedStdin stdinFile(in, c.input);
    if (c.stored.empty()) {
      Json err = RunFail({"config", "set-api-key", "--stdin"}, 2);
      EXPECT_EQ(err["message"], "apiKey must not be empty");
      EXPECT_EQ(err["hint"], "请在标准输入的第一行传入有效的 apiKey。");
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    Json data = RunOk({"config", "set-api-key", "--stdin"}, "config.set-api-key");
    EXPECT_EQ(data, Json({{"apiKeyPresent", true}, {"configPath", path}}));
    EXPECT_EQ(ReadFile(path), Stored(c.stored, ""));
    // Only the first line was taken.
    std::string::size_type line = c.input.find('\n');
    // The position equals the bytes consumed. The 19-character key followed by a newline gives 20,
    // leaving the next line for another reader; without a newline it is the whole input, 19.
    EXPECT_EQ(ScopedStdin::Offset(),
              static_cast<off_t>(line == std::string::npos ? c.input.size() : line + 1));
  }

  fs::remove_all(home / "conf");
  {
    ScopedStdin stdinFile(in, std::string(kSecret) + "\n");
    Json data =
        RunOk({"config", "set-api-key", "--stdin", "--dry-run"}, "config.set-api-key.dry-run");
    EXPECT_EQ(data, Json({{"apiKeyPresent", true}, {"configPath", path}, {"dryRun", true}}));
    EXPECT_FALSE(fs::exists(path));
  }
  {
    // The flag takes the argument's place: giving both is a usage error.
    ScopedStdin stdinFile(in, std::string(kSecret) + "\n");
    Json err = RunFail({"config", "set-api-key", "--stdin", "sk-other"}, 2);
    EXPECT_EQ(err["message"], "accepts 0 arg(s), received 1");
    // Position 0 shows that the count is checked before any input is read.
    EXPECT_EQ(ScopedStdin::Offset(), 0);
  }
  {
    // With no newline, all 70000 bytes form one line, which exceeds the command's limit and is
    // refused, not cut short.
    ScopedStdin stdinFile(in, std::string(70000, 'k'));
    Json err = RunFail({"config", "set-api-key", "--stdin"}, 2);
    EXPECT_EQ(err["message"], "apiKey line on standard input is too long");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ConfigCommandTest, ApiKeyFromTheEnvironmentIsUsedForTheRun) {
  WriteFile(path, Stored("", "c-1"));
  {
    ScopedEnv key("MIVORA_API_KEY", std::string(" ") + kSecret + " ");
    EXPECT_EQ(RunOk({"config", "get"}, "config.get")["apiKeyPresent"], true);
  }
  // A variable holding only blanks counts as no key, and the file's key is empty too.
  ScopedEnv blank("MIVORA_API_KEY", "  ");
  EXPECT_EQ(RunOk({"config", "get"}, "config.get")["apiKeyPresent"], false);
  // Saving writes the file, whatever the environment holds.
  ScopedEnv key("MIVORA_API_KEY", "sk-from-env");
  // Afterwards the file holds the key from the argument, not the one from the environment.
  RunOk({"config", "set-api-key", kSecret}, "config.set-api-key");
  EXPECT_EQ(ReadFile(path), Stored(kSecret, "c-1"));
}

TEST_F(ConfigCommandTest, ClientIdsAreBoundedInCharacters) {
  std::string longest;
  // Each of these characters takes three bytes in UTF-8, so 256 of them make 768 bytes; accepting
  // them shows that the limit counts characters. One more "x" makes 257.
  for (int i = 0; i < 256; ++i) longest += "客";
  RunOk({"config", "set-local-client-id", longest}, "config.set-local-client-id");
  EXPECT_EQ(RunOk({"config", "get"}, "config.get")["localPublishClientId"], longest);

  const std::string stored = ReadFile(path);
  for (const auto& args :
       {std::vector<std::string>{"config", "set-local-client-id", longest + "x"},
        {"config", "set-local-client-id", longest + "x", "--dry-run"},
        {"config", "init", "--api-key", kSecret, "--local-client-id", longest + "x"}}) {
    SCOPED_TRACE(args[1]);
    Json err = RunFail(args, 2);
    EXPECT_EQ(err["message"], "clientId is too long");
    EXPECT_EQ(err["details"]["length"], 257);
    EXPECT_EQ(err["details"]["maxLength"], 256);
  }
  // The rejected commands, init with its valid key included, leave the file unchanged.
  EXPECT_EQ(ReadFile(path), stored);

  // One stored past the bound by another program stops the run.
  WriteFile(path, Stored(kSecret, std::string(300, 'c')));
  Json err = RunFail({"config", "get"}, 2);
  EXPECT_EQ(err["message"], "clientId is too long");
  EXPECT_EQ(err["details"]["source"], path);
  EXPECT_EQ(err["nextCommand"], "vmer config set-local-client-id <clientId>");
  // The command named in the error must work while the overlong id is still stored, or following
  // the advice would fail the same way.
  RunOk({"config", "set-local-client-id", "c-2"}, "config.set-local-client-id");
  EXPECT_EQ(RunOk({"config", "get"}, "config.get")["localPublishClientId"], "c-2");
}

TEST_F(ConfigCommandTest, GroupPrintsItsHelp) {
  // An unknown word after the group gives the group's help and exit code 0, not an error.
  for (const auto& args : {std::vector<std::string>{"config"}, {"config", "anything"}}) {
    Json data = RunOk(args, "help");
    EXPECT_EQ(data["commandPath"], "vmer config");
    EXPECT_EQ(data["short"], "管理 CLI 本地配置");
    EXPECT_EQ(data["subcommands"],
              Json({"get", "init", "set-api-key", "set-journal-url", "set-local-client-id"}));
  }
  Json data = RunOk({"config", "init", "--help"}, "help");
  EXPECT_EQ(data["use"], "vmer config init [flags]");
  // The list mixes init's own flags with shared ones such as json and debug, sorted by name.
  EXPECT_EQ(data["flags"],
            Json({"api-key", "debug", "dry-run", "help", "json", "local-client-id"}));
  data = RunOk({"help", "config", "set-local-client-id"}, "help");
  EXPECT_EQ(data["use"], "vmer config set-local-client-id <clientId> [flags]");
}

}  // namespace
}  // namespace vmer::cmd
