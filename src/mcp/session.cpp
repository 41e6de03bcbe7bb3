#include "mcp/session.hpp"

#include "core/call.hpp"
#include "core/envelope.hpp"
#include "core/memory.hpp"
#include "core/text.hpp"
#include "mcp/instructions.hpp"
#include "mcp/prompts.hpp"
#include "mcp/task_table.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

// Progress notifications of one call are sent at most this often.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Calls received and not yet started, in both lanes together: a client
// that sends more without waiting for answers is refused, not queued.
constexpr std::size_t kMaxWaitingCalls = 256;

// The levels of logging/setLevel, least severe first.
constexpr std::string_view kLogLevels[] = {"debug", "info",     "notice", "warning",
                                           "error", "critical", "alert",  "emergency"};

// Tasks came with this revision: a task parameter of a session that agreed
// on an older one is not read.
constexpr std::string_view kTasksRevision = "2025-11-25";

constexpr const char* kNoWorker = "Internal error: no thread could be started to run the call";
std::string TooManyWaiting() {
  return "Invalid Request: " + std::to_string(kMaxWaitingCalls) +
         " calls are already waiting to run; wait for an answer";
}

// The arguments that name files of the machine the server runs on.
constexpr std::string_view kFileArguments[] = {"payload_file", "plan_file", "output"};

// The argument of a call that reads or writes a local file, or empty.
std::string LocalFileArgument(const Json& arguments) {
  for (auto name : kFileArguments) {
    if (core::Member(arguments, std::string(name)) != nullptr) return std::string(name);
  }
  if (const Json* source = core::Member(arguments, "source");
      source != nullptr && source->is_string()) {
    const std::string& s = source->get_ref<const std::string&>();
    if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) return "source";
  }
  return {};
}

}  // namespace

struct Session::Impl {
  struct Job {
    Json id;
    const Tool* tool = nullptr;
    Json arguments;
    Json progressToken;  // null: no progress wanted
    std::string taskId;  // empty: answered as the call's own result
    SinkPtr sink;        // where its progress and answer go
    std::shared_ptr<core::CallControl> control = std::make_shared<core::CallControl>();
  };

  // A notifications/progress line; total 0: not known. A task's carries the
  // task it belongs to.
  static std::string ProgressLine(const Job& job, std::uint64_t progress, std::uint64_t total,
                                  const std::string& message) {
    OrderedJson params = OrderedJson::object();
    params["progressToken"] = OrderedJson(job.progressToken);
    params["progress"] = progress;
    if (total > 0) params["total"] = total;
    params["message"] = message;
    if (!job.taskId.empty()) params["_meta"] = RelatedTaskMeta(job.taskId);
    return NotificationLine("notifications/progress", params);
  }

  // Sends notifications/progress for one call: cumulative over the transfers
  // it makes, increasing, at most every kProgressEvery and always at the end
  // of a transfer.
  class ProgressReporter {
   public:
    explicit ProgressReporter(const Job& job) : job_(job) {}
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
      job_.sink->Send(ProgressLine(job_, progress, total > 0 ? base_ + total : 0, "bytes sent"));
    }

   private:
    const Job& job_;
    std::uint64_t base_ = 0, last_ = 0, lastTotal_ = 0, reported_ = 0;
    std::chrono::steady_clock::time_point lastSent_{};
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

  Impl(const ServerOptions& o, SinkPtr s) : options(o), stream(std::move(s)) {
    OrderedJson list = OrderedJson::array();
    for (const auto& t : options.tools) list.push_back(t.definition);
    toolList = OrderedJson::object();
    toolList["tools"] = std::move(list);
  }

  using Handler = void (Impl::*)(const Message&, const SinkPtr&);
  struct Method {
    std::string_view name;
    bool beforeInitialize;  // answered in a session not yet initialized
    Handler handle;
  };
  static const Method* FindMethod(std::string_view name);

  void Handle(const Message& m, const SinkPtr& reply) {
    if (m.kind == Message::Kind::Response) return;  // no request of ours awaits one
    if (m.kind == Message::Kind::Notification) {
      if (m.method == "notifications/cancelled") CancelRequest(m.params);
      return;
    }
    const Method* method = FindMethod(m.method);
    if ((method == nullptr || !method->beforeInitialize) && !Initialized()) {
      return Fail(reply, m.id, kInvalidRequest, "Invalid Request: the session is not initialized");
    }
    if (method == nullptr)
      return Fail(reply, m.id, kMethodNotFound, "Method not found: " + m.method);
    (this->*method->handle)(m, reply);
  }

  bool Initialized() {
    std::lock_guard<std::mutex> lock(mu);
    return !version.empty();
  }

  static void Answer(const SinkPtr& reply, const Json& id, const OrderedJson& result) {
    reply->Send(ResultLine(id, result));
  }
  static void Fail(const SinkPtr& reply, const Json& id, int code, const std::string& message) {
    reply->Send(ErrorLine(id, code, message));
  }

  // Every list is one page: no cursor was ever given out, and one given is
  // refused (true).
  static bool CursorRefused(const Message& m, const SinkPtr& reply) {
    if (core::Member(m.params, "cursor") == nullptr) return false;
    Fail(reply, m.id, kInvalidParams, "Invalid params: unknown cursor");
    return true;
  }

  void Ping(const Message& m, const SinkPtr& reply) { Answer(reply, m.id, OrderedJson::object()); }

  void Initialize(const Message& m, const SinkPtr& reply) {
    const Json* asked = core::Member(m.params, "protocolVersion");
    if (asked == nullptr || !asked->is_string()) {
      return Fail(reply, m.id, kInvalidParams, "Invalid params: protocolVersion must be a string");
    }
    const auto& known = ProtocolVersions();
    std::string chosen = known.front();
    if (std::find(known.begin(), known.end(), asked->get<std::string>()) != known.end()) {
      chosen = asked->get<std::string>();
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!version.empty()) {
        return Fail(reply, m.id, kInvalidRequest,
                    "Invalid Request: the session is already initialized");
      }
      version = chosen;
    }
    OrderedJson result = OrderedJson::object();
    result["protocolVersion"] = chosen;
    result["capabilities"] = {{"tools", {{"listChanged", false}}},
                              {"resources", {{"listChanged", false}}},
                              {"prompts", {{"listChanged", false}}},
                              {"completions", OrderedJson::object()},
                              {"logging", OrderedJson::object()}};
    // Tasks came with 2025-11-25; older revisions do not know the capability.
    if (chosen == kTasksRevision) {
      result["capabilities"]["tasks"] = {
          {"list", OrderedJson::object()},
          {"cancel", OrderedJson::object()},
          {"requests", {{"tools", {{"call", OrderedJson::object()}}}}}};
    }
    result["serverInfo"] = {{"name", "vmer"}, {"version", options.version}};
    result["instructions"] = Instructions();
    Answer(reply, m.id, result);
  }

  void ToolsList(const Message& m, const SinkPtr& reply) {
    if (CursorRefused(m, reply)) return;
    Answer(reply, m.id, toolList);
  }

  void ResourcesList(const Message& m, const SinkPtr& reply) {
    if (CursorRefused(m, reply)) return;
    Answer(reply, m.id, ResourceList(options.resources));
  }

  void ResourceTemplatesList(const Message& m, const SinkPtr& reply) {
    if (CursorRefused(m, reply)) return;
    Answer(reply, m.id, OrderedJson{{"resourceTemplates", OrderedJson::array()}});
  }

  void ResourcesRead(const Message& m, const SinkPtr& reply) {
    ReadOutcome read = ReadResource(options.resources, m.params);
    if (!read.result) return Fail(reply, m.id, read.code, read.message);
    Answer(reply, m.id, *read.result);
  }

  void PromptsList(const Message& m, const SinkPtr& reply) {
    if (CursorRefused(m, reply)) return;
    Answer(reply, m.id, PromptList());
  }

  void PromptsGet(const Message& m, const SinkPtr& reply) {
    PromptOutcome got = GetPrompt(options.resources, m.params);
    if (!got.result) return Fail(reply, m.id, got.code, got.message);
    Answer(reply, m.id, *got.result);
  }

  void CompletionComplete(const Message& m, const SinkPtr& reply) {
    PromptOutcome got = Complete(m.params, options.host.accounts);
    if (!got.result) return Fail(reply, m.id, got.code, got.message);
    Answer(reply, m.id, *got.result);
  }

  void TasksList(const Message& m, const SinkPtr& reply) {
    if (CursorRefused(m, reply)) return;
    Outgoings lines;
    {
      std::lock_guard<std::mutex> lock(mu);
      lines = tasks.List(m.id, reply);
    }
    SendAll(lines);
  }

  // tasks/get, tasks/result and tasks/cancel: the table decides under the
  // lock, the lines go out after.
  using TaskOperation = Outgoings (TaskTable::*)(const Json&, const Json&, const SinkPtr&);
  template <TaskOperation operation>
  void OnTask(const Message& m, const SinkPtr& reply) {
    Outgoings lines;
    {
      std::lock_guard<std::mutex> lock(mu);
      lines = (tasks.*operation)(m.id, m.params, reply);
    }
    SendAll(lines);
  }

  void Call(const Message& m, const SinkPtr& reply) {
    const Json* name = core::Member(m.params, "name");
    if (name == nullptr || !name->is_string()) {
      return Fail(reply, m.id, kInvalidParams, "Invalid params: name must be a string");
    }
    auto tool = std::find_if(options.tools.begin(), options.tools.end(),
                             [&](const Tool& t) { return t.name == name->get<std::string>(); });
    if (tool == options.tools.end()) {
      return Fail(reply, m.id, kInvalidParams,
                  "Invalid params: unknown tool " + core::Quote(name->get<std::string>()));
    }
    const Json* arguments = core::Member(m.params, "arguments");
    if (arguments != nullptr && !arguments->is_object() && !arguments->is_null()) {
      return Fail(reply, m.id, kInvalidParams, "Invalid params: arguments must be an object");
    }
    Job job;
    job.id = m.id;
    job.tool = &*tool;
    job.sink = reply;
    job.arguments = arguments != nullptr && arguments->is_object() ? *arguments : Json::object();
    if (!options.localFiles) {
      if (std::string file = LocalFileArgument(job.arguments); !file.empty()) {
        return Answer(reply, m.id, FileRefused(file));
      }
    }
    if (const Json* meta = core::Member(m.params, "_meta")) {
      if (const Json* token = core::Member(*meta, "progressToken");
          token != nullptr && (token->is_string() || token->is_number())) {
        job.progressToken = *token;
      }
    }
    const Json* task = core::Member(m.params, "task");
    if (Version() != kTasksRevision) task = nullptr;  // the call runs as a plain one
    if (task != nullptr && !task->is_object()) {
      return Fail(reply, m.id, kInvalidParams, "Invalid params: task must be an object");
    }
    if (task == nullptr) {
      std::unique_lock<std::mutex> lock(mu);
      if (!RoomToWait()) {
        lock.unlock();
        return Fail(reply, m.id, kInvalidRequest, TooManyWaiting());
      }
      if (Enqueue(std::move(job))) return;
      lock.unlock();
      return Fail(reply, m.id, kInternalError, kNoWorker);
    }
    if (!tool->taskSupport) {
      return Fail(reply, m.id, kMethodNotFound,
                  "Method not found: tool " + core::Quote(tool->name) + " does not run as a task");
    }
    std::int64_t ttl = kTaskTtlMs;
    if (const Json* t = core::Member(*task, "ttl")) {
      if (!t->is_number() || t->get<double>() < 0) {
        return Fail(reply, m.id, kInvalidParams,
                    "Invalid params: task.ttl must be a number of milliseconds");
      }
      // Capped before it is made an integer: a larger count has no integer.
      const double asked = t->get<double>();
      ttl =
          asked >= static_cast<double>(kTaskTtlMs) ? kTaskTtlMs : static_cast<std::int64_t>(asked);
    }
    TaskTable::Created created;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!RoomToWait()) created.error = TooManyWaiting();
      if (created.error.empty()) created = tasks.Create(ttl, job.control);
    }
    if (!created.error.empty()) return Fail(reply, m.id, kInvalidRequest, created.error);
    // Answered before the call is queued, so nothing the call sends (its
    // progress) comes before the task it belongs to. The task's later
    // messages go to the session's stream.
    Answer(reply, m.id, created.answer);
    job.taskId = created.id;
    job.sink = stream;
    Outgoings lines;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!Enqueue(std::move(job))) lines = tasks.Fail(created.id, kInternalError, kNoWorker);
    }
    SendAll(lines);
  }

  // The answer of a call that names a file of the server's machine when
  // the server is reached over the network.
  OrderedJson FileRefused(const std::string& argument) const {
    core::Status refused =
        core::Error::Usage(argument +
                               " names a file on the server's machine, which is refused "
                               "when the server is reached over the network",
                           core::Json{{"argument", argument}})
            .WithHint(
                "传入内联内容（payload、plan 等对象参数，或 http(s) 地址的 source）；"
                "服务器经网络访问时不读写本机文件。");
    core::ErrorDocument made = core::MakeErrorDocument(refused, "run command");
    return CallResult(core::Outcome{made.exitCode, std::move(made.document), "", ""},
                      options.annotate);
  }

  void LoggingSetLevel(const Message& m, const SinkPtr& reply) {
    const Json* level = core::Member(m.params, "level");
    if (level == nullptr || !level->is_string() ||
        std::find(std::begin(kLogLevels), std::end(kLogLevels), level->get<std::string>()) ==
            std::end(kLogLevels)) {
      return Fail(reply, m.id, kInvalidParams,
                  "Invalid params: level must be one of debug, info, notice, warning, error, "
                  "critical, alert, emergency");
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      logLevel = level->get<std::string>();
    }
    Answer(reply, m.id, OrderedJson::object());
  }

  std::string Version() {
    std::lock_guard<std::mutex> lock(mu);
    return version;
  }

  // Called with mu held: true when another call may wait.
  bool RoomToWait() const { return writes.queue.size() + reads.queue.size() < kMaxWaitingCalls; }

  // Called with mu held: queues a call in its lane, and starts a worker
  // there when every one it has is busy and it may have another. False
  // when the lane has no worker and none could be started (or the session
  // is closing): the call is not queued.
  bool Enqueue(Job job) {
    if (closing) return false;
    Lane& lane = job.tool->readOnly && options.readWorkers > 0 ? reads : writes;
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

  // A cancelled call that has not started is dropped; a running one is
  // asked to stop. Either way no answer is sent for it, unless its request
  // had already left: then it is answered with its real result.
  void CancelRequest(const Json& params) {
    const Json* id = core::Member(params, "requestId");
    if (id == nullptr) return;
    std::lock_guard<std::mutex> lock(mu);
    // A task's request was answered when the task was created: a task is
    // stopped through tasks/cancel only.
    for (Lane* lane : {&writes, &reads}) {
      for (auto& job : lane->queue) {
        if (job.taskId.empty() && job.id == *id) (void)job.control->Cancel();
      }
    }
    for (auto& r : running) {
      if (!r.task && r.id == *id) (void)r.control->Cancel();
    }
  }

  void CancelAll() {
    std::lock_guard<std::mutex> lock(mu);
    for (Lane* lane : {&writes, &reads}) {
      for (auto& job : lane->queue) (void)job.control->Cancel();
    }
    for (auto& r : running) (void)r.control->Cancel();
  }

  bool Busy() {
    std::lock_guard<std::mutex> lock(mu);
    return !writes.queue.empty() || !reads.queue.empty() || !running.empty();
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closing) return;
      closing = true;
    }
    // No worker is started once closing is set, so the lists no longer
    // change.
    for (Lane* lane : {&writes, &reads}) {
      lane->wake.notify_all();
      for (auto& t : lane->threads) t.join();
    }
  }

  // A worker of one lane: runs its calls in the order received until the
  // session closes and nothing is left.
  void Work(Lane& lane) {
    for (;;) {
      Job job;
      std::list<Running>::iterator run;
      {
        std::unique_lock<std::mutex> lock(mu);
        lane.wake.wait(lock, [&] { return !lane.queue.empty() || closing; });
        if (lane.queue.empty()) return;
        job = std::move(lane.queue.front());
        lane.queue.pop_front();
        if (job.control->cancelled) continue;
        --lane.free;
        run = running.insert(running.end(), Running{job.control, job.id, !job.taskId.empty()});
      }
      Ending end = Finish(job);
      Outgoings lines;
      {
        std::lock_guard<std::mutex> lock(mu);
        running.erase(run);
        ++lane.free;
        if (!job.taskId.empty()) lines = tasks.Finish(job.taskId, std::move(end));
      }
      // A cancelled call is not answered, unless a request of it that
      // cannot be taken back had left: then its real result is.
      const bool dropped = job.control->cancelled && !job.control->Irrevocable();
      if (job.taskId.empty() && !dropped) {
        job.sink->Send(end.result ? ResultLine(job.id, *end.result)
                                  : ErrorLine(job.id, end.code, end.message));
      }
      SendAll(lines);
    }
  }

  // The outcome of a call. A call that runs out of memory (or fails in any
  // way the command did not catch) ends with an error of its own; the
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
      return CallResult(options.host.usageError(tool.path, *raw), options.annotate);
    }
    CallLine& call = std::get<CallLine>(line);
    std::optional<ProgressReporter> progress;
    if (!job.progressToken.is_null()) {
      progress.emplace(job);
      job.control->progress = [&progress](std::uint64_t sent, std::uint64_t total) {
        progress->Report(sent, total);
      };
      // A command that works in steps reports each one as it ends.
      job.control->step = [&job](std::uint64_t done, std::uint64_t total,
                                 const std::string& message) {
        job.sink->Send(ProgressLine(job, done, total, message));
      };
    }
    core::CurrentCallScope scope(*job.control);
    core::Outcome outcome = options.host.run(call.args, call.payload);
    SendWarnings(job, outcome.warnings);
    return CallResult(std::move(outcome), options.annotate);
  }

  // A call's warnings as notifications/message, one a line, when the
  // client asked for warnings (logging/setLevel); before its answer, on its
  // stream.
  void SendWarnings(const Job& job, const std::string& warnings) {
    if (warnings.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!LevelShown("warning")) return;
    }
    std::size_t at = 0;
    while (at < warnings.size()) {
      std::size_t end = std::min(warnings.find('\n', at), warnings.size());
      std::string line = core::ToValidUTF8(warnings.substr(at, end - at));
      at = end + 1;
      if (core::TrimSpace(line).empty()) continue;
      OrderedJson params = {{"level", "warning"}, {"logger", "vmer"}, {"data", line}};
      if (!job.taskId.empty()) params["_meta"] = RelatedTaskMeta(job.taskId);
      job.sink->Send(NotificationLine("notifications/message", params));
    }
  }

  // Called with mu held: true when messages of level reach the client.
  bool LevelShown(std::string_view level) const {
    auto rank = [](std::string_view l) {
      return std::find(std::begin(kLogLevels), std::end(kLogLevels), l) - std::begin(kLogLevels);
    };
    return !logLevel.empty() && rank(level) >= rank(logLevel);
  }

  const ServerOptions& options;
  SinkPtr stream;
  OrderedJson toolList;

  mutable std::mutex mu;
  std::string version;   // empty until initialized
  std::string logLevel;  // empty: no messages until logging/setLevel
  Lane writes{1};
  Lane reads{options.readWorkers};
  bool closing = false;
  std::list<Running> running;
  TaskTable tasks;
};

// The methods a session answers, in place of a chain of comparisons.
const Session::Impl::Method* Session::Impl::FindMethod(std::string_view name) {
  static const Method kMethods[] = {
      {"ping", true, &Impl::Ping},
      {"initialize", true, &Impl::Initialize},
      {"tools/list", false, &Impl::ToolsList},
      {"tools/call", false, &Impl::Call},
      {"tasks/list", false, &Impl::TasksList},
      {"tasks/get", false, &Impl::OnTask<&TaskTable::Get>},
      {"tasks/result", false, &Impl::OnTask<&TaskTable::Result>},
      {"tasks/cancel", false, &Impl::OnTask<&TaskTable::Cancel>},
      {"resources/list", false, &Impl::ResourcesList},
      {"resources/templates/list", false, &Impl::ResourceTemplatesList},
      {"resources/read", false, &Impl::ResourcesRead},
      {"prompts/list", false, &Impl::PromptsList},
      {"prompts/get", false, &Impl::PromptsGet},
      {"completion/complete", false, &Impl::CompletionComplete},
      {"logging/setLevel", false, &Impl::LoggingSetLevel},
  };
  for (const Method& entry : kMethods) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

Session::Session(const ServerOptions& options, SinkPtr stream)
    : impl_(std::make_unique<Impl>(options, std::move(stream))) {}
Session::~Session() { impl_->Close(); }
void Session::Handle(const Message& message, const SinkPtr& reply) {
  impl_->Handle(message, reply);
}
void Session::CancelAll() { impl_->CancelAll(); }
void Session::Close() { impl_->Close(); }
bool Session::Busy() const { return impl_->Busy(); }
std::string Session::Version() const { return impl_->Version(); }

}  // namespace vmer::mcp
