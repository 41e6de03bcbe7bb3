#include "mcp/server.hpp"

#include "core/call.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "mcp/instructions.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/message.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

// Progress notifications of one call are sent at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Lines to the client; whole lines, from either thread.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void Send(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    const char* p = line.data();
    std::size_t n = line.size();
    while (n > 0 && !broken_) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        broken_ = true;  // the client went away; reading ends the server
        break;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

 private:
  int fd_;
  std::mutex mu_;
  bool broken_ = false;
};

struct Job {
  Json id;
  const Tool* tool = nullptr;
  Json arguments;
  Json progressToken;  // null: no progress wanted
  std::shared_ptr<core::CallControl> control = std::make_shared<core::CallControl>();
};

// Sends notifications/progress for one call: cumulative over the transfers
// it makes, increasing, at most every kProgressEvery and always at the end
// of a transfer.
class ProgressReporter {
 public:
  ProgressReporter(Writer& writer, Json token) : writer_(writer), token_(std::move(token)) {}
  void Report(std::uint64_t sent, std::uint64_t total) {
    if (sent < last_) base_ += lastTotal_;  // the next transfer started
    last_ = sent;
    lastTotal_ = std::max(total, sent);
    const std::uint64_t progress = base_ + sent;
    auto now = std::chrono::steady_clock::now();
    const bool done = total > 0 && sent >= total;
    if (progress <= reported_ && reported_ != 0) return;
    if (!done && now - lastSent_ < kProgressEvery) return;
    if (progress == 0) return;
    lastSent_ = now;
    reported_ = progress;
    OrderedJson params = OrderedJson::object();
    params["progressToken"] = OrderedJson(token_);
    params["progress"] = progress;
    if (total > 0) params["total"] = base_ + total;
    params["message"] = "bytes sent";
    writer_.Send(NotificationLine("notifications/progress", params));
  }

 private:
  Writer& writer_;
  Json token_;
  std::uint64_t base_ = 0, last_ = 0, lastTotal_ = 0, reported_ = 0;
  std::chrono::steady_clock::time_point lastSent_{};
};

class Server {
 public:
  explicit Server(const ServerOptions& o) : options_(o), writer_(o.out) {
    OrderedJson list = OrderedJson::array();
    for (const auto& t : options_.tools) list.push_back(t.definition);
    toolList_ = OrderedJson::object();
    toolList_["tools"] = std::move(list);
  }

  void Run() {
    std::thread worker([this] { Work(); });
    LineReader reader(options_.in, options_.maxLineBytes);
    for (;;) {
      Line line = reader.Next();
      if (line.kind == Line::Kind::End) break;
      if (line.kind == Line::Kind::TooLong) {
        writer_.Send(ErrorLine(nullptr, kInvalidRequest,
                               "Invalid Request: message longer than " +
                                   std::to_string(options_.maxLineBytes) + " bytes"));
        continue;
      }
      if (line.text.find_first_not_of(" \t\r") == std::string::npos) continue;
      Handle(line.text);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      inputEnded_ = true;
    }
    wake_.notify_all();
    worker.join();
  }

 private:
  void Handle(const std::string& text) {
    Parsed parsed = ParseMessage(text);
    if (parsed.error) {
      writer_.Send(ErrorLine(parsed.error->id, parsed.error->code, parsed.error->message));
      return;
    }
    if (!parsed.message) return;
    const Message& m = *parsed.message;
    if (m.kind == Message::Kind::Response) return;  // no request of ours awaits one
    if (m.kind == Message::Kind::Notification) {
      if (m.method == "notifications/cancelled") Cancel(m.params);
      return;
    }
    if (m.method == "ping") return Answer(m.id, OrderedJson::object());
    if (m.method == "initialize") return Initialize(m);
    if (!initialized_) {
      return Fail(m.id, kInvalidRequest, "Invalid Request: the session is not initialized");
    }
    if (m.method == "tools/list") {
      // Every list is one page: no cursor was ever given out.
      if (core::Member(m.params, "cursor") != nullptr) {
        return Fail(m.id, kInvalidParams, "Invalid params: unknown cursor");
      }
      return Answer(m.id, toolList_);
    }
    if (m.method == "tools/call") return Call(m);
    if (m.method == "resources/list") {
      if (core::Member(m.params, "cursor") != nullptr) {
        return Fail(m.id, kInvalidParams, "Invalid params: unknown cursor");
      }
      return Answer(m.id, ResourceList(options_.resources));
    }
    if (m.method == "resources/templates/list") {
      return Answer(m.id, OrderedJson{{"resourceTemplates", OrderedJson::array()}});
    }
    if (m.method == "resources/read") {
      ReadOutcome read = ReadResource(options_.resources, m.params);
      if (!read.result) return Fail(m.id, read.code, read.message);
      return Answer(m.id, *read.result);
    }
    Fail(m.id, kMethodNotFound, "Method not found: " + m.method);
  }

  void Answer(const Json& id, const OrderedJson& result) { writer_.Send(ResultLine(id, result)); }
  void Fail(const Json& id, int code, const std::string& message) {
    writer_.Send(ErrorLine(id, code, message));
  }

  void Initialize(const Message& m) {
    const Json* version = core::Member(m.params, "protocolVersion");
    if (version == nullptr || !version->is_string()) {
      return Fail(m.id, kInvalidParams, "Invalid params: protocolVersion must be a string");
    }
    if (initialized_) {
      return Fail(m.id, kInvalidRequest, "Invalid Request: the session is already initialized");
    }
    const auto& known = ProtocolVersions();
    std::string chosen = known.front();
    if (std::find(known.begin(), known.end(), version->get<std::string>()) != known.end()) {
      chosen = version->get<std::string>();
    }
    OrderedJson result = OrderedJson::object();
    result["protocolVersion"] = chosen;
    result["capabilities"] = {{"tools", {{"listChanged", false}}},
                              {"resources", {{"listChanged", false}}}};
    result["serverInfo"] = {{"name", "vmer"}, {"version", options_.version}};
    result["instructions"] = Instructions();
    initialized_ = true;
    Answer(m.id, result);
  }

  void Call(const Message& m) {
    const Json* name = core::Member(m.params, "name");
    if (name == nullptr || !name->is_string()) {
      return Fail(m.id, kInvalidParams, "Invalid params: name must be a string");
    }
    auto tool = std::find_if(options_.tools.begin(), options_.tools.end(),
                             [&](const Tool& t) { return t.name == name->get<std::string>(); });
    if (tool == options_.tools.end()) {
      return Fail(m.id, kInvalidParams,
                  "Invalid params: unknown tool " + core::Quote(name->get<std::string>()));
    }
    const Json* arguments = core::Member(m.params, "arguments");
    if (arguments != nullptr && !arguments->is_object() && !arguments->is_null()) {
      return Fail(m.id, kInvalidParams, "Invalid params: arguments must be an object");
    }
    Job job;
    job.id = m.id;
    job.tool = &*tool;
    job.arguments = arguments != nullptr && arguments->is_object() ? *arguments : Json::object();
    if (const Json* meta = core::Member(m.params, "_meta")) {
      if (const Json* token = core::Member(*meta, "progressToken");
          token != nullptr && (token->is_string() || token->is_number())) {
        job.progressToken = *token;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // A cancelled call that has not started is dropped; a running one is
  // asked to stop. Either way no answer is sent for it.
  void Cancel(const Json& params) {
    const Json* id = core::Member(params, "requestId");
    if (id == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& job : queue_) {
      if (job.id == *id) job.control->cancelled = true;
    }
    if (running_ && runningId_ == *id) running_->cancelled = true;
  }

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [this] { return !queue_.empty() || inputEnded_; });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        if (job.control->cancelled) continue;
        running_ = job.control;
        runningId_ = job.id;
      }
      OrderedJson result = RunJob(job);
      {
        std::lock_guard<std::mutex> lock(mu_);
        running_.reset();
        runningId_ = nullptr;
      }
      if (!job.control->cancelled) Answer(job.id, result);
    }
  }

  OrderedJson RunJob(Job& job) {
    const Tool& tool = *job.tool;
    auto line = ToCommandLine(tool, job.arguments);
    if (auto* raw = std::get_if<std::string>(&line)) {
      return CallResult(options_.host.usageError(tool.path, *raw));
    }
    CallLine& call = std::get<CallLine>(line);
    // An inline payload goes into a private file for the command to read,
    // removed when the call ends.
    core::TempFile payloadFile;
    if (call.payload) {
      auto text = core::WriteJSON(*call.payload);
      if (!text.ok()) return CallResult(Failure(text.error()));
      auto file = core::TempFile::CreateNamed(options_.tempDir, "vmer-payload-", ".json");
      if (!file.ok()) return CallResult(Failure(file.error()));
      payloadFile = std::move(*file);
      if (auto err = payloadFile.Write(*text, payloadFile.Path()); !err.ok()) {
        return CallResult(Failure(err.error()));
      }
      call.args[call.payloadIndex] = payloadFile.Path();
    }
    std::optional<ProgressReporter> progress;
    if (!job.progressToken.is_null()) {
      progress.emplace(writer_, job.progressToken);
      job.control->progress = [&progress](std::uint64_t sent, std::uint64_t total) {
        progress->Report(sent, total);
      };
    }
    core::CurrentCallScope scope(*job.control);
    CallOutcome outcome = options_.host.run(call.args);
    if (call.payload) {
      // The private copy is gone once the call ends: answers that name it
      // (validate's next step) name the payload placeholder instead.
      ReplaceAll(outcome.out, payloadFile.Path(), kPayloadPlaceholder);
      ReplaceAll(outcome.err, payloadFile.Path(), kPayloadPlaceholder);
    }
    return CallResult(outcome, options_.annotate);
  }

  static constexpr std::string_view kPayloadPlaceholder = "<payload.json>";

  static void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }

  // A failure of the server's own preparation, printed as the CLI prints
  // any error at the top.
  static CallOutcome Failure(const core::Error& e) {
    std::ostringstream err;
    int code = core::PrintError(err, e, "run command");
    return {code, "", err.str()};
  }

  const ServerOptions& options_;
  Writer writer_;
  OrderedJson toolList_;
  bool initialized_ = false;  // reader thread only

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool inputEnded_ = false;
  std::shared_ptr<core::CallControl> running_;
  Json runningId_;
};

}  // namespace

const std::vector<std::string>& ProtocolVersions() {
  // 2025-03-26 is left out: it requires JSON-RPC batches, which no other
  // revision allows.
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2024-11-05"};
  return versions;
}

OrderedJson CallResult(const CallOutcome& outcome,
                       const std::function<void(OrderedJson& envelope)>& annotate) {
  const bool failed = outcome.exitCode != 0;
  const std::string& printed = failed ? outcome.err : outcome.out;
  OrderedJson envelope = OrderedJson::parse(printed, nullptr, false);
  OrderedJson result = OrderedJson::object();
  OrderedJson block = {{"type", "text"}};
  if (envelope.is_object()) {
    if (failed) envelope["exitCode"] = outcome.exitCode;
    if (annotate) annotate(envelope);
    auto text = core::WriteJSON(envelope, {.indent = 0});
    block["text"] = text.ok() ? *text : printed;
    result["content"] = OrderedJson::array({block});
    result["structuredContent"] = std::move(envelope);
  } else {
    block["text"] = core::ToValidUTF8(printed);
    result["content"] = OrderedJson::array({block});
  }
  result["isError"] = failed;
  return result;
}

void Serve(const ServerOptions& options) { Server(options).Run(); }

}  // namespace vmer::mcp
