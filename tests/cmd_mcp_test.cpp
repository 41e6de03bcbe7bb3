// End-to-end tests of "vmer mcp": a scripted client talks to the server over
// pipes. Most run the built binary; those that need the fake service run the
// same server in process (the binary's service URL is a build setting).
#include "cmd/mcp.hpp"

#include "core/json.hpp"
#include "core/json_measure.hpp"
#include "support/doc_commands.hpp"
#include "support/fake_service.hpp"
#include "support/limited_child.hpp"
#include "support/publish_project.hpp"
#include "support/upload_service.hpp"
#include "test_build_paths.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vmer {
namespace {

using core::Json;
using namespace std::chrono_literals;
using testing::AcceptUploads;
using testing::HeldBackSource;
using testing::Reply;
using testing::RunVmer;

// Files a call left in a temporary folder: those named "vmer-*".
std::vector<std::string> LeftBehind(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind("vmer-", 0) == 0 && name.rfind("vmer-test-", 0) != 0) names.push_back(name);
  }
  return names;
}

Json Parse(const std::string& text) {
  auto doc = core::ParseJSON(text);
  if (!doc.ok()) throw std::runtime_error("not JSON: " + text);
  return *doc;
}

// The client end of a session: lines to the server, lines from it.
class Client {
 public:
  Client(int toServer, int fromServer) : to_(toServer), from_(fromServer) {}
  ~Client() {
    CloseInput();
    if (from_ >= 0) ::close(from_);
  }

  void SendLine(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
      ssize_t w = ::write(to_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw std::runtime_error("write to server failed");
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  void Send(const Json& message) { SendLine(message.dump()); }
  void CloseInput() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  // The next line from the server, parsed; nothing when none came in time
  // or the server closed its output.
  std::optional<Json> Next(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return Parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t got = ::read(from_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Sends a request and returns its answer; notifications that arrive
  // first are kept in `notifications`.
  Json Request(const Json& id, const std::string& method, const Json& params = Json::object()) {
    Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return AnswerTo(id);
  }
  Json AnswerTo(const Json& id) {
    for (;;) {
      auto msg = Next();
      if (!msg) throw std::runtime_error("no answer to " + id.dump());
      if (msg->contains("id") && (*msg)["id"] == id) return *msg;
      if (!msg->contains("id")) {
        notifications.push_back(*msg);
        continue;
      }
      throw std::runtime_error("unexpected message " + msg->dump());
    }
  }
  // Sends a tool call without waiting for its answer.
  void Start(const Json& id, const std::string& tool, const Json& arguments) {
    Send({{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "tools/call"},
          {"params", {{"name", tool}, {"arguments", arguments}}}});
  }
  Json Call(const Json& id, const std::string& tool, const Json& arguments) {
    return Request(id, "tools/call", {{"name", tool}, {"arguments", arguments}})["result"];
  }
  void Initialize() {
    Json answer = Request(0, "initialize",
                          {{"protocolVersion", "2025-11-25"},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    if (!answer.contains("result")) throw std::runtime_error(answer.dump());
    Send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }

  std::vector<Json> notifications;

 private:
  int to_;
  int from_;
  std::string buf_;
};

// "vmer mcp" as a child process; standard error goes to a file.
class BinaryServer {
 public:
  explicit BinaryServer(std::vector<std::string> extra = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    std::string errPath = dir_ / "stderr";
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> words = {VMER_BINARY, "mcp"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(errFd, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(errFd);
    client.emplace(in[1], out[0]);
  }
  ~BinaryServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Closes the server's input and returns its exit code (-1 when it did not
  // end within the time).
  int Finish(std::chrono::milliseconds timeout = 20s) {
    client->CloseInput();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string Stderr() const { return testing::ReadFile(dir_ / "stderr"); }

  std::optional<Client> client;

 private:
  testing::TempDir dir_;
  pid_t pid_ = -1;
};

// The same server in this process, so the fake service can answer.
class InProcessServer {
 public:
  explicit InProcessServer(std::vector<std::string> groups = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    // The server's calls get this thread's settings (the test's service
    // address and executable folder).
    thread_ = std::thread([=, settings = core::CurrentCallSettings()] {
      (void)cmd::ServeMcp(in[0], out[1], groups, settings);
      ::close(in[0]);
      ::close(out[1]);
    });
    client.emplace(in[1], out[0]);
  }
  ~InProcessServer() {
    client->CloseInput();
    thread_.join();
  }
  std::optional<Client> client;

 private:
  std::thread thread_;
};

constexpr const char* kVideo = R"({
  "action":"publish","publishType":"video","platforms":["抖音"],
  "publishArgs":{"accountForms":[{"platformAccountId":"acc-1",
    "video":{"key":"v.mp4","duration":3},"cover":{"key":"c.png"},"coverKey":"c.png",
    "contentPublishForm":{"title":"标题","description":"#话题 内容"}}]}})";

// The success envelope the CLI printed, or its error envelope plus exitCode.
Json CliAnswer(const testing::CliRun& run) {
  Json doc = Parse(run.code == 0 ? run.out : run.err);
  if (run.code != 0) doc["exitCode"] = run.code;
  return doc;
}

// A tool result holds the envelope twice: structured and as text.
Json Envelope(const Json& result) {
  EXPECT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  EXPECT_EQ(Parse(result["content"][0]["text"]), result["structuredContent"]);
  return result["structuredContent"];
}

// The envelope without the tool calls the server adds beside its command
// lines: what is left is the CLI's answer.
Json CliPart(Json envelope) {
  for (const char* key : {"nextTool", "hintTools"}) {
    if (envelope.contains("error")) envelope["error"].erase(key);
  }
  for (const char* key : {"nextStepTool", "nextTools", "queryTools", "nextTool"}) {
    if (envelope.contains("data") && envelope["data"].is_object()) envelope["data"].erase(key);
  }
  return envelope;
}

TEST(McpServer, InitializeNegotiatesTheRevision) {
  struct Case {
    Json asked;
    std::string given;
  } cases[] = {
      // 2025-03-26 would oblige the server to take batches.
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-11-25"},
      {"2024-11-05", "2024-11-05"}, {"2099-01-01", "2025-11-25"}, {"1.0", "2025-11-25"},
  };
  int id = 1;
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.asked.dump());
    BinaryServer server;
    Client& c = *server.client;
    Json answer = c.Request(id++, "initialize",
                            {{"protocolVersion", c2.asked},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
    EXPECT_EQ(answer["jsonrpc"], "2.0");
    const Json& r = answer["result"];
    EXPECT_EQ(r["protocolVersion"], c2.given);
    Json capabilities =
        Json::parse(R"({"tools":{"listChanged":false},"resources":{"listChanged":false},
                        "prompts":{"listChanged":false},"completions":{},"logging":{}})");
    if (c2.given == "2025-11-25") {
      capabilities["tasks"] =
          Json::parse(R"({"list":{},"cancel":{},"requests":{"tools":{"call":{}}}})");
    }
    EXPECT_EQ(r["capabilities"], capabilities);
    EXPECT_EQ(r["serverInfo"], Json::parse(R"({"name":"vmer","version":"3.2.2"})"));
    EXPECT_EQ(server.Finish(), 0);
  }
}

// The session's guidance comes with initialize; the session starts once.
TEST(McpServer, InitializeGivesInstructionsAndIsAnsweredOnce) {
  BinaryServer server;
  Client& c = *server.client;
  Json first = c.Request(1, "initialize",
                         {{"protocolVersion", "2025-11-25"},
                          {"capabilities", Json::object()},
                          {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
  const std::string instructions = first["result"]["instructions"];
  for (const char* step : {"accounts_list", "platformAccountId", "upload", "validate", "dry_run",
                           "query_details", "set-api-key", "pubType 0", "idempotency key"}) {
    EXPECT_NE(instructions.find(step), std::string::npos) << step;
  }
  Json second = c.Request(2, "initialize",
                          {{"protocolVersion", "2025-11-25"},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
  EXPECT_EQ(second["error"]["code"], -32600);
  EXPECT_EQ(second["id"], 2);
  // One page of tools: a cursor the server never gave is refused.
  Json paged = c.Request(3, "tools/list", {{"cursor", "abc"}});
  EXPECT_EQ(paged["error"]["code"], -32602);
  EXPECT_EQ(c.Request(4, "tools/list")["result"]["tools"].size(), 44u);
  EXPECT_EQ(server.Finish(), 0);
}

TEST(McpServer, ListsToolsWithinTheBudgetAndServesGroups) {
  testing::PublishEnv env("");
  std::size_t whole = 0;
  {
    BinaryServer server;
    server.client->Initialize();
    server.client->Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    // The answer's size as sent, for the budget of an agent's context.
    Json answer = server.client->AnswerTo(1);
    whole = answer.dump().size();
    EXPECT_EQ(answer["result"]["tools"].size(), 44u);
    EXPECT_LT(whole, 32u * 1024);
    EXPECT_EQ(server.Finish(), 0);
  }
  BinaryServer server({"--tools", "publish"});
  server.client->Initialize();
  Json answer = server.client->Request(1, "tools/list");
  std::vector<std::string> names;
  for (const auto& t : answer["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"distribute", "guide", "history", "prepare", "publish",
                                             "publish_init", "schema_catalog", "schema_fields",
                                             "schema_get", "schema_list", "status", "validate"}));
  EXPECT_LT(answer.dump().size(), whole);
  std::printf("tools/list: %zu bytes; publish group: %zu bytes\n", whole, answer.dump().size());
  // A tool of another group is unknown here.
  Json other =
      server.client->Request(2, "tools/call", {{"name", "upload"}, {"arguments", Json::object()}});
  EXPECT_EQ(other["error"]["code"], -32602);
  EXPECT_EQ(server.Finish(), 0);
}

TEST(McpServer, UnknownGroupFailsBeforeServing) {
  BinaryServer server({"--tools", "publish,nope"});
  EXPECT_EQ(server.Finish(), 2);
  Json err = Parse(server.Stderr())["error"];
  EXPECT_EQ(err["message"], "unknown tool group \"nope\"");
  EXPECT_FALSE(server.client->Next(1s));  // nothing on the protocol stream
}

// An HTTP server that would be unsafe or cannot listen as asked does not
// start: a usage error on standard error.
TEST(McpServer, HttpAddressesAndTokensAreCheckedBeforeServing) {
  testing::TempDir dir;
  const std::string empty = dir / "empty-token";
  testing::WriteFile(empty, " \n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--http", "0.0.0.0:0"}, "--http on an address other than loopback needs --token-file"},
      {{"--http", "example.com:80"}, "with an IP address as host"},
      {{"--http", "70000"}, "with a port of 0 to 65535"},
      {{"--http", "0.0.0.0:0", "--token-file", empty}, "is empty"},
      {{"--http", "0.0.0.0:0", "--token-file", dir / "missing"}, "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    BinaryServer server(c.args);
    EXPECT_EQ(server.Finish(), 2);
    Json err = Parse(server.Stderr())["error"];
    EXPECT_NE(err["message"].get<std::string>().find(c.message), std::string::npos) << err.dump();
  }
}

TEST(McpServer, ValidateAnswersAsTheCliWithAFileOrAnInlinePayload) {
  testing::PublishEnv env("");
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  const std::string path = env.Payload(kVideo);
  const std::string bad =
      env.Payload(R"({"action":"publish","publishType":"video","platforms":["抖音"],
    "publishArgs":{"accountForms":[{"platformAccountId":"acc-1","contentPublishForm":{"title":7}}]}})",
                  "bad.json");
  BinaryServer server;
  Client& c = *server.client;
  c.Initialize();

  // Valid: the same envelope; the inline payload's next step names the
  // payload placeholder, not the temporary copy that is gone after the call.
  Json cli = CliAnswer(RunVmer({"validate", "抖音", "video", path}));
  Json fromFile =
      c.Call(1, "validate", {{"platform", "抖音"}, {"type", "video"}, {"payload_file", path}});
  EXPECT_EQ(fromFile["isError"], false);
  EXPECT_EQ(CliPart(Envelope(fromFile)), cli);
  // The next step as the call a host makes.
  EXPECT_EQ(Envelope(fromFile)["data"]["nextStepTool"], Json({{"name", "publish"},
                                                              {"arguments",
                                                               {{"type", "video"},
                                                                {"platform", "抖音"},
                                                                {"payload_file", path},
                                                                {"dry_run", true}}}}));
  Json inlined =
      c.Call(2, "validate", {{"platform", "抖音"}, {"type", "video"}, {"payload", Parse(kVideo)}});
  Json envelope = Envelope(inlined);
  std::string next = envelope["data"]["nextStep"];
  EXPECT_EQ(next, "vmer publish video 抖音 <payload.json> --dry-run");
  EXPECT_EQ(envelope["data"]["nextStepTool"]["arguments"]["payload"], "<payload.json>");
  envelope["data"]["nextStep"] = cli["data"]["nextStep"];
  EXPECT_EQ(CliPart(envelope), cli);

  // Invalid: byte for byte the CLI's error envelope plus its exit code.
  Json cliBad = CliAnswer(RunVmer({"validate", "抖音", "video", bad}));
  ASSERT_EQ(cliBad["exitCode"], 2);
  Json badFile =
      c.Call(3, "validate", {{"platform", "抖音"}, {"type", "video"}, {"payload_file", bad}});
  EXPECT_EQ(badFile["isError"], true);
  EXPECT_EQ(CliPart(Envelope(badFile)), cliBad);
  Json badInline =
      c.Call(4, "validate",
             {{"platform", "抖音"}, {"type", "video"}, {"payload", Parse(testing::ReadFile(bad))}});
  EXPECT_EQ(CliPart(Envelope(badInline)), cliBad);
  EXPECT_EQ(server.Finish(), 0);
  // The inline payloads' files are gone.
  EXPECT_EQ(LeftBehind(tmp.path()), std::vector<std::string>{});
}

// A host without files: the template comes in the answer and no file is
// written unless asked for; a draft is saved from an inline payload.
TEST(McpServer, TemplateAndDraftWithoutFiles) {
  testing::PublishEnv env;
  testing::TempDir cwd;
  testing::ScopedCwd inside(cwd.path());
  env.service.service.On("PUT", "/taskSets/drafts",
                         Reply::Json(R"({"statusCode":0,"message":"ok","data":{"id":"d1"}})"));
  InProcessServer server;
  Client& c = *server.client;
  c.Initialize();

  Json cli = CliAnswer(RunVmer({"publish", "init", "抖音", "video", "-o", cwd / "cli.json"}));
  ASSERT_EQ(cli["ok"], true) << cli.dump();
  std::filesystem::remove(cwd / "cli.json");
  Json answer = c.Call(1, "publish_init", {{"platform", "抖音"}, {"type", "video"}});
  ASSERT_EQ(answer["isError"], false) << answer.dump();
  Json envelope = Envelope(answer);
  EXPECT_FALSE(envelope["data"].contains("file"));
  EXPECT_EQ(envelope["data"]["payload"], cli["data"]["payload"]);
  EXPECT_EQ(LeftBehind(cwd.path()), std::vector<std::string>{});

  Json written = Envelope(
      c.Call(2, "publish_init", {{"platform", "抖音"}, {"type", "video"}, {"output", "t.json"}}));
  EXPECT_EQ(written["data"]["file"], cwd / "t.json");
  EXPECT_EQ(Parse(testing::ReadFile(cwd / "t.json")), cli["data"]["payload"]);

  Json draft = c.Call(3, "draft_save", {{"payload", Parse(kVideo)}});
  ASSERT_EQ(draft["isError"], false) << draft.dump();
  EXPECT_EQ(Envelope(draft)["action"], "draft.save");
  Json sent = Parse(env.service.service.LastRequest().body);
  EXPECT_EQ(sent["isDraft"], true);
  EXPECT_EQ(sent["publishArgs"], Parse(kVideo)["publishArgs"]);
}

// The skill package and the workflows as resources, for hosts whose model
// reads them, and through the guide tool, for the others.
TEST(McpServer, DocumentsAsResourcesAndThroughTheGuide) {
  testing::ScopedEnv project("MIVORA_PROJECT_DIR", VMER_SOURCE_DIR);
  BinaryServer server;
  Client& c = *server.client;
  c.Initialize();
  Json list = c.Request(1, "resources/list")["result"]["resources"];
  std::set<std::string> uris;
  for (const auto& r : list) {
    EXPECT_EQ(r["mimeType"], "text/markdown");
    EXPECT_EQ("vmer://docs/" + r["name"].get<std::string>(), r["uri"]);
    uris.insert(r["uri"]);
  }
  for (const char* uri :
       {"vmer://docs/skills/mivora/SKILL.md", "vmer://docs/skills/mivora/QUICKSTART.md",
        "vmer://docs/skills/mivora/references/mivora-shared.md",
        "vmer://docs/skills/mivora/references/domains/publish.md",
        "vmer://docs/skills/mivora/references/platforms/video/douyin.md",
        "vmer://docs/workflows/publish-video.md"}) {
    EXPECT_TRUE(uris.count(uri)) << uri;
  }
  Json read = c.Request(2, "resources/read", {{"uri", "vmer://docs/skills/mivora/SKILL.md"}});
  ASSERT_EQ(read["result"]["contents"].size(), 1u) << read.dump();
  EXPECT_EQ(read["result"]["contents"][0]["text"],
            testing::ReadFile(testing::SourceDir() + "/skills/mivora/SKILL.md"));
  // Only a listed document is read: no path of the project's own choosing.
  for (const char* uri : {"vmer://docs/../CMakeLists.txt", "vmer://docs/CMakeLists.txt",
                          "file:///etc/passwd", "vmer://docs/skills/mivora/"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(c.Request(3, "resources/read", {{"uri", uri}})["error"]["code"], -32002);
  }
  EXPECT_EQ(c.Request(4, "resources/read", Json::object())["error"]["code"], -32602);
  EXPECT_EQ(c.Request(5, "resources/list", {{"cursor", "x"}})["error"]["code"], -32602);

  struct Case {
    Json arguments;
    std::vector<std::string> paths;
  } cases[] = {
      {{{"platform", "抖音"}, {"type", "video"}},
       {"workflows/publish-video.md", "skills/mivora/references/platforms/video/index.md",
        "skills/mivora/references/platforms/video/douyin.md"}},
      {{{"platform", "微信公众号"}, {"type", "article"}},
       {"workflows/publish-article.md", "skills/mivora/references/platforms/article/index.md",
        "skills/mivora/references/platforms/article/weixin.account.md"}},
      {{{"topic", "troubleshooting"}}, {"skills/mivora/references/domains/troubleshooting.md"}},
  };
  int id = 10;
  for (const auto& g : cases) {
    SCOPED_TRACE(g.arguments.dump());
    Json answer = c.Call(id++, "guide", g.arguments);
    ASSERT_EQ(answer["isError"], false) << answer.dump();
    Json envelope = Envelope(answer);
    EXPECT_EQ(envelope["action"], "guide");
    std::vector<std::string> paths;
    for (const auto& d : envelope["data"]["documents"]) {
      paths.push_back(d["path"]);
      EXPECT_EQ(d["text"],
                testing::ReadFile(testing::SourceDir() + "/" + d["path"].get<std::string>()));
    }
    EXPECT_EQ(paths, g.paths);
  }
  for (const Json& wrong : {Json{{"topic", "nope"}}, Json{{"platform", "抖音"}},
                            Json{{"topic", "mcp"}, {"platform", "抖音"}, {"type", "video"}}}) {
    SCOPED_TRACE(wrong.dump());
    Json answer = c.Call(id++, "guide", wrong);
    EXPECT_EQ(answer["isError"], true);
    EXPECT_EQ(Envelope(answer)["exitCode"], 2);
  }
  EXPECT_EQ(server.Finish(), 0);
}

TEST(McpServer, PublishDryRunAndErrors) {
  testing::PublishEnv env("");
  const std::string path = env.Payload(kVideo);
  BinaryServer server;
  Client& c = *server.client;
  c.Initialize();
  Json cli = CliAnswer(RunVmer({"publish", "video", "抖音", path, "--dry-run", "--publish-channel",
                                "local", "--client-id", "pc-1"}));
  Json dry = c.Call(1, "publish",
                    {{"type", "video"},
                     {"platform", "抖音"},
                     {"payload", Parse(kVideo)},
                     {"dry_run", true},
                     {"publish_channel", "local"},
                     {"client_id", "pc-1"}});
  EXPECT_EQ(dry["isError"], false);
  EXPECT_EQ(Envelope(dry)["action"], "publish.dry-run");
  EXPECT_EQ(CliPart(Envelope(dry)), cli);

  // A command's failure: the CLI's error envelope with its exit code.
  Json missing = c.Call(2, "schema_get", {{"platform", "nowhere"}, {"type", "video"}});
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(CliPart(Envelope(missing)), CliAnswer(RunVmer({"schema", "get", "nowhere", "video"})));
  EXPECT_EQ(Envelope(missing)["error"]["nextTool"],
            Json({{"name", "schema_list"}, {"arguments", Json::object()}}));
  EXPECT_EQ(Envelope(missing)["exitCode"], 2);

  // Arguments outside the schema: the usage error naming the argument.
  Json wrong = c.Call(3, "accounts_list", {{"page", "two"}});
  EXPECT_EQ(wrong["isError"], true);
  Json err = Envelope(wrong);
  EXPECT_EQ(err["exitCode"], 2);
  EXPECT_EQ(err["error"]["type"], "validation_error");
  EXPECT_EQ(err["error"]["message"], "invalid argument \"two\" for \"page\": expected integer");
  EXPECT_EQ(err["error"]["nextCommand"], "vmer accounts list --help");
  EXPECT_EQ(err["error"]["details"],
            Json({{"commandPath", "vmer accounts list"},
                  {"rawError", "invalid argument \"two\" for \"page\": expected integer"}}));
  EXPECT_EQ(server.Finish(), 0);
}

TEST(McpServer, BadInputIsAnsweredAndTheServerGoesOn) {
  BinaryServer server;
  Client& c = *server.client;
  // Before initialize: ping works, anything else is refused.
  EXPECT_EQ(c.Request(1, "ping")["result"], Json::object());
  EXPECT_EQ(c.Request(2, "tools/list")["error"]["code"], -32600);
  c.Initialize();
  struct Case {
    std::string line;
    Json id;
    int code;  // 0: no answer at all
  } cases[] = {
      {"not json", nullptr, -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":", nullptr, -32700},
      {"\xff\xfe", nullptr, -32700},
      {"[{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}]", nullptr, -32600},
      {"{\"id\":10,\"method\":\"ping\"}", 10, -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":{},\"method\":\"ping\"}", nullptr, -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"sampling/createMessage\"}", 11, -32601},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"s\",\"method\":\"no/such\"}", "s", -32601},
      {"{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"tools/call\",\"params\":[1]}", 12, -32602},
      {"{\"jsonrpc\":\"2.0\",\"id\":13,\"method\":\"tools/call\",\"params\":{}}", 13, -32602},
      {"{\"jsonrpc\":\"2.0\",\"id\":14,\"method\":\"tools/call\",\"params\":{\"name\":\"config_get\"}}",
       14, -32602},
      {"{\"jsonrpc\":\"2.0\",\"id\":15,\"method\":\"tools/call\",\"params\":{\"name\":\"schema_list\",\"arguments\":[]}}",
       15, -32602},
      {"{\"jsonrpc\":\"2.0\",\"id\":16,\"method\":\"initialize\",\"params\":{}}", 16, -32602},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"no/such\"}", nullptr, 0},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"schema_list\"}}",
       nullptr, 0},
      {"{\"jsonrpc\":\"2.0\",\"id\":17,\"result\":{}}", nullptr, 0},
      {"", nullptr, 0},
  };
  int pingId = 100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    c.SendLine(k.line);
    if (k.code != 0) {
      auto answer = c.Next();
      ASSERT_TRUE(answer);
      // An id that could not be read is left out, as clients expect.
      EXPECT_EQ(answer->contains("id"), !k.id.is_null());
      EXPECT_EQ((*answer)["id"], k.id);
      EXPECT_EQ((*answer)["error"]["code"], k.code);
      EXPECT_TRUE((*answer)["error"]["message"].is_string());
    }
    // The server still answers, and nothing came for a line that gets none.
    EXPECT_EQ(c.Request(pingId++, "ping")["result"], Json::object());
  }
  EXPECT_EQ(server.Finish(), 0);
}

TEST(McpServer, ALineOver64MiBIsRefusedAndReadingGoesOn) {
  BinaryServer server;
  Client& c = *server.client;
  c.Initialize();
  std::thread writer([&] { c.SendLine("{\"x\":\"" + std::string((64u << 20) + 16, 'a') + "\"}"); });
  auto answer = c.Next(60s);
  writer.join();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->contains("id"));
  EXPECT_EQ((*answer)["error"]["code"], -32600);
  EXPECT_EQ(c.Request(1, "ping")["result"], Json::object());
  EXPECT_EQ(server.Finish(), 0);
}

// A message longer than an inline payload may be is answered, with its id
// exact, before any of it is read into a tree; no payload file is left.
TEST(McpServer, AnOversizedInlinePayloadIsRefusedBeforeItIsRead) {
  BinaryServer server;
  Client& c = *server.client;
  c.Initialize();
  const std::string id = "18446744073709551615";
  std::thread writer([&] {
    c.SendLine(
        R"({"jsonrpc":"2.0","id":)" + id +
        R"(,"method":"tools/call","params":{"name":"validate","arguments":{"payload":{"x":")" +
        std::string((34u << 20), 'a') + R"("}}}})");
  });
  auto answer = c.Next(60s);
  writer.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], Json(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ((*answer)["error"]["code"], -32602);
  EXPECT_NE((*answer)["error"]["message"].get<std::string>().find("inline payload"),
            std::string::npos);
  EXPECT_EQ(c.Request(1, "ping")["result"], Json::object());
  EXPECT_EQ(server.Finish(), 0);
}

TEST(McpServer, AccountsListAgainstTheService) {
  testing::ServiceEnv env;
  env.service.On("GET", "/v2/platform/accounts",
                 Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":1,"name":"甲"}]})"));
  Json cli = CliAnswer(RunVmer({"accounts", "list", "抖音", "--page", "2"}));
  InProcessServer server({"query"});
  Client& c = *server.client;
  c.Initialize();
  Json result = c.Call(1, "accounts_list", {{"platform", "抖音"}, {"page", 2}});
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(Envelope(result), cli);
  EXPECT_EQ(env.service.LastRequest().Param("page"), "2");
  // The key never shows in an answer.
  EXPECT_EQ(result.dump().find("test-api-key"), std::string::npos);
}

// Two servers in one process, each started with its own service address,
// answer from their own service with calls interleaved: nothing of one
// call's settings leaks into another.
TEST(McpServer, ServersWithTheirOwnServicesShareNothing) {
  testing::TempHome home;
  testing::FakeService first, second;
  first.On("GET", "/v2/platform/accounts", Reply::Json(R"({"data":[{"name":"一"}]})"));
  second.On("GET", "/v2/platform/accounts", Reply::Json(R"({"data":[{"name":"二"}]})"));
  std::optional<InProcessServer> a, b;
  {
    testing::ScopedBaseURL url(first.BaseURL());
    a.emplace(std::vector<std::string>{"query"});
  }
  {
    testing::ScopedBaseURL url(second.BaseURL());
    b.emplace(std::vector<std::string>{"query"});
  }
  a->client->Initialize();
  b->client->Initialize();
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    Json fromA = a->client->Call(i, "accounts_list", {{"platform", "抖音"}});
    Json fromB = b->client->Call(i, "accounts_list", {{"platform", "抖音"}});
    EXPECT_EQ(Envelope(fromA)["data"][0]["name"], "一");
    EXPECT_EQ(Envelope(fromB)["data"][0]["name"], "二");
  }
  EXPECT_EQ(first.RequestCount(), 2u);
  EXPECT_EQ(second.RequestCount(), 2u);
}

// A host that times out a publish and lets the model call it again with the
// same arguments publishes once: the second call replays the first answer.
TEST(McpServer, PublishCalledTwiceWithOneKeySendsOnce) {
  testing::PublishEnv env;
  env.service.service.On(
      "GET", "/v2/platform/accounts",
      Reply::Json(R"({"data":{"list":[{"platformAccountId":"acc-1","status":1}]}})"));
  env.service.service.On("POST", "/taskSets/v2",
                         Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-1"}})"));
  InProcessServer server({"publish"});
  Client& c = *server.client;
  c.Initialize();
  const Json args = {{"type", "video"},
                     {"platform", "抖音"},
                     {"payload", Parse(kVideo)},
                     {"idempotency_key", "mcp-post-1"}};
  Json first = c.Call(1, "publish", args);
  ASSERT_EQ(first["isError"], false) << first.dump();
  EXPECT_EQ(Envelope(first)["data"]["taskSetId"], "ts-1");
  Json second = c.Call(2, "publish", args);
  ASSERT_EQ(second["isError"], false) << second.dump();
  EXPECT_EQ(Envelope(second)["data"], Json({{"taskSetId", "ts-1"}, {"replayed", true}}));
  // Without the key, the same content is refused, not sent.
  Json bare = args;
  bare.erase("idempotency_key");
  Json third = c.Call(3, "publish", bare);
  EXPECT_EQ(third["isError"], true);
  EXPECT_EQ(Envelope(third)["error"]["category"], "duplicate_publish");
  std::size_t posts = 0;
  for (const auto& r : env.service.service.Requests()) posts += r.method == "POST";
  EXPECT_EQ(posts, 1u);
  // What was sent, as the history tool lists it.
  Json history = c.Call(4, "history", Json::object());
  ASSERT_EQ(history["isError"], false) << history.dump();
  ASSERT_EQ(Envelope(history)["data"].size(), 1u);
  EXPECT_EQ(Envelope(history)["data"][0]["taskSetId"], "ts-1");
  Json tools = c.Request(5, "tools/list");
  for (const auto& t : tools["result"]["tools"]) {
    if (t["name"] != "publish") continue;
    const std::string d = t["description"];
    EXPECT_NE(d.find("same idempotency_key is safe"), std::string::npos) << d;
    EXPECT_NE(d.find("refuses a publish of the same content"), std::string::npos) << d;
  }
}

TEST(McpServer, UploadReportsProgressAndCancellationStopsTheTransfer) {
  testing::ServiceEnv env;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::TempDir files;
  AcceptUploads(env);
  const std::string file = files / "big.bin";
  testing::WriteFile(file, std::string(3 << 20, 'x'));

  InProcessServer server({"media"});
  Client& c = *server.client;
  c.Initialize();
  c.Send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "tools/call"},
          {"params",
           {{"name", "upload"},
            {"arguments", {{"source", file}, {"auto_meta", false}}},
            {"_meta", {{"progressToken", "up-1"}}}}}});
  Json answer = c.AnswerTo(1);
  ASSERT_EQ(answer["result"]["isError"], false) << answer.dump();
  EXPECT_EQ(Envelope(answer["result"])["data"]["key"], "uploads/obj-1");
  ASSERT_FALSE(c.notifications.empty());
  double last = 0;
  for (const auto& n : c.notifications) {
    EXPECT_EQ(n["method"], "notifications/progress");
    EXPECT_EQ(n["params"]["progressToken"], "up-1");
    EXPECT_GT(n["params"]["progress"].get<double>(), last);
    last = n["params"]["progress"];
  }
  EXPECT_EQ(last, 3 << 20);
  EXPECT_EQ(c.notifications.back()["params"]["total"], 3 << 20);

  // A remote source held back by its server: the call is cancelled while it
  // downloads; pings are answered meanwhile, no answer comes for it, and its
  // temporary file is gone.
  const std::string held = HeldBackSource(env);
  c.notifications.clear();
  auto started = std::chrono::steady_clock::now();
  c.Start(2, "upload", {{"source", held}});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.Request(3, "ping")["result"], Json::object());
  c.Send({{"jsonrpc", "2.0"},
          {"method", "notifications/cancelled"},
          {"params", {{"requestId", 2}, {"reason", "test"}}}});
  // The next call is answered once the cancelled one has stopped; nothing
  // arrives for the cancelled one.
  Json after = c.Call(4, "upload", {{"source", file}, {"dry_run", true}});
  EXPECT_EQ(Envelope(after)["action"], "upload.dry-run");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(c.notifications.empty());
  EXPECT_EQ(LeftBehind(tmp.path()), std::vector<std::string>{});
}

// While a call that changes something runs (an upload held back by its
// source), calls of read-only tools are answered, at most four at a time,
// and a second call that changes something waits for the first.
TEST(McpServer, ReadOnlyCallsRunBesideAnUpload) {
  testing::ServiceEnv env;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::TempDir files;
  const std::string file = files / "small.bin";
  testing::WriteFile(file, "x");
  const std::string held = HeldBackSource(env);
  // The account listing answers once four of its requests are in at the
  // same time, or after 10 s: calls one after the other would take that
  // long for each.
  std::mutex mu;
  std::condition_variable together;
  int inFlight = 0, most = 0;
  env.service.On("GET", "/v2/platform/accounts", [&](const testing::RecordedRequest&) {
    std::unique_lock<std::mutex> lock(mu);
    most = std::max(most, ++inFlight);
    together.notify_all();
    together.wait_for(lock, 10s, [&] { return most >= 4; });
    --inFlight;
    return Reply::Json(R"({"data":[{"platformAccountId":"acc-1","status":1,"name":"甲"}]})");
  });

  InProcessServer server;
  Client& c = *server.client;
  c.Initialize();
  c.Start(1, "upload", {{"source", held}});
  std::this_thread::sleep_for(200ms);
  c.Start(2, "upload", {{"source", file}, {"dry_run", true}});
  auto started = std::chrono::steady_clock::now();
  for (int id = 3; id <= 7; ++id) c.Start(id, "accounts_list", {{"platform", "抖音"}});
  std::set<int> answered;
  while (answered.size() < 5) {
    auto msg = c.Next();
    ASSERT_TRUE(msg) << "answers so far: " << answered.size();
    ASSERT_TRUE(msg->contains("id")) << msg->dump();
    int id = (*msg)["id"];
    ASSERT_GE(id, 3) << "answered before the upload ended: " << msg->dump();
    EXPECT_EQ((*msg)["result"]["isError"], false) << msg->dump();
    answered.insert(id);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(most, 4);
  }
  EXPECT_EQ(Envelope(c.Call(8, "schema_list", Json::object()))["action"], "schema.list");

  // The upload still runs and the call behind it still waits; once the
  // upload is cancelled, that call is answered and nothing comes for the
  // upload.
  EXPECT_FALSE(c.Next(300ms));
  c.Send({{"jsonrpc", "2.0"},
          {"method", "notifications/cancelled"},
          {"params", {{"requestId", 1}, {"reason", "test"}}}});
  Json dry = c.AnswerTo(2);
  EXPECT_EQ(Envelope(dry["result"])["action"], "upload.dry-run");
  EXPECT_EQ(c.Request(9, "ping")["result"], Json::object());
  EXPECT_TRUE(c.notifications.empty());
}

// Calls that wait to run are bounded: past 256 waiting, a call is refused
// at once; the waiting ones are all answered once the running one ends.
TEST(McpServer, CallsWaitingToRunAreBounded) {
  testing::ServiceEnv env;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::TempDir files;
  const std::string file = files / "small.bin";
  testing::WriteFile(file, "x");
  const std::string held = HeldBackSource(env);
  InProcessServer server;
  Client& c = *server.client;
  c.Initialize();
  c.Start(1, "upload", {{"source", held}});
  std::this_thread::sleep_for(200ms);
  for (int id = 2; id <= 257; ++id) c.Start(id, "upload", {{"source", file}, {"dry_run", true}});
  for (const auto& [id, tool] :
       {std::pair<int, const char*>{258, "upload"}, {259, "schema_list"}}) {
    SCOPED_TRACE(tool);
    Json refused = c.Request(
        id, "tools/call", {{"name", tool}, {"arguments", {{"source", file}, {"dry_run", true}}}});
    EXPECT_EQ(refused["error"]["code"], -32600) << refused.dump();
    EXPECT_NE(refused["error"]["message"].get<std::string>().find("256 calls are already waiting"),
              std::string::npos);
  }
  c.Send({{"jsonrpc", "2.0"},
          {"method", "notifications/cancelled"},
          {"params", {{"requestId", 1}, {"reason", "test"}}}});
  std::set<int> answered;
  while (answered.size() < 256) {
    auto msg = c.Next();
    ASSERT_TRUE(msg) << "answers so far: " << answered.size();
    int id = (*msg)["id"];
    ASSERT_GE(id, 2) << msg->dump();
    EXPECT_EQ(Envelope((*msg)["result"])["action"], "upload.dry-run");
    answered.insert(id);
  }
  // Room again.
  EXPECT_EQ(Envelope(c.Call(260, "schema_list", Json::object()))["action"], "schema.list");
}

TEST(McpServer, DistributeReportsEachItemAndCancellationStopsBeforeTheNextItem) {
  testing::PublishEnv env;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  env.service.service.On(
      "GET", "/v2/platform/accounts",
      Reply::Json(R"({"data":{"list":[{"platformAccountId":"acc-1","status":1}]}})"));
  int posted = 0;
  std::mutex mu;
  env.service.service.On("POST", "/taskSets/v2", [&](const testing::RecordedRequest&) {
    std::lock_guard<std::mutex> lock(mu);
    return Reply::Json(R"({"data":{"taskSetId":"ts-)" + std::to_string(++posted) + "\"}}");
  });
  // Three items, one inline and two by a path relative to the working
  // directory (the plan itself has no folder).
  env.Payload(kVideo, "a.json");
  std::string second = kVideo;
  second.replace(second.find("标题"), 6, "第二");
  env.Payload(second, "b.json");
  std::string third = kVideo;
  third.replace(third.find("标题"), 6, "第三");
  testing::ScopedCwd cwd(env.ProjectDir());
  Json plan = {{"items",
                {{{"type", "video"}, {"platform", "抖音"}, {"payload", "a.json"}},
                 {{"type", "video"}, {"platform", "抖音"}, {"payload", "b.json"}},
                 {{"type", "video"}, {"platform", "抖音"}, {"payload", Parse(third)}}}}};

  InProcessServer server({"publish"});
  Client& c = *server.client;
  c.Initialize();
  c.Send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "tools/call"},
          {"params",
           {{"name", "distribute"},
            {"arguments", {{"plan", plan}}},
            {"_meta", {{"progressToken", "d-1"}}}}}});
  Json answer = c.AnswerTo(1);
  ASSERT_EQ(answer["result"]["isError"], false) << answer.dump();
  Json envelope = Envelope(answer["result"]);
  EXPECT_EQ(envelope["action"], "distribute");
  EXPECT_EQ(envelope["data"]["summary"]["sent"], 3);
  EXPECT_EQ(envelope["data"]["items"][2]["label"], "第三");
  ASSERT_EQ(c.notifications.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Json& n = c.notifications[i];
    EXPECT_EQ(n["method"], "notifications/progress");
    EXPECT_EQ(n["params"]["progressToken"], "d-1");
    EXPECT_EQ(n["params"]["progress"], i + 1);
    EXPECT_EQ(n["params"]["total"], 3);
    EXPECT_EQ(n["params"]["message"], "item " + std::to_string(i + 1) + "/3 抖音: sent");
  }

  // The first item's answer is held back; the call is cancelled meanwhile:
  // that item ends as its publish does, no other item is sent, and since a
  // publish request had left, the call is answered with what it did.
  for (auto& item : plan["items"]) {
    if (item["payload"].is_string()) continue;
    item["payload"]["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"] = "另一次";
  }
  plan["items"] = Json::array({plan["items"][2], plan["items"][2], plan["items"][2]});
  plan["items"][1]["payload"]["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"] =
      "二";
  plan["items"][2]["payload"]["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"] =
      "三";
  env.service.service.On("POST", "/taskSets/v2", [&](const testing::RecordedRequest&) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++posted;
    }
    Reply r = Reply::Json(R"({"data":{"taskSetId":"ts-slow"}})");
    r.delay = 800ms;
    return r;
  });
  c.notifications.clear();
  c.Send({{"jsonrpc", "2.0"},
          {"id", 2},
          {"method", "tools/call"},
          {"params", {{"name", "distribute"}, {"arguments", {{"plan", plan}}}}}});
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (posted == 4) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  c.Send({{"jsonrpc", "2.0"},
          {"method", "notifications/cancelled"},
          {"params", {{"requestId", 2}, {"reason", "test"}}}});
  Json stoppedAnswer = c.AnswerTo(2)["result"];
  EXPECT_EQ(stoppedAnswer["isError"], true);
  const Json stopped = Envelope(stoppedAnswer)["error"]["details"];
  ASSERT_EQ(stopped["items"].size(), 3u) << stopped.dump();
  EXPECT_EQ(stopped["items"][0]["outcome"], "sent");
  EXPECT_EQ(stopped["items"][0]["taskSetId"], "ts-slow");
  EXPECT_EQ(stopped["summary"]["sent"], 1) << stopped.dump();
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stopped["items"][i]["error"]["category"], "cancelled");
  }
  Json after = c.Call(3, "distribute", {{"plan", plan}, {"dry_run", true}});
  EXPECT_EQ(Envelope(after)["action"], "distribute.dry-run");
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(posted, 4);  // three, then only the one in flight
  }
  EXPECT_TRUE(c.notifications.empty());
  EXPECT_EQ(LeftBehind(tmp.path()), std::vector<std::string>{});
}

TEST(McpServer, LongCallsRunAsTasks) {
  testing::ServiceEnv env;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::TempDir files;
  AcceptUploads(env);
  const std::string file = files / "big.bin";
  testing::WriteFile(file, std::string(1 << 20, 'x'));

  InProcessServer server({"media", "publish"});
  Client& c = *server.client;
  Json init = c.Request(0, "initialize",
                        {{"protocolVersion", "2025-11-25"},
                         {"capabilities", Json::object()},
                         {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  EXPECT_EQ(init["result"]["capabilities"]["tasks"]["requests"]["tools"]["call"], Json::object());
  EXPECT_TRUE(init["result"]["capabilities"]["tasks"].contains("cancel"));
  EXPECT_TRUE(init["result"]["capabilities"]["tasks"].contains("list"));
  int longCalls = 0;
  const Json tools = c.Request(1, "tools/list")["result"]["tools"];
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool["name"].get<std::string>());
    const std::string name = tool["name"];
    const bool longCall = name == "upload" || name == "material_add" || name == "publish" ||
                          name == "distribute" || name == "status";
    EXPECT_EQ(tool.contains("execution"), longCall);
    if (longCall) {
      EXPECT_EQ(tool["execution"]["taskSupport"], "optional");
      ++longCalls;
    }
  }

  EXPECT_EQ(longCalls, 5);

  // Created at once; tasks/result waits for the end and gives the tool's
  // result, while progress keeps coming.
  Json created = c.Request(2, "tools/call",
                           {{"name", "upload"},
                            {"arguments", {{"source", file}, {"auto_meta", false}}},
                            {"task", {{"ttl", 60000}}},
                            {"_meta", {{"progressToken", "t-1"}}}});
  ASSERT_TRUE(created.contains("result")) << created.dump();
  // Nothing of the task comes before the answer that creates it.
  EXPECT_TRUE(c.notifications.empty());
  const Json task = created["result"]["task"];
  ASSERT_TRUE(task["taskId"].is_string());
  EXPECT_EQ(task["status"], "working");
  EXPECT_EQ(task["ttl"], 60000);
  EXPECT_TRUE(task["createdAt"].is_string());
  EXPECT_TRUE(task["lastUpdatedAt"].is_string());
  Json result = c.Request(3, "tasks/result", {{"taskId", task["taskId"]}});
  ASSERT_TRUE(result.contains("result")) << result.dump();
  EXPECT_EQ(result["result"]["isError"], false);
  EXPECT_EQ(Envelope(result["result"])["data"]["key"], "uploads/obj-1");
  EXPECT_EQ(result["result"]["_meta"]["io.modelcontextprotocol/related-task"]["taskId"],
            task["taskId"]);
  ASSERT_FALSE(c.notifications.empty());
  EXPECT_EQ(c.notifications.back()["params"]["progressToken"], "t-1");
  EXPECT_EQ(c.notifications.back()["params"]["progress"], 1 << 20);
  Json got = c.Request(4, "tasks/get", {{"taskId", task["taskId"]}})["result"];
  EXPECT_EQ(got["status"], "completed");
  EXPECT_EQ(got["createdAt"], task["createdAt"]);
  Json listed = c.Request(5, "tasks/list")["result"]["tasks"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["taskId"], task["taskId"]);
  // The result is kept: asked again, it is the same.
  EXPECT_EQ(c.Request(6, "tasks/result", {{"taskId", task["taskId"]}})["result"], result["result"]);

  // A failing call makes a failed task; the session goes on. A ttl past
  // what the server keeps is the most it keeps, however large.
  Json bad = c.Request(7, "tools/call",
                       {{"name", "upload"},
                        {"arguments", {{"source", files / "missing.mp4"}}},
                        {"task", {{"ttl", 1e19}}}});
  EXPECT_EQ(bad["result"]["task"]["ttl"], 3600000) << bad.dump();
  Json badResult = c.Request(8, "tasks/result", {{"taskId", bad["result"]["task"]["taskId"]}});
  EXPECT_EQ(badResult["result"]["isError"], true);
  EXPECT_EQ(
      c.Request(9, "tasks/get", {{"taskId", bad["result"]["task"]["taskId"]}})["result"]["status"],
      "failed");

  struct Case {
    const char* what;
    std::string method;
    Json params;
    int code;
  };
  const std::vector<Case> cases = {
      {"unknown task to get", "tasks/get", {{"taskId", "task-999"}}, -32602},
      {"unknown task to result", "tasks/result", {{"taskId", "task-999"}}, -32602},
      {"unknown task to cancel", "tasks/cancel", {{"taskId", "task-999"}}, -32602},
      {"taskId not a string", "tasks/get", {{"taskId", 1}}, -32602},
      {"ended task cancelled", "tasks/cancel", {{"taskId", task["taskId"]}}, -32602},
      {"list cursor", "tasks/list", {{"cursor", "x"}}, -32602},
      {"unknown tasks method", "tasks/nope", Json::object(), -32601},
      {"task on a tool without tasks",
       "tools/call",
       {{"name", "validate"}, {"arguments", Json::object()}, {"task", Json::object()}},
       -32601},
      {"task not an object",
       "tools/call",
       {{"name", "upload"}, {"arguments", {{"source", file}}}, {"task", 5}},
       -32602},
  };
  int id = 100;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Json answer = c.Request(++id, k.method, k.params);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], k.code);
  }

  // A running task is cancelled: its waiting tasks/result gets an error,
  // no result is ever sent, and the worker takes the next call.
  const std::string held = HeldBackSource(env);
  auto started = std::chrono::steady_clock::now();
  Json slow =
      c.Request(20, "tools/call",
                {{"name", "upload"}, {"arguments", {{"source", held}}}, {"task", Json::object()}});
  const Json slowId = slow["result"]["task"]["taskId"];
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.Request(21, "tasks/get", {{"taskId", slowId}})["result"]["status"], "working");
  c.Send({{"jsonrpc", "2.0"},
          {"id", 22},
          {"method", "tasks/result"},
          {"params", {{"taskId", slowId}}}});
  c.Send({{"jsonrpc", "2.0"},
          {"id", 23},
          {"method", "tasks/cancel"},
          {"params", {{"taskId", slowId}}}});
  std::map<int, Json> answers;
  while (answers.size() < 2) {
    auto msg = c.Next();
    ASSERT_TRUE(msg.has_value());
    if (msg->contains("id")) answers[(*msg)["id"].get<int>()] = *msg;
  }
  EXPECT_EQ(answers[22]["error"]["code"], -32602);
  EXPECT_EQ(answers[23]["result"]["status"], "cancelled");
  Json after = c.Call(24, "upload", {{"source", file}, {"dry_run", true}});
  EXPECT_EQ(Envelope(after)["action"], "upload.dry-run");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(c.Request(25, "tasks/get", {{"taskId", slowId}})["result"]["status"], "cancelled");
  EXPECT_EQ(LeftBehind(tmp.path()), std::vector<std::string>{});
}

// A publish request that has left cannot be taken back: a cancel 1.9 s into
// a 2 s request does not end the task cancelled; the task ends with the
// service's real answer, and the journal says sent. A plain call cancelled
// the same way is answered with its result.
TEST(McpServer, APublishInFlightEndsWithItsRealResult) {
  testing::PublishEnv env;
  env.service.service.On(
      "GET", "/v2/platform/accounts",
      Reply::Json(R"({"data":{"list":[{"platformAccountId":"acc-1","status":1}]}})"));
  std::mutex mu;
  std::condition_variable arrived;
  int posted = 0;
  env.service.service.On("POST", "/taskSets/v2", [&](const testing::RecordedRequest&) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++posted;
    }
    arrived.notify_all();
    Reply r = Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-late"}})");
    r.delay = 2s;
    return r;
  });
  InProcessServer server({"publish"});
  Client& c = *server.client;
  c.Initialize();
  auto waitForPost = [&](int n) {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(arrived.wait_for(lock, 20s, [&] { return posted >= n; }));
    return std::chrono::steady_clock::now();
  };

  Json payload = Parse(kVideo);
  Json created =
      c.Request(1, "tools/call",
                {{"name", "publish"},
                 {"arguments", {{"type", "video"}, {"platform", "抖音"}, {"payload", payload}}},
                 {"task", Json::object()}});
  const Json taskId = created["result"]["task"]["taskId"];
  ASSERT_TRUE(taskId.is_string()) << created.dump();
  std::this_thread::sleep_until(waitForPost(1) + 1900ms);
  Json cancel = c.Request(2, "tasks/cancel", {{"taskId", taskId}});
  ASSERT_TRUE(cancel.contains("error")) << cancel.dump();
  EXPECT_EQ(cancel["error"]["code"], -32602);
  EXPECT_NE(cancel["error"]["message"].get<std::string>().find("can no longer be cancelled"),
            std::string::npos);
  Json result = c.Request(3, "tasks/result", {{"taskId", taskId}});
  ASSERT_EQ(result["result"]["isError"], false) << result.dump();
  EXPECT_EQ(Envelope(result["result"])["data"]["taskSetId"], "ts-late");
  EXPECT_EQ(c.Request(4, "tasks/get", {{"taskId", taskId}})["result"]["status"], "completed");

  // The same for a plain call and notifications/cancelled.
  payload["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"] = "另一条";
  c.Start(5, "publish", {{"type", "video"}, {"platform", "抖音"}, {"payload", payload}});
  std::this_thread::sleep_until(waitForPost(2) + 1900ms);
  c.Send(
      {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 5}}}});
  Json plain = c.AnswerTo(5)["result"];
  ASSERT_EQ(plain["isError"], false) << plain.dump();
  EXPECT_EQ(Envelope(plain)["data"]["taskSetId"], "ts-late");

  Json history = Envelope(c.Call(6, "history", Json::object()));
  ASSERT_EQ(history["data"].size(), 2u) << history.dump();
  for (const auto& entry : history["data"]) {
    EXPECT_EQ(entry["outcome"], "sent") << entry.dump();
    EXPECT_EQ(entry["taskSetId"], "ts-late");
  }
}

// The task rules of 2025-11-25: random task ids, the task named in every
// notification about it, a failed task saying why, a task parameter read
// only when that revision was agreed, the template list's cursor refused.
TEST(McpServer, TasksFollowTheirRevision) {
  testing::ServiceEnv env;
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::TempDir files;
  AcceptUploads(env);
  const std::string file = files / "big.bin";
  testing::WriteFile(file, std::string(1 << 20, 'x'));
  {
    InProcessServer server({"media"});
    Client& c = *server.client;
    c.Initialize();
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
      Json created = c.Request(i + 1, "tools/call",
                               {{"name", "upload"},
                                {"arguments", {{"source", file}, {"auto_meta", false}}},
                                {"task", Json::object()},
                                {"_meta", {{"progressToken", "p" + std::to_string(i)}}}});
      const std::string id = created["result"]["task"]["taskId"];
      ids.push_back(id);
      EXPECT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      EXPECT_EQ(c.Request(10 + i, "tasks/result", {{"taskId", id}})["result"]["isError"], false);
    }
    EXPECT_NE(ids[0], ids[1]);
    ASSERT_FALSE(c.notifications.empty());
    for (const auto& n : c.notifications) {
      SCOPED_TRACE(n.dump());
      const std::size_t which = n["params"]["progressToken"] == "p0" ? 0 : 1;
      EXPECT_EQ(n["params"]["_meta"]["io.modelcontextprotocol/related-task"]["taskId"], ids[which]);
    }
    Json bad = c.Request(20, "tools/call",
                         {{"name", "upload"},
                          {"arguments", {{"source", files / "missing.mp4"}}},
                          {"task", Json::object()}});
    const Json badId = bad["result"]["task"]["taskId"];
    EXPECT_EQ(c.Request(21, "tasks/result", {{"taskId", badId}})["result"]["isError"], true);
    Json failed = c.Request(22, "tasks/get", {{"taskId", badId}})["result"];
    EXPECT_EQ(failed["status"], "failed");
    ASSERT_TRUE(failed["statusMessage"].is_string()) << failed.dump();
    EXPECT_NE(failed["statusMessage"].get<std::string>().find("missing.mp4"), std::string::npos)
        << failed.dump();
    Json templates = c.Request(23, "resources/templates/list", {{"cursor", "x"}});
    EXPECT_EQ(templates["error"]["code"], -32602) << templates.dump();
  }
  // An older revision: the task parameter is not read, the call runs as a
  // plain one and is answered with its result.
  InProcessServer server({"media"});
  Client& c = *server.client;
  Json init = c.Request(0, "initialize",
                        {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}});
  EXPECT_FALSE(init["result"]["capabilities"].contains("tasks"));
  Json plain = c.Request(1, "tools/call",
                         {{"name", "upload"},
                          {"arguments", {{"source", file}, {"dry_run", true}}},
                          {"task", Json::object()}});
  EXPECT_FALSE(plain["result"].contains("task")) << plain.dump();
  EXPECT_EQ(Envelope(plain["result"])["action"], "upload.dry-run");
}

}  // namespace
}  // namespace vmer

namespace vmer {
namespace {

// The tool writes the template where the host says, except over the
// program's own files: the configuration keeps its key.
TEST(McpServer, PublishInitNeverWritesOverTheProgramsOwnFiles) {
  testing::PublishEnv env;
  InProcessServer server;
  Client& c = *server.client;
  c.Initialize();
  const std::string config = env.service.home.ConfigPath();
  const std::string before = testing::ReadFile(config);
  const std::string beside = std::filesystem::path(config).parent_path() / "notes.json";
  int id = 1;
  for (const std::string& output : {config, beside}) {
    SCOPED_TRACE(output);
    Json answer =
        c.Call(id++, "publish_init", {{"platform", "抖音"}, {"type", "video"}, {"output", output}});
    EXPECT_EQ(answer["isError"], true);
    EXPECT_EQ(Envelope(answer)["error"]["message"],
              "refusing to write over the program's own configuration or state");
  }
  EXPECT_EQ(testing::ReadFile(config), before);
  EXPECT_FALSE(std::filesystem::exists(beside));
}

// A message of many small values is refused from its text, before a tree
// that would take about thirty times its size is built: with the address
// space held to a fraction of that tree, the server refuses the line with
// the error an oversized message gets and answers the next one.
TEST(McpServer, AMessageWhoseTreeWouldBeTooLargeIsRefusedUnderAMemoryLimit) {
  if (testing::UnderSanitizer()) GTEST_SKIP() << "sanitizers reserve more address space";
  testing::TempDir dir;
  std::string objects = "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"ping\",\"params\":{\"x\":[{}";
  while (objects.size() < (30u << 20)) objects += ",{}";
  objects += "]}}";
  testing::WriteFile(
      dir / "in",
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n" +
          objects + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n");
  const std::string in = dir / "in", out = dir / "out";
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::size_t{512} << 20;
    int inFd = ::open(in.c_str(), O_RDONLY);
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = ::open("/dev/null", O_WRONLY);
    if (inFd < 0 || outFd < 0 || errFd < 0 || ::dup2(inFd, 0) < 0 || ::dup2(outFd, 1) < 0 ||
        ::dup2(errFd, 2) < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
      ::_exit(90);
    }
    ::execl(VMER_BINARY, VMER_BINARY, "mcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<Json> lines;
  std::istringstream text(testing::ReadFile(out));
  for (std::string line; std::getline(text, line);) lines.push_back(Parse(line));
  ASSERT_EQ(lines.size(), 3u) << testing::ReadFile(out).substr(0, 2000);
  EXPECT_EQ(lines[0]["id"], 0);
  EXPECT_FALSE(lines[1].contains("id"));
  EXPECT_EQ(lines[1]["error"]["code"], -32600);
  EXPECT_EQ(lines[1]["error"]["message"],
            "Invalid Request: message too large: its tree would take more than " +
                std::to_string(core::InputTreeBudget(objects.size())) + " bytes of memory");
  EXPECT_EQ(lines[2], Json({{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}}));
}

}  // namespace
}  // namespace vmer

namespace vmer {
namespace {

Json Completion(Client& c, int id, const std::string& value, const Json& context) {
  Json params = {{"ref", {{"type", "ref/prompt"}, {"name", "publish_video"}}},
                 {"argument", {{"name", "account"}, {"value", value}}}};
  if (!context.is_null()) params["context"] = context;
  Json answer = c.Request(id, "completion/complete", params);
  EXPECT_TRUE(answer.contains("result")) << answer.dump();
  return answer["result"]["completion"];
}

// The account argument of a prompt completes from the service's accounts:
// one listing of the platform the request names, the key never shown; a
// failing service and a missing key give no values and no error.
TEST(McpServer, AccountCompletionListsTheServicesAccounts) {
  testing::ServiceEnv env;
  env.service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"data":{"list":[
      {"platformAccountId":"acc-2","name":"备用号","status":0},
      {"platformAccountId":"acc-1","name":"品牌号","status":1},
      {"platformAccountId":"shop-1","name":"品牌小店","status":1}]}})"));
  InProcessServer server({"query"});
  Client& c = *server.client;
  c.Initialize();
  Json got = Completion(c, 1, "", {{"arguments", {{"platform", "douyin"}}}});
  // Online accounts first, as accounts_list lists them.
  EXPECT_EQ(got["values"], Json({"acc-1", "shop-1", "acc-2"}));
  ASSERT_EQ(env.service.RequestCount(), 1u);
  const auto& asked = env.service.LastRequest();
  EXPECT_EQ(asked.path, "/v2/platform/accounts");
  EXPECT_EQ(asked.Param("platform"), "抖音");
  EXPECT_EQ(asked.Param("page"), "1");
  EXPECT_EQ(asked.Param("size"), "100");
  Json byName = Completion(c, 2, "品牌", nullptr);
  EXPECT_EQ(byName["values"], Json({"acc-1", "shop-1"}));
  EXPECT_FALSE(env.service.LastRequest().HasParam("platform"));
  EXPECT_EQ(byName.dump().find("test-api-key"), std::string::npos);

  env.service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"message":"down"})", 503));
  EXPECT_EQ(Completion(c, 3, "acc", nullptr),
            Json({{"values", Json::array()}, {"total", 0}, {"hasMore", false}}));
  EXPECT_EQ(env.service.RequestCount(), 3u);
}

TEST(McpServer, AccountCompletionWithoutAKeyAsksNothing) {
  testing::TempHome home("");
  testing::FakeService service;
  service.On("GET", "/v2/platform/accounts",
             Reply::Json(R"({"data":[{"platformAccountId":"acc-1"}]})"));
  std::optional<InProcessServer> server;
  {
    testing::ScopedBaseURL url(service.BaseURL());
    server.emplace(std::vector<std::string>{"query"});
  }
  server->client->Initialize();
  EXPECT_EQ(Completion(*server->client, 1, "", nullptr)["values"], Json::array());
  EXPECT_EQ(service.RequestCount(), 0u);
}

// The status tool reads several task sets given as one list, in order.
TEST(McpServer, StatusToolReadsEveryTaskSetOfItsList) {
  testing::ServiceEnv env;
  const std::vector<std::string> ids = {"ts-1", "ts-2", "ts-3"};
  for (const auto& id : ids) {
    env.service.On("GET", "/v2/taskSets/" + id + "/tasks",
                   Reply::Json(R"({"statusCode":0,"data":[{"platformAccountId":"a-)" + id +
                               R"(","status":"success"}]})"));
  }
  InProcessServer server({"publish"});
  Client& c = *server.client;
  c.Initialize();
  Json result = c.Call(1, "status", {{"task_set_ids", ids}});
  Json env1 = Envelope(result);
  ASSERT_EQ(env1["ok"], true) << env1.dump();
  std::vector<std::string> read;
  for (const auto& t : env1["data"]["taskSets"]) {
    read.push_back(t["taskSetId"]);
    EXPECT_EQ(t["accounts"][0]["platformAccountId"], "a-" + t["taskSetId"].get<std::string>());
  }
  EXPECT_EQ(read, ids);
  EXPECT_EQ(env1["data"]["summary"]["published"], 3);
  EXPECT_EQ(env.service.RequestCount(), 3u);
}

}  // namespace
}  // namespace vmer
