// One session driven directly: a stub host runs the calls, a sink collects
// what the session sends.
#include "mcp/session.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace vmer::mcp {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Lines sent, parsed; optionally a hook run on each line as it is sent.
class Collector : public Sink {
 public:
  // The hook runs before the line is recorded, so whoever waits for a line
  // also sees what its hook did.
  void Send(const std::string& line) override {
    std::function<void(const Json&)> hook;
    Json parsed = Json::parse(line);
    {
      std::lock_guard<std::mutex> lock(mu_);
      hook = hook_;
    }
    if (hook) hook(parsed);
    {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(std::move(parsed));
    }
    wake_.notify_all();
  }
  void OnLine(std::function<void(const Json&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
  }
  // The lines up to and including the answer to id.
  std::vector<Json> Until(const Json& id) {
    std::unique_lock<std::mutex> lock(mu_);
    auto answered = [&] {
      for (const auto& l : lines_) {
        if (l.contains("id") && l["id"] == id) return true;
      }
      return false;
    };
    if (!wake_.wait_for(lock, 10s, answered)) throw std::runtime_error("no answer to " + id.dump());
    std::vector<Json> out;
    while (!lines_.empty()) {
      Json l = lines_.front();
      lines_.erase(lines_.begin());
      out.push_back(l);
      if (l.contains("id") && l["id"] == id) break;
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Json> lines_;
  std::function<void(const Json&)> hook_;
};

Message Request(const Json& id, const std::string& method, const Json& params = Json::object()) {
  Message m;
  m.kind = Message::Kind::Request;
  m.id = id;
  m.method = method;
  m.params = params;
  return m;
}

struct Fixture {
  explicit Fixture(std::string warnings) {
    Tool tool;
    tool.name = "check";
    tool.path = {"check"};
    tool.taskSupport = true;
    options.tools.push_back(tool);
    options.host.run = [warnings](const std::vector<std::string>&, const std::optional<Json>&) {
      core::Outcome o;
      o.document = core::OrderedJson{{"ok", true}};
      o.warnings = warnings;
      return o;
    };
    session.emplace(options, sink);
    session->Handle(Request(0, "initialize", {{"protocolVersion", "2025-11-25"}}), sink);
    sink->Until(0);
  }
  std::vector<Json> Call(int id, const Json& extra = Json::object()) {
    Json params = {{"name", "check"}, {"arguments", Json::object()}};
    params.update(extra);
    session->Handle(Request(id, "tools/call", params), sink);
    return sink->Until(id);
  }
  ServerOptions options;
  std::shared_ptr<Collector> sink = std::make_shared<Collector>();
  std::optional<Session> session;
};

// A call's warnings reach the client as notifications/message once it asked
// for warnings, never before and never below the level it set.
TEST(McpSession, WarningsFollowTheLoggingLevel) {
  Fixture f("first warning\n\n  \nsecond: \xff\n");
  struct Case {
    const char* level;  // null: never set
    bool shown;
  };
  const Case cases[] = {{nullptr, false}, {"warning", true}, {"debug", true}, {"error", false}};
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level ? c.level : "unset");
    if (c.level != nullptr) {
      f.session->Handle(Request(++id, "logging/setLevel", {{"level", c.level}}), f.sink);
      EXPECT_EQ(f.sink->Until(id).back()["result"], Json::object());
    }
    std::vector<Json> lines = f.Call(++id);
    ASSERT_EQ(lines.size(), c.shown ? 3u : 1u);
    if (!c.shown) continue;
    EXPECT_EQ(lines[0]["method"], "notifications/message");
    EXPECT_EQ(lines[0]["params"],
              Json({{"level", "warning"}, {"logger", "vmer"}, {"data", "first warning"}}));
    EXPECT_EQ(lines[1]["params"]["data"], "second: \xef\xbf\xbd");
    EXPECT_EQ(lines[2]["result"]["isError"], false);
  }
  f.session->Handle(Request(99, "logging/setLevel", {{"level", "loud"}}), f.sink);
  EXPECT_EQ(f.sink->Until(99).back()["error"]["code"], -32602);
}

// A sink that asks the session something while it is being sent to: were
// any line sent with the session's lock held, this would never end.
TEST(McpSession, NothingIsSentWithTheLockHeld) {
  Fixture f("");
  std::atomic<int> nested{0};
  f.sink->OnLine([&](const Json& line) {
    if (!line.contains("id") || !line["id"].is_number() || line["id"].get<int>() >= 100) return;
    const int n = ++nested + 100;
    const Json& result = line.contains("result") ? line["result"] : Json();
    if (result.contains("task")) {
      f.session->Handle(Request(n, "tasks/get", {{"taskId", result["task"]["taskId"]}}), f.sink);
    } else {
      f.session->Handle(Request(n, "tasks/list"), f.sink);
    }
  });
  auto done = std::async(std::launch::async, [&] {
    std::vector<Json> created = f.Call(1, {{"task", Json::object()}});
    const Json taskId = created.back()["result"]["task"]["taskId"];
    f.session->Handle(Request(2, "tasks/result", {{"taskId", taskId}}), f.sink);
    return f.sink->Until(2);
  });
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "a line was sent with the session's lock held";
    std::_Exit(1);
  }
  std::vector<Json> lines = done.get();
  EXPECT_EQ(lines.back()["result"]["isError"], false);
  EXPECT_GE(nested.load(), 2);
  f.sink->OnLine(nullptr);
}

}  // namespace
}  // namespace vmer::mcp

namespace vmer::mcp {
namespace {

// The account argument of a publish prompt completes to the ids of the
// accounts the host lists: on the platform the request names, by the id's
// start or a part of the name; nothing, and never an error, when the host
// lists none (no API key) or its listing fails.
TEST(McpSession, AccountArgumentsCompleteFromTheHostsListing) {
  Fixture f("");
  std::vector<std::string> asked;  // the platform of each listing
  bool fails = false;
  f.options.host.accounts =
      [&](const std::string& platform) -> core::Result<std::vector<AccountChoice>> {
    asked.push_back(platform);
    if (fails) return core::Error::Remote("service unavailable");
    return std::vector<AccountChoice>{{"acc-1", "品牌主号"}, {"ACC-2", "Brand Two"},
                                      {"acc-1", "品牌主号"}, {"shop-9", "acc 小店"},
                                      {"", "未命名"},        {"other", "品牌副号"}};
  };
  struct Case {
    const char* what;
    const char* prompt;
    const char* value;
    Json context;  // the request's context; null: none
    bool lister = true;
    std::vector<std::string> values;
    std::vector<std::string> asked;  // the listings made
  };
  const Case cases[] = {
      {"every account",
       "publish_video",
       "",
       nullptr,
       true,
       {"acc-1", "ACC-2", "shop-9", "other"},
       {""}},
      {"the id's start, either case, or the name",
       "publish_video",
       "acc",
       nullptr,
       true,
       {"acc-1", "ACC-2", "shop-9"},
       {""}},
      {"a part of the name", "publish_article", "品牌", nullptr, true, {"acc-1", "other"}, {""}},
      {"a name of letters in another case", "publish_video", "two", nullptr, true, {"ACC-2"}, {""}},
      {"the platform by its Chinese name",
       "publish_imageText",
       "acc-",
       {{"arguments", {{"platform", " 抖音 "}}}},
       true,
       {"acc-1", "ACC-2"},
       {"douyin"}},
      {"an unknown platform asks nothing",
       "publish_video",
       "",
       {{"arguments", {{"platform", "myspace"}}}},
       true,
       {},
       {}},
      {"no match", "publish_video", "zzz", nullptr, true, {}, {""}},
      {"the launch has no account", "launch", "", nullptr, true, {}, {}},
      {"no lister: no API key", "publish_video", "", nullptr, false, {}, {}},
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asked.clear();
    AccountLister kept = f.options.host.accounts;
    if (!c.lister) f.options.host.accounts = nullptr;
    Json params = {{"ref", {{"type", "ref/prompt"}, {"name", c.prompt}}},
                   {"argument", {{"name", "account"}, {"value", c.value}}}};
    if (!c.context.is_null()) params["context"] = c.context;
    f.session->Handle(Request(++id, "completion/complete", params), f.sink);
    const Json answer = f.sink->Until(id).back();
    f.options.host.accounts = kept;
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    const Json& completion = answer["result"]["completion"];
    EXPECT_EQ(completion["values"].get<std::vector<std::string>>(), c.values);
    EXPECT_EQ(completion["total"], c.values.size());
    EXPECT_EQ(completion["hasMore"], false);
    EXPECT_EQ(asked, c.asked);
  }
  // A failing service: no values, no error.
  fails = true;
  f.session->Handle(Request(++id, "completion/complete",
                            {{"ref", {{"type", "ref/prompt"}, {"name", "publish_video"}}},
                             {"argument", {{"name", "account"}, {"value", ""}}}}),
                    f.sink);
  const Json failed = f.sink->Until(id).back();
  ASSERT_TRUE(failed.contains("result")) << failed.dump();
  EXPECT_EQ(failed["result"]["completion"],
            Json({{"values", Json::array()}, {"total", 0}, {"hasMore", false}}));
  EXPECT_EQ(asked.size(), 1u);
  // More than a completion lists: the first 100, with the total.
  fails = false;
  f.options.host.accounts = [](const std::string&) -> core::Result<std::vector<AccountChoice>> {
    std::vector<AccountChoice> many;
    for (int i = 0; i < 130; ++i) many.push_back({"acc-" + std::to_string(i), ""});
    return many;
  };
  f.session->Handle(Request(++id, "completion/complete",
                            {{"ref", {{"type", "ref/prompt"}, {"name", "publish_video"}}},
                             {"argument", {{"name", "account"}, {"value", "acc"}}}}),
                    f.sink);
  const Json many = f.sink->Until(id).back()["result"]["completion"];
  EXPECT_EQ(many["values"].size(), 100u);
  EXPECT_EQ(many["values"][99], "acc-99");
  EXPECT_EQ(many["total"], 130);
  EXPECT_EQ(many["hasMore"], true);
}

}  // namespace
}  // namespace vmer::mcp
