// The status command: what happened to published task sets on each
// account, read from the service's tasks and stated in the few states of
// the one table (published, scheduled, platform-draft, failed, in-progress,
// unrecognized). Without ids it follows what this machine published in the
// last day, first settling unknown outcomes from the service's records.
#include "cmd/status.hpp"
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/text_table.hpp"
#include "config/config.hpp"
#include "core/envelope.hpp"
#include "core/text.hpp"
#include "core/utc.hpp"
#include "publish/follow.hpp"
#include "publish/journal.hpp"
#include "publish/journal_store.hpp"

#include <algorithm>
#include <ctime>
#include <set>

namespace vmer::cmd {
namespace {

// Limits both the distinct ids a caller may give and the task sets picked when none are given.
// RegisterStatus passes the same value to the argument parser and the tool description, while the
// messages and help texts spell out 20 themselves and must be changed with it.
constexpr std::size_t kMaxStatusIds = 20;
// An entry is inside the window while now minus its epoch is below 86400, so one exactly 24 hours
// old is left out.
constexpr std::int64_t kStatusWindowSeconds = 24 * 3600;

struct StatusFlags {
  WaitFlags wait;
  bool table = false;
};

// The newest entry of each task set, newest first.
std::vector<const publish::JournalEntry*> NewestFirst(
    const std::vector<publish::JournalEntry>& entries) {
  // Every entry is kept, several for one task set included; callers get the newest by taking the
  // first match or by skipping ids already seen. The pointers lead into the caller's vector, which
  // must outlive them and must not be resized meanwhile.
  std::vector<const publish::JournalEntry*> order;
  for (const auto& e : entries) order.push_back(&e);
  // Reversing before a stable sort lets the later entry win a tie: epochs 7, 7, 5 at positions 0,
  // 1, 2 come out as positions 1, 0, 2.
  std::reverse(order.begin(), order.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->epoch > b->epoch; });
  return order;
}

// Gives one row per account, pairing reports[i] with entries[i] by position, so both lists must be
// in the order of the targets. A task set without a journal entry gets an empty platform, which
// TextTable shows as "-".
std::vector<std::vector<std::string>> StatusTableRows(
    const std::vector<publish::TaskSetReport>& reports,
    const std::vector<const publish::JournalEntry*>& entries) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const publish::JournalEntry* e = i < entries.size() ? entries[i] : nullptr;
    for (const auto& a : reports[i].accounts) {
      std::string account =
          a.platformAccountName.empty() ? a.platformAccountId : a.platformAccountName;
      std::string backing = !a.url.empty() ? a.url : a.reason;
      // A scheduled time wins over the journal's time; with neither, the cell stays empty.
      std::string time = !a.scheduledFor.empty() ? a.scheduledFor : e ? e->time : "";
      rows.push_back({e ? e->platform : "", account, std::string(publish::TaskStateName(a.state)),
                      backing, time});
    }
  }
  return rows;
}

// Picks targets from the ids or the journal, follows them, records what was learned and only then
// answers, so final states are kept even when the wait ends in an error.
core::Status RunStatus(cli::Context& ctx, const StatusFlags& f) {
  std::vector<std::string> ids;
  for (const auto& id : ctx.args) {
    // Trimming and dropping repeats comes before the count, so the limit applies to distinct ids.
    // Arguments that are all blank leave ids empty and select the last-day listing.
    std::string trimmed = core::TrimSpace(id);
    if (!trimmed.empty() && std::find(ids.begin(), ids.end(), trimmed) == ids.end()) {
      ids.push_back(trimmed);
    }
  }
  if (ids.size() > kMaxStatusIds) {
    return core::Error::Usage("status takes at most 20 task set ids",
                              core::Json{{"given", ids.size()}})
        .WithCategory("invalid_input")
        .WithHint("一次最多查询 20 个任务集，请分批执行 vmer status。");
  }
  // Parsed even without --wait, so a bad time-out fails before the runtime is loaded.
  auto timeout = publish::ParseWaitTimeout(f.wait.timeout);
  if (!timeout.ok()) return std::move(timeout).error();

  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  const publish::JournalLocation journal = publish::JournalLocationOf(runtime->config);
  // Read once, so both passes over the journal measure age from the same moment.
  std::int64_t now = core::NowSeconds();
  auto entries = publish::ReadJournal(journal);
  // Here an unreadable journal ends the command, even when ids were given; WaitForTaskSets goes on
  // without it.
  if (!entries.ok()) return std::move(entries).error();

  std::vector<publish::FollowTarget> targets;
  if (ids.empty()) {
    // Unknown outcomes first: the records may show their task sets.
    for (auto& e : *entries) {
      // This pass works on the entries themselves and must precede the selection below, which
      // accepts only sent ones. A read-back that fails is ignored, and its entry is then judged by
      // the outcome it holds.
      bool open = e.outcome == publish::kOutcomePending || e.outcome == publish::kOutcomeUnknown;
      if (open && now - e.epoch < kStatusWindowSeconds) {
        (void)publish::ReadBackEntry(runtime->client, journal, e);
      }
    }
    std::set<std::string> seen;
    for (const auto* e : NewestFirst(*entries)) {
      // The order is newest first, so reaching the limit leaves out the oldest task sets.
      if (targets.size() >= kMaxStatusIds) break;
      // The insert stands last on purpose of order: an id counts as seen only once its entry has
      // passed the other tests. A newer entry that is not sent therefore doesn't hide an older
      // sent one of the same task set.
      if (now - e->epoch >= kStatusWindowSeconds || e->outcome != publish::kOutcomeSent ||
          e->taskSetId.empty() || !seen.insert(e->taskSetId).second) {
        continue;
      }
      targets.push_back({e->taskSetId, e});
    }
  } else {
    auto order = NewestFirst(*entries);
    for (const auto& id : ids) {
      // The first match is the newest entry. Neither age nor outcome matters for an id given by
      // hand, and one this journal doesn't know is followed with a null entry.
      auto it = std::find_if(order.begin(), order.end(),
                             [&](const auto* e) { return e->taskSetId == id; });
      targets.push_back({id, it == order.end() ? nullptr : *it});
    }
  }

  publish::FollowOptions options;
  options.wait = f.wait.wait;
  options.timeoutSeconds = *timeout;
  auto reports = publish::FollowTaskSets(runtime->client, targets, options);
  if (!reports.ok()) return std::move(reports).error();
  std::vector<const publish::JournalEntry*> known;
  // Reports are read by target index, which relies on FollowTaskSets answering one report per
  // target in the same order.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    known.push_back(targets[i].entry);
    if (targets[i].entry != nullptr) {
      publish::RecordFinalStates(journal, *targets[i].entry, (*reports)[i]);
    }
  }

  // A host that keeps the document reads the document.
  bool table = f.table && !ctx.reply.Keeps();
  // The table is written before the wait is judged, so a person sees the states even if the
  // command then fails.
  if (table) {
    ctx.reply.Text() << TextTable({"PLATFORM", "ACCOUNT", "STATE", "LINK/REASON", "TIME"},
                                  StatusTableRows(*reports, known));
  }
  if (f.wait.wait) {
    // A platform is named only for a single target with a journal entry; several targets may
    // differ, so they pass an empty one.
    std::string platform =
        targets.size() == 1 && targets[0].entry ? targets[0].entry->platform : "";
    if (auto err = publish::WaitError(*reports, platform)) return std::move(*err);
  }
  if (table) return std::nullopt;
  return core::SuccessRecord(ctx.reply, "status", publish::StatusData(*reports));
}

}  // namespace

// The flags are bound by address, so the flags object must live as long as cmd can be parsed. The
// rename is keyed by the flag's own name, the input description by the name a host sees.
void AddWaitFlags(cli::Command& cmd, WaitFlags& flags) {
  cmd.Flags().Bool("wait", false,
                   "after the task set exists, wait until every account has a final state",
                   &flags.wait);
  cmd.Flags().String("timeout", "10m", "how long --wait waits: 90s, 10m, 1h or seconds (1s to 24h)",
                     &flags.timeout);
  cmd.tool.renamed["timeout"] = "timeout_seconds";
  cmd.tool.integerFlags.push_back("timeout");
  cmd.tool.inputs.emplace("wait", "wait for each account's final state");
  cmd.tool.inputs.emplace("timeout_seconds", "seconds wait waits (1-86400, default 600)");
}

// Checks the time-out whether or not --wait is set, and lets a command refuse it before sending
// anything; WaitForTaskSets parses the text again for its value.
core::Status CheckWaitFlags(const WaitFlags& flags) {
  auto timeout = publish::ParseWaitTimeout(flags.timeout);
  if (!timeout.ok()) return std::move(timeout).error();
  return std::nullopt;
}

core::Result<std::vector<publish::TaskSetReport>> WaitForTaskSets(
    const api::Client& client, const publish::JournalLocation& journal,
    const std::vector<std::string>& taskSetIds, const WaitFlags& flags) {
  auto timeout = publish::ParseWaitTimeout(flags.timeout);
  if (!timeout.ok()) return std::move(timeout).error();
  // An unreadable journal only costs what it would have told.
  auto entries = publish::ReadJournal(journal);
  // Owns the entries until the function returns, because the targets hold pointers into them.
  std::vector<publish::JournalEntry> known =
      entries.ok() ? std::move(*entries) : std::vector<publish::JournalEntry>{};
  auto order = NewestFirst(known);
  std::vector<publish::FollowTarget> targets;
  for (const auto& id : taskSetIds) {
    auto it =
        std::find_if(order.begin(), order.end(), [&](const auto* e) { return e->taskSetId == id; });
    targets.push_back({id, it == order.end() ? nullptr : *it});
  }
  publish::FollowOptions options;
  options.wait = true;
  // RunStatus leaves this option at its default; only this path, for task sets just created, turns
  // it off.
  options.readFirst = false;
  options.timeoutSeconds = *timeout;
  auto reports = publish::FollowTaskSets(client, targets, options);
  if (!reports.ok()) return std::move(reports).error();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].entry) publish::RecordFinalStates(journal, *targets[i].entry, (*reports)[i]);
  }
  return reports;
}

void RegisterStatus(cli::Command& root) {
  auto& status = root.Add("status [task_set_id]",
                          "查看任务集在各账号上的发布结果（published / scheduled / failed ...）",
                          cli::Args::AtMost(static_cast<int>(kMaxStatusIds)));
  status.longDesc =
      "读取任务集的任务（最多 20 个 id，可用空格分隔多个），给出每个账号的状态："
      "published、scheduled、platform-draft、failed、in-progress 或 unrecognized，以及链接或失败原因。"
      "不带 id 时查看本机最近 24 小时发布的任务集（最新在前，最多 20 个），结果未知的发布先从服务的"
      "发布记录中确认。--wait 一直等到每个账号都有最终结果（或 --timeout 到时）。";
  status.tool = {
      .group = "publish",
      .remote = true,
      .longRunning = true,
      .repeatedArgs = {{"task_set_id", {"task_set_ids", kMaxStatusIds}}},
      .title = "Publish status",
      .about =
          "Each account's state of a task set (published, scheduled, platform-draft, "
          "failed, in-progress, unrecognized) with its link or reason. Call after publish "
          "or distribute; without task_set_id: this machine's last 24 hours.",
      .inputs = {{"task_set_id", "a taskSetId from publish, distribute or history"},
                 {"task_set_ids",
                  "up to 20 taskSetIds from publish, distribute or history; not with task_set_id"},
                 {"table", "a text table for a person (tools get the document)"}},
  };
  // The command owns the flags, so the references held by the flag bindings and the run callback
  // stay valid after this function returns.
  auto& f = status.Own<StatusFlags>();
  AddWaitFlags(status, f.wait);
  status.Flags().Bool("table", false, "print a plain-text table instead of the JSON document",
                      &f.table);
  status.run = [&f](cli::Context& ctx) { return RunStatus(ctx, f); };
}

}  // namespace vmer::cmd
