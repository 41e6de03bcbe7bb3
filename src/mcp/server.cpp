#include "mcp/server.hpp"

#include "core/call.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/json_measure.hpp"
#include "core/memory.hpp"
#include "core/utc.hpp"
#include "mcp/instructions.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/message.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <map>
#include <thread>
#include <ctime>

#include <unistd.h>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

// Room in a message for everything but an inline payload.
constexpr std::size_t kMessageRoomBytes = std::size_t{1} << 20;

// Progress notifications of one call are sent at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Tasks: how many are kept at once, how long a finished one's result is
// kept (a client may ask for less), and how often a client should poll.
constexpr std::size_t kMaxTasks = 64;
constexpr std::int64_t kTaskTtlMs = 60 * 60 * 1000;
constexpr std::int64_t kTaskPollMs = 500;

// Calls received and not yet started, in both lanes together: a client
// that sends more without waiting for answers is refused, not queued.
constexpr std::size_t kMaxWaitingCalls = 256;

constexpr const char* kNoWorker = "Internal error: no thread could be started to run the call";
std::string TooManyWaiting() {
  return "Invalid Request: " + std::to_string(kMaxWaitingCalls) +
         " calls are already waiting to run; wait for an answer";
}

std::string UtcNow() {
  std::timespec ts{};
  ::timespec_get(&ts, TIME_UTC);
  return core::FormatUTC(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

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
  std::string taskId;  // empty: answered as the call's own result
  std::shared_ptr<core::CallControl> control = std::make_shared<core::CallControl>();
};

// A notifications/progress line; total 0: not known.
std::string ProgressLine(const Json& token, std::uint64_t progress, std::uint64_t total,
                         const std::string& message) {
  OrderedJson params = OrderedJson::object();
  params["progressToken"] = OrderedJson(token);
  params["progress"] = progress;
  if (total > 0) params["total"] = total;
  params["message"] = message;
  return NotificationLine("notifications/progress", params);
}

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
    writer_.Send(ProgressLine(token_, progress, total > 0 ? base_ + total : 0, "bytes sent"));
  }

 private:
  Writer& writer_;
  Json token_;
  std::uint64_t base_ = 0, last_ = 0, lastTotal_ = 0, reported_ = 0;
  std::chrono::steady_clock::time_point lastSent_{};
};

// A task-augmented call: its state, and its answer once the call ended.
struct Task {
  std::string id;
  std::string status = "working";  // working, completed, failed, cancelled
  std::string statusMessage;
  std::string createdAt, lastUpdatedAt;
  std::int64_t ttlMs = kTaskTtlMs;
  std::chrono::steady_clock::time_point expires = std::chrono::steady_clock::time_point::max();
  std::shared_ptr<core::CallControl> control;
  std::optional<OrderedJson> result;  // a CallToolResult
  int errorCode = 0;                  // or a JSON-RPC error
  std::string errorMessage;
  std::vector<Json> waiting;  // ids of tasks/result requests not yet answered

  bool Terminal() const { return status != "working"; }
  OrderedJson Describe() const {
    OrderedJson t = OrderedJson::object();
    t["taskId"] = id;
    t["status"] = status;
    t["ttl"] = ttlMs;
    t["createdAt"] = createdAt;
    t["lastUpdatedAt"] = lastUpdatedAt;
    t["pollInterval"] = kTaskPollMs;
    if (!statusMessage.empty()) t["statusMessage"] = statusMessage;
    return t;
  }
};

// What a finished call answers: a result, or a JSON-RPC error.
struct Ending {
  std::optional<OrderedJson> result;
  int code = 0;
  std::string message;
};

// Calls wait in a lane for one of its workers, started as needed up to
// its limit: calls that may change something run one at a time, in the
// order received; calls of read-only tools run beside them (and beside
// each other), so a query is answered while an upload runs.
struct Lane {
  explicit Lane(std::size_t n) : limit(n) {}
  std::deque<Job> queue;
  std::condition_variable wake;
  std::vector<std::thread> threads;
  std::size_t free = 0;  // workers not running a call
  std::size_t limit;
};

// A call being run, for notifications/cancelled.
struct Running {
  std::shared_ptr<core::CallControl> control;
  Json id;
  bool task = false;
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
      if (!core::FitsInputTreeBudget(line.text)) {
        // Read into a tree, it would take far more memory than its text.
        writer_.Send(ErrorLine(
            nullptr, kInvalidRequest,
            "Invalid Request: message too large: its tree would take more than " +
                std::to_string(core::InputTreeBudget(line.text.size())) + " bytes of memory"));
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
    // Only this thread starts workers, so the lists no longer change.
    for (Lane* lane : {&writes_, &reads_}) {
      lane->wake.notify_all();
      for (auto& t : lane->threads) t.join();
    }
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
      if (CursorRefused(m)) return;
      return Answer(m.id, toolList_);
    }
    if (m.method == "tools/call") return Call(m);
    if (m.method.rfind("tasks/", 0) == 0) return TaskRequest(m);
    if (m.method == "resources/list") {
      if (CursorRefused(m)) return;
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

  // Every list is one page: no cursor was ever given out, and one given is
  // refused (true).
  bool CursorRefused(const Message& m) {
    if (core::Member(m.params, "cursor") == nullptr) return false;
    Fail(m.id, kInvalidParams, "Invalid params: unknown cursor");
    return true;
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
    // Tasks came with 2025-11-25; older revisions do not know the capability.
    if (chosen == "2025-11-25") {
      result["capabilities"]["tasks"] = {
          {"list", OrderedJson::object()},
          {"cancel", OrderedJson::object()},
          {"requests", {{"tools", {{"call", OrderedJson::object()}}}}}};
    }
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
    const Json* task = core::Member(m.params, "task");
    if (task != nullptr && !task->is_object()) {
      return Fail(m.id, kInvalidParams, "Invalid params: task must be an object");
    }
    if (task == nullptr) {
      std::unique_lock<std::mutex> lock(mu_);
      if (!RoomToWait()) {
        lock.unlock();
        return Fail(m.id, kInvalidRequest, TooManyWaiting());
      }
      if (Enqueue(std::move(job))) return;
      lock.unlock();
      return Fail(m.id, kInternalError, kNoWorker);
    }
    if (!tool->taskSupport) {
      return Fail(m.id, kMethodNotFound,
                  "Method not found: tool " + core::Quote(tool->name) + " does not run as a task");
    }
    std::int64_t ttl = kTaskTtlMs;
    if (const Json* t = core::Member(*task, "ttl")) {
      if (!t->is_number() || t->get<double>() < 0) {
        return Fail(m.id, kInvalidParams, "Invalid params: task.ttl must be a number of milliseconds");
      }
      // Capped before it is made an integer: a larger count has no integer.
      const double asked = t->get<double>();
      ttl = asked >= static_cast<double>(kTaskTtlMs) ? kTaskTtlMs : static_cast<std::int64_t>(asked);
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!RoomToWait()) {
        lock.unlock();
        return Fail(m.id, kInvalidRequest, TooManyWaiting());
      }
      DropExpiredTasks();
      if (tasks_.size() >= kMaxTasks) {
        // Room is made by forgetting the oldest finished task; running and
        // queued ones are never dropped.
        auto oldest = std::find_if(tasks_.begin(), tasks_.end(),
                                   [](const auto& kv) { return kv.second.Terminal(); });
        if (oldest == tasks_.end()) {
          return Fail(m.id, kInvalidRequest,
                      "Invalid Request: " + std::to_string(kMaxTasks) +
                          " tasks are already running or waiting; wait for one to end");
        }
        tasks_.erase(oldest);
      }
      Task t;
      t.id = "task-" + std::to_string(++taskCount_);
      t.createdAt = t.lastUpdatedAt = UtcNow();
      t.ttlMs = ttl;
      t.control = job.control;
      job.taskId = t.id;
      Task& kept = tasks_.emplace(taskCount_, std::move(t)).first->second;
      // Answered before the call is queued, so nothing the call sends (its
      // progress) comes before the task it belongs to.
      Answer(m.id, OrderedJson{{"task", kept.Describe()}});
      if (!Enqueue(std::move(job))) {
        kept.errorCode = kInternalError;
        kept.errorMessage = kept.statusMessage = kNoWorker;
        EndTask(kept, "failed");
      }
    }
  }

  // Called with mu_ held: true when another call may wait.
  bool RoomToWait() const { return writes_.queue.size() + reads_.queue.size() < kMaxWaitingCalls; }

  // Called with mu_ held: queues a call in its lane, and starts a worker
  // there when every one it has is busy and it may have another. False
  // when the lane has no worker and none could be started: the call is not
  // queued.
  bool Enqueue(Job job) {
    Lane& lane = job.tool->readOnly && options_.readWorkers > 0 ? reads_ : writes_;
    lane.queue.push_back(std::move(job));
    if (lane.queue.size() > lane.free && lane.threads.size() < lane.limit) {
      try {
        lane.threads.emplace_back([this, &lane] { Work(lane); });
        ++lane.free;
      } catch (const std::system_error&) {
        // The call waits for a busy worker of its lane, if there is one.
        if (lane.threads.empty()) {
          lane.queue.pop_back();
          return false;
        }
      }
    }
    lane.wake.notify_one();
    return true;
  }

  // Called with mu_ held.
  void DropExpiredTasks() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second.Terminal() && it->second.waiting.empty() && it->second.expires <= now) {
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Called with mu_ held.
  Task* FindTask(const Json& params) {
    const Json* id = core::Member(params, "taskId");
    if (id == nullptr || !id->is_string()) return nullptr;
    for (auto& [n, t] : tasks_) {
      if (t.id == id->get<std::string>()) return &t;
    }
    return nullptr;
  }

  // Called with mu_ held: the task ends now, its result kept for its ttl.
  void EndTask(Task& t, std::string status) {
    t.status = std::move(status);
    t.lastUpdatedAt = UtcNow();
    t.expires = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.ttlMs);
  }

  // The answer of tasks/result for a task that has ended.
  std::string TaskResultLine(const Json& id, const Task& t) {
    if (t.status == "cancelled") {
      return ErrorLine(id, kInvalidParams, "Invalid params: task " + core::Quote(t.id) + " was cancelled");
    }
    if (!t.result) return ErrorLine(id, t.errorCode, t.errorMessage);
    OrderedJson result = *t.result;
    result["_meta"] = {{"io.modelcontextprotocol/related-task", {{"taskId", t.id}}}};
    return ResultLine(id, result);
  }

  void TaskRequest(const Message& m) {
    if (m.method == "tasks/list" && CursorRefused(m)) return;
    std::string line;
    {
      std::lock_guard<std::mutex> lock(mu_);
      DropExpiredTasks();
      if (m.method == "tasks/list") {
        OrderedJson list = OrderedJson::array();
        for (const auto& [n, t] : tasks_) list.push_back(t.Describe());
        line = ResultLine(m.id, OrderedJson{{"tasks", std::move(list)}});
      } else if (m.method != "tasks/get" && m.method != "tasks/result" &&
                 m.method != "tasks/cancel") {
        line = ErrorLine(m.id, kMethodNotFound, "Method not found: " + m.method);
      } else if (Task* t = FindTask(m.params); t == nullptr) {
        line = ErrorLine(m.id, kInvalidParams, "Invalid params: unknown taskId");
      } else if (m.method == "tasks/get") {
        line = ResultLine(m.id, t->Describe());
      } else if (m.method == "tasks/result") {
        // Answered when the task ends; the reader goes on meanwhile.
        if (!t->Terminal()) {
          t->waiting.push_back(m.id);
          return;
        }
        line = TaskResultLine(m.id, *t);
      } else if (t->Terminal()) {
        line = ErrorLine(m.id, kInvalidParams,
                         "Invalid params: task " + core::Quote(t->id) + " has already ended (" +
                             t->status + ")");
      } else {
        // A queued call is skipped, a running one is asked to stop; its
        // outcome is dropped when it ends.
        t->control->cancelled = true;
        t->statusMessage = "cancelled by the client";
        EndTask(*t, "cancelled");
        line = ResultLine(m.id, t->Describe());
        for (const Json& waiter : t->waiting) writer_.Send(TaskResultLine(waiter, *t));
        t->waiting.clear();
      }
    }
    writer_.Send(line);
  }

  // A cancelled call that has not started is dropped; a running one is
  // asked to stop. Either way no answer is sent for it.
  void Cancel(const Json& params) {
    const Json* id = core::Member(params, "requestId");
    if (id == nullptr) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A task's request was answered when the task was created: a task is
    // stopped through tasks/cancel only.
    for (Lane* lane : {&writes_, &reads_}) {
      for (auto& job : lane->queue) {
        if (job.taskId.empty() && job.id == *id) job.control->cancelled = true;
      }
    }
    for (auto& r : running_) {
      if (!r.task && r.id == *id) r.control->cancelled = true;
    }
  }

  // A worker of one lane: runs its calls in the order received until the
  // input has ended and nothing is left.
  void Work(Lane& lane) {
    for (;;) {
      Job job;
      std::list<Running>::iterator running;
      {
        std::unique_lock<std::mutex> lock(mu_);
        lane.wake.wait(lock, [&] { return !lane.queue.empty() || inputEnded_; });
        if (lane.queue.empty()) return;
        job = std::move(lane.queue.front());
        lane.queue.pop_front();
        if (job.control->cancelled) continue;
        --lane.free;
        running = running_.insert(running_.end(),
                                  Running{job.control, job.id, !job.taskId.empty()});
      }
      Ending end = Finish(job);
      std::vector<std::string> lines;
      {
        std::lock_guard<std::mutex> lock(mu_);
        running_.erase(running);
        ++lane.free;
        if (!job.taskId.empty()) lines = KeepTaskResult(job.taskId, std::move(end));
      }
      if (job.taskId.empty() && !job.control->cancelled) {
        writer_.Send(end.result ? ResultLine(job.id, *end.result)
                                : ErrorLine(job.id, end.code, end.message));
      }
      for (const auto& line : lines) writer_.Send(line);
    }
  }

  // Called with mu_ held: keeps a task's outcome and gives the answers of
  // the tasks/result requests that waited for it.
  std::vector<std::string> KeepTaskResult(const std::string& taskId, Ending end) {
    std::vector<std::string> lines;
    auto it = std::find_if(tasks_.begin(), tasks_.end(),
                           [&](const auto& kv) { return kv.second.id == taskId; });
    if (it == tasks_.end() || it->second.Terminal()) return lines;  // cancelled meanwhile
    Task& t = it->second;
    const bool failed = !end.result || (*end.result)["isError"] == true;
    t.result = std::move(end.result);
    t.errorCode = end.code;
    t.errorMessage = std::move(end.message);
    if (!t.result) t.statusMessage = t.errorMessage;
    EndTask(t, failed ? "failed" : "completed");
    for (const Json& waiter : t.waiting) lines.push_back(TaskResultLine(waiter, t));
    t.waiting.clear();
    return lines;
  }

  // The answer line of a call. A call that runs out of memory (or fails in
  // any way the command did not catch) ends with an error of its own; the
  // session goes on, with the memory reserve set aside again.
  Ending Finish(Job& job) {
    std::string failure;
    try {
      (void)core::ArmMemoryReserve();
      return Ending{RunJob(job), 0, {}};
    } catch (const std::bad_alloc&) {
      failure = "Internal error: out of memory while the call ran";
    } catch (const std::exception& e) {
      failure = std::string("Internal error: ") + e.what();
    }
    (void)core::ArmMemoryReserve();
    return Ending{std::nullopt, kInternalError, failure};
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
        writer_.Send(ProgressLine(job.progressToken, done, total, message));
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
  Lane writes_{1};
  Lane reads_{options_.readWorkers};
  bool inputEnded_ = false;
  std::list<Running> running_;
  std::map<std::uint64_t, Task> tasks_;  // by creation order
  std::uint64_t taskCount_ = 0;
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
