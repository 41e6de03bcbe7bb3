// The tasks of one session: what each task-augmented call is, and its
// answer once the call has ended. Plain data without threads or I/O: every
// operation returns the lines to send, which the caller sends after it has
// let go of its lock.
#pragma once

#include "core/call.hpp"
#include "core/json.hpp"
#include "mcp/sink.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vmer::mcp {

// How many tasks are kept at once, how long a finished one's result is
// kept (a client may ask for less), and how often a client should poll.
inline constexpr std::size_t kMaxTasks = 64;
inline constexpr std::int64_t kTaskTtlMs = 60 * 60 * 1000;
inline constexpr std::int64_t kTaskPollMs = 500;

// What a finished call answers: a result, or a JSON-RPC error.
struct Ending {
  std::optional<core::OrderedJson> result;
  int code = 0;
  std::string message;
};

// The _meta member that ties a message to a task.
core::OrderedJson RelatedTaskMeta(const std::string& taskId);

class TaskTable {
 public:
  using Clock = std::chrono::steady_clock;

  // A new working task for a call; its answer (the CreateTaskResult) is
  // created.task. Without room (every kept task still running) nothing is
  // created and error says why.
  struct Created {
    std::string id;
    core::OrderedJson answer;
    std::string error;
  };
  Created Create(std::int64_t ttlMs, std::shared_ptr<core::CallControl> control);

  // The answers of tasks/get, tasks/list, tasks/result and tasks/cancel to
  // the request id, sent to reply. tasks/result of a working task is kept
  // and answered when the task ends: nothing is returned then.
  Outgoings Get(const core::Json& id, const core::Json& params, const SinkPtr& reply);
  Outgoings List(const core::Json& id, const SinkPtr& reply);
  Outgoings Result(const core::Json& id, const core::Json& params, const SinkPtr& reply);
  Outgoings Cancel(const core::Json& id, const core::Json& params, const SinkPtr& reply);

  // The call of taskId ended: its outcome is kept for the task's ttl and the
  // waiting tasks/result requests are answered. Nothing when the task was
  // cancelled meanwhile or is gone.
  Outgoings Finish(const std::string& taskId, Ending end);
  // Ends a working task as failed with a JSON-RPC error (its call could
  // not be queued).
  Outgoings Fail(const std::string& taskId, int code, const std::string& message);

  // Forgets finished tasks whose ttl has passed.
  void Expire(Clock::time_point now = Clock::now());

 private:
  struct Waiter {
    core::Json id;
    SinkPtr to;
  };
  struct Task {
    std::string id;
    std::string status = "working";  // working, completed, failed, cancelled
    std::string statusMessage;
    std::string createdAt, lastUpdatedAt;
    std::int64_t ttlMs = kTaskTtlMs;
    Clock::time_point expires = Clock::time_point::max();
    std::shared_ptr<core::CallControl> control;
    Ending ending;
    std::vector<Waiter> waiting;

    bool Terminal() const { return status != "working"; }
    core::OrderedJson Describe() const;
  };

  Task* Find(const core::Json& params);
  void End(Task& t, std::string status);
  Outgoings AnswerWaiters(Task& t);
  static std::string ResultLineOf(const core::Json& id, const Task& t);

  std::map<std::uint64_t, Task> tasks_;  // by creation order
  std::uint64_t count_ = 0;
};

}  // namespace vmer::mcp
