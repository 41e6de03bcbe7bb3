/*
 * Keeps a session's tasks in one map and turns each request about them into lines for the caller
 * to send. A task starts as working and ends once, through Finish, Fail or Cancel; each of these
 * stores the outcome, starts the retention time and answers the requests parked by Result. Expired
 * tasks are dropped when a request or a new task comes in, since no timer runs here. Nothing here
 * locks, so calls on one table must not overlap.
 */
#include "mcp/task_table.hpp"

#include "core/digest.hpp"
#include "core/text.hpp"
#include "core/utc.hpp"
#include "mcp/message.hpp"

#include <algorithm>
#include <ctime>

namespace vmer::mcp {
namespace {

using core::Json;
using core::OrderedJson;

std::string TaskTimeNow() {
  std::timespec ts{};
  ::timespec_get(&ts, TIME_UTC);
  // Nanoseconds are cut, not rounded, to milliseconds: 987654321 becomes 987.
  return core::FormatUTC(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// What a failed call's task says about it: the error of its envelope, or a
// general line when the answer has none.
std::string FailureMessage(const OrderedJson& result) {
  auto content = result.find("structuredContent");
  if (content != result.end() && content->is_object()) {
    auto error = content->find("error");
    if (error != content->end() && error->is_object()) {
      auto message = error->find("message");
      // An empty message counts as none, so the general line is used even when details are
      // present.
      if (message != error->end() && message->is_string() && !message->get<std::string>().empty()) {
        // Details written as a line say what the message does not.
        auto details = error->find("details");
        if (details != error->end() && details->is_string() &&
            !details->get<std::string>().empty()) {
          // With message "upload failed" and details "disk full" this gives "upload failed: disk
          // full". Details of another type, such as an object, are left out.
          return message->get<std::string>() + ": " + details->get<std::string>();
        }
        return message->get<std::string>();
      }
    }
  }
  return "the call ended with an error";
}

}  // namespace

OrderedJson RelatedTaskMeta(const std::string& taskId) {
  return OrderedJson{{"io.modelcontextprotocol/related-task", {{"taskId", taskId}}}};
}

OrderedJson TaskTable::Task::Describe() const {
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

TaskTable::Created TaskTable::Create(std::int64_t ttlMs,
                                     std::shared_ptr<core::CallControl> control) {
  // Expired tasks go first, so that they neither take up room nor cost a newer finished task its
  // place.
  Expire();
  // The map runs in creation order, so oldest means created first, not ended first: if task 1
  // still works and 2 and 3 have ended, 2 goes even when 3 ended earlier.
  if (tasks_.size() >= kMaxTasks) {
    // Room is made by forgetting the oldest finished task; running and
    // queued ones are never dropped.
    auto oldest = std::find_if(tasks_.begin(), tasks_.end(),
                               [](const auto& kv) { return kv.second.Terminal(); });
    if (oldest == tasks_.end()) {
      return {{},
              {},
              "Invalid Request: " + std::to_string(kMaxTasks) +
                  " tasks are already running or waiting; wait for one to end"};
    }
    tasks_.erase(oldest);
  }
  Task t;
  // 128 random bits: a task id names nothing else and cannot be guessed.
  t.id = core::RandomHex(16);
  t.createdAt = t.lastUpdatedAt = TaskTimeNow();
  t.ttlMs = ttlMs;
  t.control = std::move(control);
  // The counter only grows, so keys keep creation order even after erasures. The reference stays
  // valid because map nodes do not move.
  Task& kept = tasks_.emplace(++count_, std::move(t)).first->second;
  return {kept.id, OrderedJson{{"task", kept.Describe()}}, {}};
}

void TaskTable::Expire(Clock::time_point now) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // A working task never expires, however long it runs. With a ttl of 0 an ended task goes at
    // the next call here, so its result reaches only requests that were already waiting.
    if (it->second.Terminal() && it->second.waiting.empty() && it->second.expires <= now) {
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

// A missing or non-string taskId gives null just as an unknown one does, so callers answer both
// alike. The pointer is good only until the task is erased, which is why callers run Expire before
// this and not after.
TaskTable::Task* TaskTable::Find(const Json& params) {
  const Json* id = core::Member(params, "taskId");
  if (id == nullptr || !id->is_string()) return nullptr;
  for (auto& [n, t] : tasks_) {
    if (t.id == id->get<std::string>()) return &t;
  }
  return nullptr;
}

void TaskTable::End(Task& t, std::string status) {
  t.status = std::move(status);
  t.lastUpdatedAt = TaskTimeNow();
  // The ttl counts from the end of the call, not from its creation: with 60000 ms, a task that ran
  // for 45 s is kept until 105 s after it began. The steady clock keeps this unaffected by changes
  // to the system time.
  t.expires = Clock::now() + std::chrono::milliseconds(t.ttlMs);
}

std::string TaskTable::ResultLineOf(const Json& id, const Task& t) {
  // Checked first because a cancelled task has no stored ending to read.
  if (t.status == "cancelled") {
    return ErrorLine(id, kInvalidParams,
                     "Invalid params: task " + core::Quote(t.id) + " was cancelled");
  }
  if (!t.ending.result) return ErrorLine(id, t.ending.code, t.ending.message);
  // Works on a copy, as the same result can be asked for again until the task is dropped. A _meta
  // already in the result is replaced.
  OrderedJson result = *t.ending.result;
  result["_meta"] = RelatedTaskMeta(t.id);
  return ResultLine(id, result);
}

Outgoings TaskTable::AnswerWaiters(Task& t) {
  Outgoings lines;
  for (const Waiter& w : t.waiting) lines.push_back({w.to, ResultLineOf(w.id, t)});
  // Cleared so that no request is answered twice, and because Expire keeps a task while this list
  // has entries.
  t.waiting.clear();
  return lines;
}

Outgoings TaskTable::List(const Json& id, const SinkPtr& reply) {
  Expire();
  OrderedJson list = OrderedJson::array();
  for (const auto& [n, t] : tasks_) list.push_back(t.Describe());
  return {{reply, ResultLine(id, OrderedJson{{"tasks", std::move(list)}})}};
}

Outgoings TaskTable::Get(const Json& id, const Json& params, const SinkPtr& reply) {
  Expire();
  Task* t = Find(params);
  if (t == nullptr)
    return {{reply, ErrorLine(id, kInvalidParams, "Invalid params: unknown taskId")}};
  return {{reply, ResultLine(id, t->Describe())}};
}

Outgoings TaskTable::Result(const Json& id, const Json& params, const SinkPtr& reply) {
  Expire();
  Task* t = Find(params);
  if (t == nullptr)
    return {{reply, ErrorLine(id, kInvalidParams, "Invalid params: unknown taskId")}};
  if (!t->Terminal()) {
    // The request's own id and sink are kept, so several requests can wait on one task and each
    // gets its answer where it asked.
    t->waiting.push_back({id, reply});
    return {};
  }
  return {{reply, ResultLineOf(id, *t)}};
}

Outgoings TaskTable::Cancel(const Json& id, const Json& params, const SinkPtr& reply) {
  Expire();
  Task* t = Find(params);
  if (t == nullptr)
    return {{reply, ErrorLine(id, kInvalidParams, "Invalid params: unknown taskId")}};
  if (t->Terminal()) {
    return {{reply, ErrorLine(id, kInvalidParams,
                              "Invalid params: task " + core::Quote(t->id) +
                                  " has already ended (" + t->status + ")")}};
  }
  // A queued call is skipped, a running one is asked to stop; its outcome
  // is dropped when it ends. A call whose request has already left cannot
  // be taken back: it ends with its real result.
  if (!t->control->Cancel()) {
    return {{reply, ErrorLine(id, kInvalidParams,
                              "Invalid params: task " + core::Quote(t->id) +
                                  " can no longer be cancelled: its publish request has been "
                                  "sent; it stops before its next step and ends with its real "
                                  "result")}};
  }
  // Set before Describe runs below, so that the answer to the cancel request carries it.
  t->statusMessage = "cancelled by the client";
  End(*t, "cancelled");
  Outgoings lines = {{reply, ResultLine(id, t->Describe())}};
  // The cancel request is answered first, then the waiting ones, each with an error saying the
  // task was cancelled.
  for (auto& line : AnswerWaiters(*t)) lines.push_back(std::move(line));
  return lines;
}

Outgoings TaskTable::Finish(const std::string& taskId, Ending end) {
  auto it = std::find_if(tasks_.begin(), tasks_.end(),
                         [&](const auto& kv) { return kv.second.id == taskId; });
  // The first ending stands: a late outcome must not overwrite a status the client has already
  // been told.
  if (it == tasks_.end() || it->second.Terminal()) return {};  // cancelled meanwhile
  Task& t = it->second;
  // A result with isError true marks the task failed, yet tasks/result still returns that result
  // and not a JSON-RPC error.
  const bool failed = !end.result || (*end.result)["isError"] == true;
  if (!end.result) {
    t.statusMessage = end.message;
  } else if (failed) {
    t.statusMessage = FailureMessage(*end.result);
  }
  // Moved only after the messages above were read from it, and before the waiters are answered,
  // since their lines are built from the stored ending.
  t.ending = std::move(end);
  End(t, failed ? "failed" : "completed");
  return AnswerWaiters(t);
}

Outgoings TaskTable::Fail(const std::string& taskId, int code, const std::string& message) {
  // Without a result, the message serves twice: as the task's statusMessage and as the error text
  // that tasks/result returns with the code.
  return Finish(taskId, Ending{std::nullopt, code, message});
}

}  // namespace vmer::mcp
