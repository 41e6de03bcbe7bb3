// Walks skills/mivora/QUICKSTART.md in order against the fake service, the way
// an agent follows it: every command line of its code blocks is run as
// written (only the <account_id> and <task_set_id> placeholders replaced by
// earlier outputs), and payload.json is the document's own example with the
// uploaded objects, the chosen account and the queried location put in.
#include "support/doc_commands.hpp"
#include "support/fake_service.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

// Each documented command goes through RunVmer, and the action named in its JSON answer decides
// what the walk keeps: an account id, a location, two uploads or a task set id. These feed later
// commands in two ways, by replacing placeholder arguments and by filling payload.json just before
// validate runs. The order of the document's commands therefore matters, since a step run too
// early finds its value missing. Afterwards the requests recorded by the fake service are checked
// for what was really sent. The environ variable lets the spawned ffmpeg inherit this process's
// environment.
extern char** environ;

namespace vmer::testing {
namespace {

using core::Json;

// Runs a program from an argument list; returns its exit status.
int RunProgram(const std::vector<std::string>& args) {
  // The pointers borrow the strings in args, which outlive the child's start, and the list must
  // end in a null pointer. No shell is involved, so characters such as = and : reach the program
  // unchanged.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns an error number instead of setting errno. The -1 here, like the one for
  // death by a signal below, can't be confused with an exit status of 0 to 255.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The fenced JSON block of the document that holds a whole publish payload.
Json QuickstartPayload() {
  std::string text = ReadFile(SourceDir() + "/skills/mivora/QUICKSTART.md");
  for (std::size_t at = text.find("```json\n"); at != std::string::npos;
       at = text.find("```json\n", at + 1)) {
    // Eight is the length of the opening fence with its newline: three backticks, four letters and
    // the line end.
    std::size_t start = at + 8;
    std::size_t end = text.find("```", start);
    std::string block = text.substr(start, end - start);
    if (block.find("\"publishArgs\"") != std::string::npos) return ParseFixture(block);
  }
  ADD_FAILURE() << "QUICKSTART.md has no payload block";
  return Json();
}

void ScriptService(FakeService& service) {
  // The offline account stands first, so data[0] can be dy-001 only if --status 1 really filtered
  // the list.
  service.On("GET", "/v2/platform/accounts", Reply::Json(R"({"data":{"list":[
               {"platformAccountId":"dy-offline","platformAccountName":"备用号","status":0},
               {"platformAccountId":"dy-001","platformAccountName":"门店号","status":1}],
               "totalSize":2,"page":1,"size":50}})"));
  service.On("GET", "/platform-accounts/dy-001/location",
             Reply::Json(R"({"data":{"list":[{"mivoraId":"loc-9","mivoraName":"街角咖啡",
               "raw":{"poi_id":"9","poi_name":"街角咖啡","address":"人民路 1 号"}}],"nextPage":"p2"}})"));
  service.ServeUploads("cloud-publish/quickstart/", {"clip.mp4", "cover.jpg"});
  service.On("POST", "/taskSets/v2",
             Reply::Json(R"({"statusCode":0,"data":{"taskSetId":"ts-42"}})"));
  service.On(
      "GET", "/v2/taskSets",
      Reply::Json(
          R"({"data":{"list":[{"taskSetId":"ts-42","platform":"抖音","status":"running"}]}})"));
  service.On("GET", "/v2/taskSets/ts-42/tasks",
             Reply::Json(R"({"data":[{"platformAccountId":"dy-001","status":"success"}]})"));
}

TEST(ShippedQuickstart, WalkedInOrderAgainstTheService) {
  ServiceEnv env;
  ScopedEnv project("MIVORA_PROJECT_DIR", SourceDir());
  ScopedEnv skill("MIVORA_SKILL_DIR", SourceDir() + "/skills/mivora");
  TempDir work;
  ScopedCwd cwd(work.path());
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=320x240:d=2",
                        "-pix_fmt", "yuv420p", work / "clip.mp4"}),
            0);
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x48",
                        "-frames:v", "1", work / "cover.jpg"}),
            0);
  ScriptService(env.service);

  std::vector<DocCommand> lines;
  for (auto& c : ExtractDocCommands("skills/mivora/QUICKSTART.md")) {
    if (c.complete) lines.push_back(c);
  }
  std::map<std::string, std::string> values;  // placeholder -> value from an earlier output
  std::vector<std::string> actions;
  std::vector<Json> uploads;
  Json location;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.text);
    std::vector<std::string> words = SplitCommandLine(line.text);
    std::vector<std::string> args(words.begin() + 1, words.end());
    for (auto& a : args) {
      if (values.count(a)) a = values[a];
      ASSERT_FALSE(a.size() > 2 && a.front() == '<' && a.back() == '>') << "no value for " << a;
    }
    if (args[0] == "validate") {
      // Step 5: the document's payload with the real account and uploads.
      Json payload = QuickstartPayload();
      Json& form = payload["publishArgs"]["accountForms"][0];
      form["platformAccountId"] = values["<account_id>"];
      ASSERT_EQ(uploads.size(), 2u);
      form["video"] = uploads[0];
      form["cover"] = uploads[1];
      form["coverKey"] = uploads[1]["key"];
      form["contentPublishForm"]["location"] = location;
      WriteFile(work / "payload.json", payload.dump(2));
    }
    CliRun run = RunVmer(args);
    ASSERT_EQ(run.code, 0) << run.err;
    Json doc = run.Doc();
    ASSERT_EQ(doc["ok"], true);
    actions.push_back(doc["action"]);
    const Json& data = doc["data"];
    if (doc["action"] == "accounts.list") {
      ASSERT_EQ(data.size(), 1u) << "--status 1 keeps the online account";
      values["<account_id>"] = data[0]["platformAccountId"];
    } else if (doc["action"] == "locations") {
      location = data["list"][0];  // the service's answer as it stands
    } else if (doc["action"] == "upload") {
      uploads.push_back(data);
    } else if (doc["action"] == "publish") {
      values["<task_set_id>"] = data["taskSetId"];
      // Published with --wait: the answer already says what each account got.
      EXPECT_EQ(data["status"]["accounts"][0]["state"], "published");
    } else if (doc["action"] == "status") {
      EXPECT_EQ(data["taskSets"][0]["accounts"][0]["state"], "published");
    }
  }
  EXPECT_EQ(actions,
            (std::vector<std::string>{"doctor", "accounts.list", "schema.fields", "locations",
                                      "upload", "upload", "validate", "publish.dry-run", "publish",
                                      "status", "records.list", "details"}));

  // What reached the service: one publish, with the real account, uploads and location.
  int publishes = 0;
  for (const auto& r : env.service.Requests()) {
    if (r.method != "POST" || r.path != "/taskSets/v2") continue;
    ++publishes;
    Json body = ParseFixture(r.body);
    EXPECT_EQ(body["platforms"], Json::array({"抖音"}));
    Json form = body["publishArgs"]["accountForms"][0];
    EXPECT_EQ(form["platformAccountId"], "dy-001");
    EXPECT_EQ(form["video"]["key"], "cloud-publish/quickstart/clip.mp4");
    EXPECT_GT(form["video"]["duration"].get<double>(), 0);
    EXPECT_EQ(body["coverKey"], "cloud-publish/quickstart/cover.jpg");
    EXPECT_EQ(form["contentPublishForm"]["location"]["data"]["mivoraId"], "loc-9");
  }
  EXPECT_EQ(publishes, 1);
  RecordedRequest records;
  for (const auto& r : env.service.Requests()) {
    if (r.path == "/v2/taskSets") records = r;
  }
  EXPECT_EQ(records.Param("size"), "10");
  EXPECT_EQ(records.Param("platform"), "抖音");
}

}  // namespace
}  // namespace vmer::testing
