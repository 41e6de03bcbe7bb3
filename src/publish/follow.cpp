/*
 * Polls the tasks of one or more task sets until every report is final or the time is up, then
 * turns the reports into status data or an error that names the next command. FollowTaskSets does
 * the reading, and StatusData and WaitError work only on the reports it returns. Time comes from a
 * process-wide clock that can be swapped under a mutex. The last two functions carry what was
 * learned back into the journal; a failed journal write does not change what they return.
 */
#include "publish/follow.hpp"

#include "api/endpoints.hpp"
#include "core/call.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "core/utc.hpp"
#include "publish/journal_store.hpp"

#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace vmer::publish {
namespace {

std::mutex gClockMutex;
// Empty means the real steady clock.
std::optional<FollowClock> gClock;

// Returns a copy, so the lock is not held while a wait sleeps, and a wait already running keeps
// the clock it started with.
FollowClock CurrentClock() {
  std::lock_guard<std::mutex> lock(gClockMutex);
  if (gClock) return *gClock;
  return {
      [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
      },
      [](std::int64_t ms) {
        // In short pieces, so a call asked to stop is not kept waiting.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!core::CallCancelled() && std::chrono::steady_clock::now() < until) {
          auto left = until - std::chrono::steady_clock::now();
          // The last piece is cut to what is left: 250 ms is slept as about 100, 100 and 50.
          std::this_thread::sleep_for(
              std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
        }
      }};
}

// "3/4 final: 2 published, 1 failed, 1 in-progress".
std::string ProgressText(const TaskSetReport& r) {
  StateCounts counts = CountStates({r});
  std::size_t finals = 0;
  std::string parts;
  for (std::size_t i = 0; i < kTaskStateCount; ++i) {
    if (counts[i] == 0) continue;
    // The index doubles as the TaskState value, so the parts come out in the order of the enum.
    if (IsFinalState(static_cast<TaskState>(i))) finals += counts[i];
    if (!parts.empty()) parts += ", ";
    parts +=
        std::to_string(counts[i]) + " " + std::string(TaskStateName(static_cast<TaskState>(i)));
  }
  // A report without accounts ends at "0/0 final", with no colon.
  return "status " + r.taskSetId + ": " + std::to_string(finals) + "/" +
         std::to_string(r.accounts.size()) + " final" + (parts.empty() ? "" : ": " + parts);
}

// Kept in account order, so comparing two results notices a changed state and also an added or
// removed account, but not a new reason.
std::vector<TaskState> States(const TaskSetReport& r) {
  std::vector<TaskState> states;
  for (const auto& a : r.accounts) states.push_back(a.state);
  return states;
}

core::Error UsageTimeout(std::string_view text) {
  return core::Error::Usage("timeout must be a duration from 1s to 24h",
                            core::Json{{"timeout", std::string(text)}})
      .WithCategory("invalid_input")
      .WithHint("--timeout 写成 90s、10m、1h 或秒数，范围 1 秒到 24 小时；默认 10m。");
}

core::OrderedJson ReportsJson(const std::vector<TaskSetReport>& reports) {
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& r : reports) list.push_back(ToJson(r));
  return list;
}

}  // namespace

// Takes off at most one unit letter and needs digits in the rest: "10m" gives 10 * 60 = 600 and
// "90" gives 90, while "1h30m" fails on the "h" left inside.
core::Result<std::int64_t> ParseWaitTimeout(std::string_view text) {
  std::string t = core::TrimSpace(text);
  std::int64_t unit = 1;
  if (!t.empty() && (t.back() == 's' || t.back() == 'm' || t.back() == 'h')) {
    unit = t.back() == 'h' ? 3600 : t.back() == 'm' ? 60 : 1;
    t.pop_back();
  }
  // Six digits at most keep stoll from throwing and the product small: 999999 * 3600 is far inside
  // 64 bits. Leading zeros count as digits too.
  if (t.empty() || t.size() > 6 ||
      !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return UsageTimeout(text);
  }
  std::int64_t seconds = std::stoll(t) * unit;
  // Checked after the unit is applied: "24h" is 86400 and passes, "25h" is 90000 and fails, as
  // does "0s".
  if (seconds < 1 || seconds > kMaxWaitSeconds) return UsageTimeout(text);
  return seconds;
}

// Keeps the clock it replaces, so scopes may nest as long as they end in the reverse order of
// their start.
ScopedFollowClock::ScopedFollowClock(FollowClock clock) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  previous_ = std::move(gClock);
  gClock = std::move(clock);
}

ScopedFollowClock::~ScopedFollowClock() {
  std::lock_guard<std::mutex> lock(gClockMutex);
  gClock = std::move(previous_);
}

// The reports stand in the order of the targets. One failed read ends the whole wait with that
// error, and the reports read so far are not returned. Without targets the result is an empty list
// at once.
core::Result<std::vector<TaskSetReport>> FollowTaskSets(const api::Client& client,
                                                        const std::vector<FollowTarget>& targets,
                                                        const FollowOptions& options) {
  FollowClock clock = CurrentClock();
  // Lines on standard error are only for a run outside a call; inside one, progress goes through
  // ReportCallStep alone.
  bool terminal = core::CurrentCall() == nullptr && ::isatty(2) == 1;
  std::vector<TaskSetReport> reports(targets.size());
  // Tells a report that was read from one still default-built, so the first reading counts as a
  // change even when it lists no accounts.
  std::vector<bool> read(targets.size(), false);
  // Fixed before the first poll, so the time spent on requests counts against the time-out.
  std::int64_t deadline = clock.nowMillis() + options.timeoutSeconds * 1000;
  std::int64_t pause = kFirstPollMillis;

  auto poll = [&]() -> core::Status {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // A final report is not requested again and stays as last read.
      if (read[i] && reports[i].final) continue;
      auto data = api::Details(client, targets[i].taskSetId);
      if (!data.ok()) return std::move(data).error();
      TaskSetReport next = ReportOf(targets[i].taskSetId, data->value_or(core::Json()),
                                    targets[i].entry, core::NowSeconds());
      // Must come before the move below, which overwrites the old states.
      bool changed = !read[i] || States(next) != States(reports[i]);
      reports[i] = std::move(next);
      read[i] = true;
      if (changed && options.wait) {
        std::string line = ProgressText(reports[i]);
        std::size_t finals = 0;
        for (const auto& a : reports[i].accounts) finals += IsFinalState(a.state) ? 1 : 0;
        core::ReportCallStep(finals, reports[i].accounts.size(), line);
        if (terminal) std::cerr << core::PrintableLine(line) << std::endl;
      }
    }
    return std::nullopt;
  };
  auto allFinal = [&] {
    return std::all_of(reports.begin(), reports.end(),
                       [](const TaskSetReport& r) { return r.final; });
  };

  // Without wait there is exactly one poll, whatever readFirst says.
  if (options.readFirst || !options.wait) {
    if (auto err = poll(); !err.ok()) return std::move(err).error();
    if (!options.wait) return reports;
  }
  // A report not read yet is not final.
  while (!allFinal()) {
    std::int64_t left = deadline - clock.nowMillis();
    // Running out of time is no error here: the caller gets the last reports and WaitError judges
    // them. A stop that arrives during the sleep is noticed here after the poll that follows it.
    if (left <= 0 || core::CallCancelled()) break;
    // Cut to the time left, so a last poll falls at the deadline: with 10 s and instant requests
    // the sleeps are 1, 2, 4 and 3 s.
    clock.sleep(std::min(pause, left));
    // Gives 1, 2, 4 and 8 s, then 10 s from there on.
    pause = std::min(pause * 2, kLongestPollMillis);
    if (auto err = poll(); !err.ok()) return std::move(err).error();
  }
  return reports;
}

core::OrderedJson StatusData(const std::vector<TaskSetReport>& reports) {
  core::OrderedJson j = core::OrderedJson::object();
  j["taskSets"] = ReportsJson(reports);
  j["summary"] = SummaryJson(CountStates(reports));
  j["final"] =
      std::all_of(reports.begin(), reports.end(), [](const TaskSetReport& r) { return r.final; });
  return j;
}

// Delivered is stricter than final: a failed account is final yet still leads to an error. The
// causes are tried in order, so one failed account outranks unrecognized ones, and those outrank
// accounts still in progress.
std::optional<core::Error> WaitError(const std::vector<TaskSetReport>& reports,
                                     const std::string& platform) {
  StateCounts counts = CountStates(reports);
  auto count = [&](TaskState s) { return counts[static_cast<std::size_t>(s)]; };
  bool delivered = std::all_of(reports.begin(), reports.end(), [](const TaskSetReport& r) {
    // all_of is true for an empty list, so a task set without accounts has to be ruled out first.
    return !r.accounts.empty() &&
           std::all_of(r.accounts.begin(), r.accounts.end(),
                       [](const AccountReport& a) { return IsDeliveredState(a.state); });
  });
  if (delivered) return std::nullopt;

  core::OrderedJson details = core::OrderedJson::object();
  details["taskSetIds"] = core::OrderedJson::array();
  for (const auto& r : reports) details["taskSetIds"].push_back(r.taskSetId);
  details["taskSets"] = ReportsJson(reports);
  details["summary"] = SummaryJson(counts);
  // The first task set that is not done names the next command.
  std::string pending;
  std::string failedReason;
  for (const auto& r : reports) {
    for (const auto& a : r.accounts) {
      // Stays open until a failed account gives a reason, so an empty reason does not hide a later
      // one.
      if (a.state == TaskState::Failed && failedReason.empty()) failedReason = a.reason;
      if (!IsDeliveredState(a.state) && pending.empty()) pending = r.taskSetId;
    }
    // The loop above never runs for a task set without accounts, which is not delivered either.
    if (r.accounts.empty() && pending.empty()) pending = r.taskSetId;
  }

  if (count(TaskState::Failed) > 0) {
    // A reason about the account's login is mended by logging in again.
    bool login = failedReason.find("登录") != std::string::npos ||
                 core::ToLower(failedReason).find("login") != std::string::npos;
    // The accounts command needs a platform to fill in; without one, even a login failure points
    // to the task details.
    std::string next =
        login && !platform.empty()
            ? core::next::FillCommand(core::next::kAccounts, {{"platform", platform}})
            : core::next::FillCommand(core::next::kTaskDetails, {{"task_set_id", pending}});
    return core::Error::Remote("publish failed on the platform")
        .WithRecordDetails(std::move(details))
        .WithCategory("publish_failed_on_platform")
        .WithRetryable(false)
        .WithHint(login ? "有账号发布失败：" + failedReason +
                              "。请让账号所有者在 Mivora 重新登录该账号，再决定是否重新发布。"
                        : "有账号发布失败" + (failedReason.empty() ? "" : "：" + failedReason) +
                              "。各账号结果见 details.taskSets；修正原因后再决定是否重新发布。")
        .WithNextCommand(std::move(next));
  }
  if (count(TaskState::Unrecognized) > 0) {
    return core::Error::Remote("publish status unrecognized")
        .WithRecordDetails(std::move(details))
        .WithCategory("status_unrecognized")
        .WithRetryable(false)
        .WithHint(
            "服务返回了无法识别的任务状态，不能据此判断是否发布成功。请查看任务详情中的原始 "
            "status、statusText 和 message。")
        .WithNextCommand(
            core::next::FillCommand(core::next::kTaskDetails, {{"task_set_id", pending}}));
  }
  // Reached when nothing failed or was unrecognized, which includes a task set that lists no
  // accounts yet. Retryable refers to the waiting: the next command waits again and does not
  // publish.
  return core::Error::Remote("publish still in progress")
      .WithRecordDetails(std::move(details))
      .WithCategory("publish_still_in_progress")
      .WithRetryable(true)
      .WithHint("等待时间已到，仍有账号在发布中。不要重新发布；稍后用 " +
                core::next::FillCommand(core::next::kStatusWait, {{"task_set_id", pending}}) +
                " 继续等待结果。")
      .WithNextCommand(
          core::next::FillCommand(core::next::kStatusWait, {{"task_set_id", pending}}));
}

// Works on its own copy of the entry, so the caller's entry keeps its old states.
void RecordFinalStates(const JournalLocation& journal, JournalEntry entry,
                       const TaskSetReport& report) {
  bool changed = false;
  for (const auto& a : report.accounts) {
    // A state that may still change is not written.
    if (!IsFinalState(a.state)) continue;
    std::string state(TaskStateName(a.state));
    auto it = std::find_if(entry.accounts.begin(), entry.accounts.end(),
                           [&](const JournalAccount& j) { return j.id == a.platformAccountId; });
    // An account the entry does not list yet is added with its final state.
    if (it == entry.accounts.end()) {
      entry.accounts.push_back({a.platformAccountId, false, {}, state});
      changed = true;
    } else if (it->finalState != state) {
      it->finalState = state;
      changed = true;
    }
  }
  // When the entry already holds these states, nothing is written, so repeated status reads leave
  // the journal as it is.
  if (!changed) return;
  // Only the states are new: the outcome line repeats what the entry holds.
  (void)RecordJournalOutcome(journal, entry).ok();
}

// Changes the caller's entry only when the records show its task set; after a failed, empty or
// ambiguous search it stays as it was.
ReadBack ReadBackEntry(const api::Client& client, const JournalLocation& journal,
                       JournalEntry& entry) {
  api::RecordsOptions options;
  options.limit = "100";
  options.platform = entry.platform;
  auto records = api::Records(client, options);
  if (!records.ok()) return {ReadBack::Kind::Failed, {}, {}};
  ReadBack found = MatchRecords(records->value_or(core::Json()), entry);
  if (found.kind != ReadBack::Kind::Found) return found;
  // Set before the write, because the journal line is made from the entry; the caller sees the
  // settled entry even when that write fails.
  entry.outcome = kOutcomeSent;
  entry.taskSetId = found.taskSetId;
  entry.settledBy = kSettledByReadBack;
  (void)RecordJournalOutcome(journal, entry).ok();
  return found;
}

}  // namespace vmer::publish
