#include "mcp/server.hpp"

#include "core/call.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/memory.hpp"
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
#include <new>
#include <thread>

#include <unistd.h>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

// Room in a message for everything but an inline payload.
constexpr std::size_t kMessageRoomBytes = std::size_t{1} << 20;

// Progress notifications of one call are sent at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Lines to the client; whole lines, from either thread.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void Send(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    // A refused write means the client went away; reading ends the server.
    if (!broken_ && !core::WriteAll(fd_, line)) broken_ = true;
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
      if (options_.maxPayloadBytes > 0 &&
          line.text.size() > options_.maxPayloadBytes + kMessageRoomBytes) {
        // Only an inline payload makes a message this long, and it would
        // be refused for its size: it is never read into a tree.
        writer_.Send(ErrorLine(PeekId(line.text), kInvalidParams,
                               "Invalid params: message of " + std::to_string(line.text.size()) +
                                   " bytes is larger than an inline payload may be (" +
                                   std::to_string(options_.maxPayloadBytes) + " bytes)"));
        continue;
      }
      try {
        Handle(line.text);
      } catch (const std::bad_alloc&) {
        line = Line{};
        (void)core::ArmMemoryReserve();
        writer_.Send(ErrorLine(nullptr, kInternalError, "Internal error: out of memory while the message was read"));
      }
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
      std::string answer = Finish(job);
      {
        std::lock_guard<std::mutex> lock(mu_);
        running_.reset();
        runningId_ = nullptr;
      }
      if (!job.control->cancelled) writer_.Send(answer);
    }
  }

  // The answer line of a call. A call that runs out of memory (or fails in
  // any way the command did not catch) ends with an error of its own; the
  // session goes on, with the memory reserve set aside again.
  std::string Finish(Job& job) {
    std::string failure;
    try {
      (void)core::ArmMemoryReserve();
      return ResultLine(job.id, RunJob(job));
    } catch (const std::bad_alloc&) {
      failure = "Internal error: out of memory while the call ran";
    } catch (const std::exception& e) {
      failure = std::string("Internal error: ") + e.what();
    }
    (void)core::ArmMemoryReserve();
    return ErrorLine(job.id, kInternalError, failure);
  }

  OrderedJson RunJob(Job& job) {
    const Tool& tool = *job.tool;
    auto line = ToCommandLine(tool, job.arguments);
    if (auto* raw = std::get_if<std::string>(&line)) {
      return CallResult(options_.host.usageError(tool.path, *raw), options_.annotate);
    }
    CallLine& call = std::get<CallLine>(line);
    std::optional<ProgressReporter> progress;
    if (!job.progressToken.is_null()) {
      progress.emplace(writer_, job.progressToken);
      job.control->progress = [&progress](std::uint64_t sent, std::uint64_t total) {
        progress->Report(sent, total);
      };
      // A command that works in steps reports each one as it ends.
      job.control->step = [this, &job](std::uint64_t done, std::uint64_t total,
                                       const std::string& message) {
        OrderedJson params = OrderedJson::object();
        params["progressToken"] = OrderedJson(job.progressToken);
        params["progress"] = done;
        params["total"] = total;
        params["message"] = message;
        writer_.Send(NotificationLine("notifications/progress", params));
      };
    }
    core::CurrentCallScope scope(*job.control);
    return CallResult(options_.host.run(call.args, call.payload), options_.annotate);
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

OrderedJson CallResult(core::Outcome outcome,
                       const std::function<void(OrderedJson& envelope)>& annotate) {
  const bool failed = outcome.exitCode != 0;
  OrderedJson result = OrderedJson::object();
  OrderedJson block = {{"type", "text"}};
  if (outcome.document && outcome.document->is_object()) {
    OrderedJson& envelope = *outcome.document;
    if (failed) envelope["exitCode"] = outcome.exitCode;
    if (annotate) annotate(envelope);
    auto text = core::WriteJSON(envelope, {.indent = 0});
    block["text"] = text.ok() ? std::move(*text) : core::ToValidUTF8(outcome.text);
    result["content"] = OrderedJson::array({block});
    result["structuredContent"] = std::move(envelope);
  } else {
    block["text"] = core::ToValidUTF8(outcome.text);
    result["content"] = OrderedJson::array({block});
  }
  result["isError"] = failed;
  return result;
}

void Serve(const ServerOptions& options) { Server(options).Run(); }

}  // namespace vmer::mcp
