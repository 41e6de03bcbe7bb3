// The MCP server run whole: each input is a session of JSON-RPC lines that
// mcp::Serve reads from a memory file, answering into another. A session
// that does not start with an initialize request gets one put first, so
// calls, tasks and cancellations are reached. The tools are built from a
// small command tree of their own; every call runs a stub that answers
// quickly from its arguments (a document or plain text, an exit code, a
// thrown error), reports byte or step progress and stops when cancelled.
//
// What must hold once Serve returns (it must return: the input is bounded
// and every call ends):
// - every line written is one JSON object with "jsonrpc":"2.0", ending in a
//   newline; an answer has exactly one of result and error;
// - every answer names the id of a request sent (an integer with its exact
//   value), and no id is answered more often than it was sent;
// - every request with a readable id is answered exactly once, except a
//   plain tools/call that a later notifications/cancelled names (at most
//   once); a message whose id cannot be read gets an error without an id,
//   a notification and a response never get an answer;
// - the progress of a token that one call used strictly increases, and no
//   progress for a plain call follows its answer; a token never sent gets
//   none;
// - a call asks for a task in vain unless its session agreed on 2025-11-25
//   (it is answered as a plain call);
// - a task is created working under an id of its own, kept for a ttl that
//   is null or a count of milliseconds; tasks/get and tasks/cancel describe
//   the task asked for; a status once final never changes; tasks/result
//   answers for the task asked, in agreement with its final status;
// - a call's result carries its envelope both as structuredContent and as
//   the text of its one content block;
// - a completion lists at most 100 values, each a text (an account's id one
//   the host listed), with a total no smaller and hasMore when it is larger.
// A violation aborts with a message naming it and the line concerned; with
// MCP_SERVER_FUZZ_SHOW set, every session's output is written to stderr.
#include "cli/command.hpp"
#include "core/call.hpp"
#include "core/envelope.hpp"
#include "core/json.hpp"
#include "mcp/resources.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_call.hpp"
#include "mcp/tools.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using vmer::core::OrderedJson;

constexpr std::size_t kMaxLine = 2048;
constexpr const char* kInitialize =
    "{\"jsonrpc\":\"2.0\",\"id\":\"fuzz-init\",\"method\":\"initialize\",\"params\":{"
    "\"protocolVersion\":\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"fuzz\","
    "\"version\":\"1\"}}}\n";

[[noreturn]] void Violation(const std::string& what, std::string_view line) {
  std::fprintf(stderr, "mcp_server_fuzz: %s\n  line: %.*s\n", what.c_str(),
               static_cast<int>(std::min<std::size_t>(line.size(), 2000)), line.data());
  std::abort();
}

// ---------------------------------------------------------------------------
// The tools: a command tree of four commands, made once.

struct Tree {
  std::unique_ptr<vmer::cli::Command> root;
  std::vector<vmer::mcp::Tool> tools;
};

vmer::core::Status NeverRun(vmer::cli::Context&) { return std::nullopt; }

// The flags every command has; what the stub reads from its command line.
void StubFlags(vmer::cli::Command& c) {
  struct Values {
    std::int64_t exit = 0, chunks = 0, wait = 0;
    std::string mode, note;
  };
  auto& v = c.Own<Values>();
  c.Flags().Int("exit", 0, "exit code of the answer", &v.exit);
  c.Flags().Int("chunks", 0, "progress reports made", &v.chunks);
  c.Flags().Int("wait", 0, "microseconds between reports", &v.wait);
  c.Flags().String("mode", "document", "how the call answers", &v.mode).choices = {
      "document", "text", "throw", "oom"};
  c.Flags().String("note", "", "a command line the answer names", &v.note);
}

const Tree& Tools() {
  static const Tree tree = [] {
    using vmer::cli::Args;
    using vmer::cli::Command;
    using Effect = vmer::cli::ToolSpec::Effect;
    Tree t;
    t.root = std::make_unique<Command>("vmer", "fuzz tree", Args::NoArgs());
    Command& transfer = t.root->Add("transfer [source]", "sends bytes", Args::AtMost(1), NeverRun);
    transfer.tool = {
        .group = "media", .effect = Effect::Write, .idempotent = false, .longRunning = true};
    StubFlags(transfer);
    Command& steps = t.root->Add("steps <plan.json>", "works in steps", Args::Exact(1), NeverRun);
    steps.tool = {.group = "publish",
                  .effect = Effect::Write,
                  .idempotent = false,
                  .inlinePayload = true,
                  .longRunning = true};
    StubFlags(steps);
    Command& look = t.root->Add("look [name]", "reads", Args::AtMost(1), NeverRun);
    look.tool = {.group = "query"};
    StubFlags(look);
    Command& check = t.root->Add("check <payload.json>", "checks", Args::Exact(1), NeverRun);
    check.tool = {.group = "check", .inlinePayload = true};
    StubFlags(check);
    t.tools = vmer::mcp::BuildTools(*t.root, {});
    return t;
  }();
  return tree;
}

// ---------------------------------------------------------------------------
// The host: a stub that answers from the command line it is given.

// Sleeping is shared by the calls of one session, so a session stays short.
std::atomic<std::int64_t> sleepBudgetUs{0};

void Pause(std::int64_t us) {
  us = std::clamp<std::int64_t>(us, 0, 300);
  if (us == 0 || sleepBudgetUs.fetch_sub(us) < us) return;
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

struct StubCall {
  std::string command;
  std::int64_t exit = 0, chunks = 0, wait = 0;
  std::string mode = "document", note;
  std::vector<std::string> positional;
};

StubCall ReadLine(const std::vector<std::string>& args) {
  StubCall call;
  if (args.empty()) Violation("a call ran an empty command line", "");
  call.command = args[0];
  bool rest = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (rest) {
      call.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      rest = true;
      continue;
    }
    auto eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos) {
      Violation("a call's command line has a word that is no flag: " + a, "");
    }
    const std::string name = a.substr(2, eq - 2), value = a.substr(eq + 1);
    auto number = [&] {
      try {
        return static_cast<std::int64_t>(std::stoll(value));
      } catch (const std::exception&) {
        Violation("an integer flag reached the command as " + value, "");
      }
    };
    if (name == "exit")
      call.exit = number();
    else if (name == "chunks")
      call.chunks = number();
    else if (name == "wait")
      call.wait = number();
    else if (name == "mode")
      call.mode = value;
    else if (name == "note")
      call.note = value;
    else
      Violation("a call set a flag its tool does not have: " + name, "");
  }
  return call;
}

vmer::core::Outcome Failure(int code, const std::string& category, const std::string& note) {
  OrderedJson doc = OrderedJson::object();
  doc["ok"] = false;
  doc["error"] = {{"category", category}, {"message", "the call failed"}};
  if (!note.empty()) {
    doc["error"]["nextCommand"] = note;
    doc["error"]["hint"] = "run `" + note + "` next";
  }
  return {code, std::move(doc), "failed"};
}

vmer::core::Outcome RunStub(const std::vector<std::string>& args,
                            const std::optional<vmer::core::Json>& payload) {
  if (vmer::core::CurrentCall() == nullptr) Violation("a call ran without a current call", "");
  StubCall call = ReadLine(args);
  // A payload given inline reaches the command as an object, its file
  // argument standing for it.
  if (payload) {
    const char* placeholder = call.command == "steps"   ? "<plan.json>"
                              : call.command == "check" ? "<payload.json>"
                                                        : nullptr;
    if (placeholder == nullptr || !payload->is_object() ||
        call.positional != std::vector<std::string>{placeholder}) {
      Violation("an inline payload reached " + call.command + " without its placeholder", "");
    }
  }
  if (call.mode == "throw") throw std::runtime_error("the stub threw");
  if (call.mode == "oom") throw std::bad_alloc();

  std::uint64_t chunks = static_cast<std::uint64_t>(std::clamp<std::int64_t>(call.chunks, 0, 8));
  if (call.command == "steps" && payload) {
    const vmer::core::Json* items = vmer::core::Member(*payload, "items");
    if (items != nullptr && items->is_array()) chunks = std::min<std::uint64_t>(items->size(), 8);
  }
  for (std::uint64_t i = 1; i <= chunks; ++i) {
    if (vmer::core::CallCancelled()) return Failure(1, "cancelled", "");
    if (call.command == "steps") {
      vmer::core::ReportCallStep(i, chunks, "item " + std::to_string(i));
    } else {
      // Two transfers of 100 bytes each, reported in parts and, as a
      // transfer library does, each part more than once.
      const std::uint64_t at = i * 200 / chunks;
      const std::uint64_t sent = at <= 100 ? at : at - 100;
      vmer::core::ReportCallProgress(sent, 100);
      vmer::core::ReportCallProgress(sent, 100);
    }
    Pause(call.wait);
  }
  const int exit = static_cast<int>(((call.exit % 10) + 10) % 10);
  if (call.mode == "text") return {exit, std::nullopt, "plain text of " + call.command};
  if (exit != 0) return Failure(exit, "fuzz", call.note);
  OrderedJson data = OrderedJson::object();
  data["command"] = call.command;
  data["positional"] = call.positional;
  if (payload) data["payloadMembers"] = payload->is_object() ? payload->size() : 0;
  if (!call.note.empty()) {
    data["nextStep"] = call.note;
    data["next"] = OrderedJson::array({"then `" + call.note + "`"});
  }
  return {0, OrderedJson{{"ok", true}, {"data", std::move(data)}}, ""};
}

// The host's accounts for completions: a listing that fails for one
// platform, many accounts for another, a few otherwise.
vmer::core::Result<std::vector<vmer::mcp::AccountChoice>> AccountsStub(
    const std::string& platform) {
  if (platform == "xhs") return vmer::core::Error::Remote("service unavailable");
  std::vector<vmer::mcp::AccountChoice> listed = {
      {"acc-1", "品牌号"}, {"acc-2", "Brand"}, {"", "未命名"}, {"acc-1", "again"}};
  if (platform == "douyin") {
    for (int i = 0; i < 150; ++i)
      listed.push_back({"dy-" + std::to_string(i), "号" + std::to_string(i)});
  }
  return listed;
}

vmer::core::Outcome UsageStub(const std::vector<std::string>& path, const std::string& raw) {
  if (path.empty()) Violation("a usage error for no command", raw);
  return Failure(2, "usage", "vmer " + path[0] + " --help");
}

// ---------------------------------------------------------------------------
// What the session asked for.

// An id or a progress token as sent, as a key: a string; an integer by its
// exact digits; any other number by the double it reads as.
std::string DoubleKey(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "d%.17g", d == 0 ? 0.0 : d);
  return buf;
}

std::string Key(const json& v) {
  if (v.is_string()) return "s" + v.get<std::string>();
  if (v.is_number_unsigned()) return "n" + std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return "n" + std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return DoubleKey(v.get<double>());
  return "";
}

// The keys of sent values that a value the server wrote may stand for: an
// integer echoes an integer with the same digits, or a number that reads as
// the same double (the server keeps only integers exact, and writes 5 for
// 5.0); a number written with a fraction or an exponent echoes a number
// that reads as its double, or an integer of exactly its value.
std::vector<std::string> Candidates(const json& v) {
  if (!v.is_number()) return {Key(v)};
  std::vector<std::string> keys;
  const double d = v.get<double>();
  if (v.is_number_integer()) {
    keys.push_back(Key(v));
  } else if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
    keys.push_back("n" + std::to_string(static_cast<std::int64_t>(d)));
  }
  keys.push_back(DoubleKey(d));
  return keys;
}

// A value as a reader of doubles sees it: values that may be taken for one
// another share it.
std::string Loose(const json& v) { return v.is_number() ? DoubleKey(v.get<double>()) : Key(v); }

// The first of the keys that counts has room under bound.
std::string Pick(const std::vector<std::string>& keys, const std::map<std::string, int>& counts,
                 const std::map<std::string, int>& bound) {
  for (const std::string& k : keys) {
    auto b = bound.find(k);
    if (b == bound.end()) continue;
    auto c = counts.find(k);
    if (c == counts.end() || c->second < b->second) return k;
  }
  for (const std::string& k : keys) {
    if (bound.count(k) != 0) return k;
  }
  return "";
}

bool LooselyEqual(const json& a, const json& b) {
  if (a.is_string() && b.is_string()) return a == b;
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return false;
}

const json* Find(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

struct Request {
  std::string key;
  json id;
  std::string method;
  json params;             // an object, or null
  bool plainCall = false;  // tools/call without a task
  bool mayGoUnanswered = false;
  std::string line;
};

struct Session {
  std::vector<Request> requests;
  std::size_t unreadable = 0;  // messages answered with an error without an id
  // Progress tokens of tools/call requests, by Key and by Loose.
  std::map<std::string, int> tokenUses, looseTokenUses;
  std::string agreed;  // the revision the first initialize asks for, as served
};

std::vector<std::pair<bool, std::string>> Lines(std::string_view input) {
  std::vector<std::pair<bool, std::string>> lines;  // too long, text
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t nl = input.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? input.size() : nl;
    std::string_view line = input.substr(at, end - at);
    if (line.size() > kMaxLine) {
      lines.emplace_back(true, "");
    } else {
      std::string text(line);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      lines.emplace_back(false, std::move(text));
    }
    at = end + 1;
  }
  return lines;
}

void ReadRequest(Session& s, const std::string& text) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return;
  // Whether the line is JSON at all is the server's reader's view; the
  // exact numbers in it are read again by a reader that keeps integers.
  auto tree = vmer::core::ParseJSON(text);
  if (!tree.ok() || !tree->is_object()) {
    ++s.unreadable;
    return;
  }
  json exact = json::parse(text, nullptr, false);
  if (exact.is_discarded()) exact = json(*tree);
  const json* id = Find(exact, "id");
  const json* method = Find(exact, "method");
  const json* version = Find(exact, "jsonrpc");
  const json* params = Find(exact, "params");
  const bool versionOk = version != nullptr && *version == "2.0";

  // A cancellation, read generously: every plain call before it with an id
  // that may be the one named may go unanswered.
  if (method != nullptr && *method == "notifications/cancelled" && params != nullptr) {
    if (const json* named = Find(*params, "requestId")) {
      for (Request& r : s.requests) {
        if (r.plainCall && LooselyEqual(r.id, *named)) r.mayGoUnanswered = true;
      }
    }
  }
  if (method != nullptr && *method == "tools/call" && params != nullptr) {
    if (const json* meta = Find(*params, "_meta")) {
      if (const json* token = Find(*meta, "progressToken");
          token != nullptr && (token->is_string() || token->is_number())) {
        ++s.tokenUses[Key(*token)];
        ++s.looseTokenUses[Loose(*token)];
      }
    }
  }

  const bool readable = id != nullptr && (id->is_string() || id->is_number());
  if (!readable) {
    const bool notification =
        id == nullptr && versionOk && method != nullptr && method->is_string();
    if (!notification) ++s.unreadable;
    return;
  }
  if (versionOk && method == nullptr && (exact.contains("result") || exact.contains("error"))) {
    return;  // a response: nothing answers it
  }
  Request r;
  r.key = Key(*id);
  r.id = *id;
  // The method tells what a result answers; an invalid message gets none.
  r.method =
      versionOk && method != nullptr && method->is_string() ? method->get<std::string>() : "";
  r.params = params != nullptr && params->is_object() ? *params : json(nullptr);
  if (r.method == "initialize" && s.agreed.empty()) {
    const json* asked = r.params.is_object() ? Find(r.params, "protocolVersion") : nullptr;
    if (asked != nullptr && asked->is_string()) {
      const std::string v = asked->get<std::string>();
      s.agreed = v == "2025-06-18" || v == "2024-11-05" ? v : "2025-11-25";
    }
  }
  // A task parameter counts only where the revision that has tasks was
  // agreed; elsewhere the call is a plain one.
  r.plainCall = r.method == "tools/call" &&
                !(r.params.is_object() && r.params.contains("task") && s.agreed == "2025-11-25");
  r.line = text;
  s.requests.push_back(std::move(r));
}

// ---------------------------------------------------------------------------
// The answers.

const char* const kStatuses[] = {"working", "input_required", "completed", "failed", "cancelled"};

bool Final(const std::string& status) {
  return status == "completed" || status == "failed" || status == "cancelled";
}

// A CallToolResult: the envelope twice, as structuredContent and as text.
void CheckCallResult(const json& result, std::string_view line) {
  const json* content = Find(result, "content");
  const json* isError = Find(result, "isError");
  if (content == nullptr || !content->is_array() || content->size() != 1) {
    Violation("a call result without one content block", line);
  }
  const json* text = Find((*content)[0], "text");
  if (Find((*content)[0], "type") == nullptr || (*content)[0]["type"] != "text" ||
      text == nullptr || !text->is_string()) {
    Violation("a call result's content block is not text", line);
  }
  if (isError == nullptr || !isError->is_boolean())
    Violation("a call result without isError", line);
  if (const json* structured = Find(result, "structuredContent")) {
    json parsed = json::parse(text->get<std::string>(), nullptr, false);
    if (parsed.is_discarded() || parsed != *structured) {
      Violation("a call result's text is not its structuredContent", line);
    }
    if (isError->get<bool>() != structured->contains("exitCode")) {
      Violation("a call result's isError disagrees with its exit code", line);
    }
  }
}

struct TaskSeen {
  std::string finalStatus;  // empty while none was seen
};

void SeeStatus(std::map<std::string, TaskSeen>& tasks, const json& task, std::string_view line) {
  const json* id = Find(task, "taskId");
  const json* status = Find(task, "status");
  if (id == nullptr || !id->is_string() || status == nullptr || !status->is_string()) {
    Violation("a task without taskId or status", line);
  }
  // How long the task's result is kept: null for ever, else milliseconds.
  if (const json* ttl = Find(task, "ttl");
      ttl != nullptr && !ttl->is_null() && !ttl->is_number_unsigned() &&
      !(ttl->is_number_integer() && ttl->get<std::int64_t>() >= 0)) {
    Violation("a task's ttl is no number of milliseconds", line);
  }
  const std::string st = status->get<std::string>();
  if (std::find(std::begin(kStatuses), std::end(kStatuses), st) == std::end(kStatuses)) {
    Violation("a task with an unknown status", line);
  }
  TaskSeen& seen = tasks[id->get<std::string>()];
  if (!seen.finalStatus.empty() && seen.finalStatus != st) {
    Violation("a task's final status " + seen.finalStatus + " became " + st, line);
  }
  if (Final(st)) seen.finalStatus = st;
}

void CheckSession(const Session& s, const std::string& output) {
  if (!output.empty() && output.back() != '\n') Violation("output ends inside a line", output);
  std::map<std::string, int> sent, mustAnswer, answered, looseSent;
  for (const Request& r : s.requests) {
    ++sent[r.key];
    ++looseSent[Loose(r.id)];
    if (!r.mayGoUnanswered) ++mustAnswer[r.key];
  }
  // A request whose id no other request may share tells what its answer is.
  auto only = [&](const json& id) -> const Request* {
    const std::string loose = Loose(id);
    if (looseSent.count(loose) == 0 || looseSent.at(loose) != 1) return nullptr;
    for (const Request& r : s.requests) {
      if (Loose(r.id) == loose) return &r;
    }
    return nullptr;
  };
  // Progress tokens used by one call, and the id of that call when it is a
  // plain one: no progress comes after its answer.
  std::map<std::string, std::string> tokenOfCall;  // Loose of the call's id -> of its token
  for (const Request& r : s.requests) {
    if (!r.plainCall || only(r.id) == nullptr) continue;
    const json* meta = Find(r.params, "_meta");
    const json* token = meta != nullptr ? Find(*meta, "progressToken") : nullptr;
    if (token != nullptr && (token->is_string() || token->is_number()) &&
        s.looseTokenUses.at(Loose(*token)) == 1) {
      tokenOfCall[Loose(r.id)] = Loose(*token);
    }
  }
  std::map<std::string, double> lastProgress;
  std::set<std::string> closedTokens, createdTasks;
  std::map<std::string, TaskSeen> tasks;
  std::vector<std::pair<std::string, std::string>> taskResults;  // task asked, answer line
  std::size_t unreadable = 0;
  std::vector<json> lines;

  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t nl = output.find('\n', at);
    const std::string_view line(output.data() + at, nl - at);
    at = nl + 1;
    lines.push_back(json::parse(line, nullptr, false));
    const json& m = lines.back();
    if (m.is_discarded() || !m.is_object()) Violation("an output line is not a JSON object", line);
    if (!m.contains("jsonrpc") || m["jsonrpc"] != "2.0") {
      Violation("an output line without \"jsonrpc\":\"2.0\"", line);
    }
    if (const json* method = Find(m, "method")) {
      if (!method->is_string() || m.contains("id")) Violation("a malformed notification", line);
      if (*method != "notifications/progress") continue;
      const json* params = Find(m, "params");
      const json* token = params != nullptr ? Find(*params, "progressToken") : nullptr;
      const json* progress = params != nullptr ? Find(*params, "progress") : nullptr;
      if (token == nullptr || progress == nullptr || !progress->is_number()) {
        Violation("a progress notification without token or progress", line);
      }
      if (Pick(Candidates(*token), {}, s.tokenUses).empty()) {
        Violation("progress for a token never sent", line);
      }
      const std::string key = Loose(*token);
      if (s.looseTokenUses.at(key) != 1) continue;
      if (closedTokens.count(key) != 0) Violation("progress after the call's answer", line);
      const double value = progress->get<double>();
      if (auto last = lastProgress.find(key); last != lastProgress.end() && value <= last->second) {
        Violation("progress of one token did not increase", line);
      }
      lastProgress[key] = value;
      continue;
    }
    const bool hasResult = m.contains("result"), hasError = m.contains("error");
    if (hasResult == hasError) Violation("an answer needs exactly one of result and error", line);
    if (hasError) {
      const json& e = m["error"];
      if (!e.is_object() || !Find(e, "code") || !e["code"].is_number_integer() ||
          !Find(e, "message") || !e["message"].is_string()) {
        Violation("an error without an integer code and a message", line);
      }
    }
    const json* id = Find(m, "id");
    if (id == nullptr || id->is_null()) {
      if (hasResult) Violation("a result without an id", line);
      ++unreadable;
      continue;
    }
    if (!id->is_string() && !id->is_number())
      Violation("an answer's id is no string or number", line);
    const std::string key = Pick(Candidates(*id), answered, sent);
    if (key.empty()) Violation("an answer to an id never sent", line);
    if (++answered[key] > sent[key]) Violation("a request was answered twice", line);
    if (auto t = tokenOfCall.find(Loose(*id)); t != tokenOfCall.end()) {
      closedTokens.insert(t->second);
    }

    const Request* r = only(*id);
    if (r == nullptr || !hasResult) continue;
    const json& result = m["result"];
    if (r->method == "initialize" && Find(result, "protocolVersion") != nullptr &&
        result["protocolVersion"] != s.agreed) {
      Violation("initialize agreed on another revision than asked", line);
    }
    if (r->method == "completion/complete") {
      const json* completion = Find(result, "completion");
      const json* values = completion != nullptr ? Find(*completion, "values") : nullptr;
      const json* total = completion != nullptr ? Find(*completion, "total") : nullptr;
      const json* more = completion != nullptr ? Find(*completion, "hasMore") : nullptr;
      if (values == nullptr || !values->is_array() || values->size() > 100 || total == nullptr ||
          !total->is_number_unsigned() || more == nullptr || !more->is_boolean() ||
          total->get<std::size_t>() < values->size() ||
          more->get<bool>() != (total->get<std::size_t>() > values->size())) {
        Violation("a completion out of its shape", line);
      }
      for (const auto& v : *values) {
        if (!v.is_string() || v.get<std::string>().empty()) {
          Violation("a completion value that is no text", line);
        }
      }
    }
    if (r->method == "tools/call" && r->plainCall) {
      CheckCallResult(result, line);
    } else if (r->method == "tools/call") {
      const json* task = Find(result, "task");
      if (task == nullptr) Violation("a task-augmented call answered without a task", line);
      SeeStatus(tasks, *task, line);
      if ((*task)["status"] != "working") Violation("a task was created not working", line);
      if (!createdTasks.insert((*task)["taskId"].get<std::string>()).second) {
        Violation("two tasks were created with one id", line);
      }
    } else if (r->method == "tasks/get" || r->method == "tasks/cancel") {
      SeeStatus(tasks, result, line);
      const json* asked = Find(r->params, "taskId");
      if (asked == nullptr || *asked != result["taskId"]) {
        Violation("a task was described for another taskId", line);
      }
      if (r->method == "tasks/cancel" && result["status"] != "cancelled") {
        Violation("a cancelled task is not cancelled", line);
      }
    } else if (r->method == "tasks/list") {
      const json* list = Find(result, "tasks");
      if (list == nullptr || !list->is_array()) Violation("tasks/list without tasks", line);
      for (const json& t : *list) SeeStatus(tasks, t, line);
    } else if (r->method == "tasks/result") {
      CheckCallResult(result, line);
      const json* meta = Find(result, "_meta");
      const json* related =
          meta != nullptr ? Find(*meta, "io.modelcontextprotocol/related-task") : nullptr;
      const json* asked = Find(r->params, "taskId");
      if (related == nullptr || asked == nullptr || !related->contains("taskId") ||
          (*related)["taskId"] != *asked) {
        Violation("tasks/result answered for another task", line);
      }
      taskResults.emplace_back(asked->get<std::string>(), std::string(line));
    }
  }
  // A task's result agrees with the status it ended with; an error (the
  // task was forgotten, the request was refused) may come for any.
  for (const auto& [taskId, line] : taskResults) {
    const std::string& status = tasks[taskId].finalStatus;
    const bool isError = json::parse(line)["result"]["isError"].get<bool>();
    if (status == "cancelled") Violation("a cancelled task gave a result", line);
    if (status == "completed" && isError) Violation("a completed task's result is an error", line);
    if (status == "failed" && !isError) Violation("a failed task's result is no error", line);
  }
  for (const auto& [key, count] : mustAnswer) {
    if (answered[key] < count) {
      for (const Request& r : s.requests) {
        if (r.key == key && !r.mayGoUnanswered) Violation("a request was never answered", r.line);
      }
    }
  }
  if (unreadable != s.unreadable) {
    Violation("answers without an id: " + std::to_string(unreadable) + " for " +
                  std::to_string(s.unreadable) + " unreadable messages",
              output);
  }
}

int MemoryFile(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t firstEnd = std::min(input.find('\n'), input.size());
  if (input.substr(0, firstEnd).find("\"initialize\"") == std::string::npos) {
    input.insert(0, kInitialize);
  }

  Session session;
  for (const auto& [tooLong, text] : Lines(input)) {
    if (tooLong) {
      ++session.unreadable;
    } else {
      ReadRequest(session, text);
    }
  }

  const int in = MemoryFile("mcp-in");
  const int out = MemoryFile("mcp-out");
  if (::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
      ::lseek(in, 0, SEEK_SET) != 0) {
    std::perror("write");
    std::abort();
  }

  static const std::vector<vmer::mcp::Resource> resources = {
      vmer::mcp::DocumentResource("skills/mivora/SKILL.md", "/nonexistent/vmer-fuzz/SKILL.md"),
  };
  const Tree& tree = Tools();
  vmer::mcp::ServerOptions options;
  options.tools = tree.tools;
  options.resources = resources;
  options.host = {RunStub, UsageStub, AccountsStub};
  options.version = "0.0.0-fuzz";
  options.in = in;
  options.out = out;
  options.maxLineBytes = kMaxLine;
  options.maxPayloadBytes = 1 << 20;
  options.annotate = [&tree](OrderedJson& envelope) {
    vmer::mcp::AddToolCalls(envelope, tree.tools, *tree.root);
  };
  sleepBudgetUs = 3000;
  vmer::mcp::Serve(options);

  std::string output;
  char buf[1 << 16];
  ::lseek(out, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;)
    output.append(buf, static_cast<std::size_t>(n));
  ::close(in);
  ::close(out);
  // For reading a finding: the session's answers as the server wrote them.
  static const bool show = std::getenv("MCP_SERVER_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "%s", output.c_str());
  CheckSession(session, output);
  return 0;
}
