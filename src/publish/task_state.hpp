// What happened to a task set on each account, read from the service's
// answers: the one table that turns a task's words into a state, the
// per-account report built from a task listing, and the search of the
// publish records for a task set whose answer was lost.
//
// Everything here works on answers already received; nothing sends.
#pragma once

#include "core/json.hpp"
#include "publish/journal.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

enum class TaskState { Published, Scheduled, PlatformDraft, Failed, InProgress, Unrecognized };

inline constexpr std::size_t kTaskStateCount = 6;

// "published", "scheduled", "platform-draft", "failed", "in-progress",
// "unrecognized".
std::string_view TaskStateName(TaskState state);
// A state read back from its name (the journal's final states).
std::optional<TaskState> TaskStateFromName(std::string_view name);

// Final states do not change any more: published, scheduled, platform-draft
// and failed.
bool IsFinalState(TaskState state);
// What the person asked for happened: published, scheduled or
// platform-draft.
bool IsDeliveredState(TaskState state);

// The service's words for a task: its `status`, then its `statusText`, each
// trimmed and compared without case against the known words. A number (or
// a text of digits) says nothing by itself: only its statusText is read.
// Absent members are nullptr.
TaskState StateOfWords(const core::Json* status, const core::Json* statusText);

// The tasks of a task-set answer: its data when that is the list, or the
// list under "list" or "tasks"; empty for anything else. Entries that are
// not objects are left out.
std::vector<core::Json> TaskList(const core::Json& data);

struct AccountReport {
  std::string platformAccountId;
  std::string platformAccountName;  // empty: not given
  TaskState state = TaskState::Unrecognized;
  std::string url;
  std::string platformItemId;
  std::string scheduledFor;  // RFC 3339
  std::string reason;        // the task's message, for a failure
  // The service's own words, as given; absent when not given.
  std::optional<core::Json> status;
  std::optional<core::Json> statusText;
  std::optional<core::Json> message;
};

struct TaskSetReport {
  std::string taskSetId;
  bool final = false;
  std::vector<AccountReport> accounts;
};

// The report of one task set from its task answer's data. entry, when the
// journal has the publish, says what this program knows itself (platform
// drafts, scheduled times), which wins over the service's words; now
// decides whether a scheduled time is still ahead.
TaskSetReport ReportOf(const std::string& taskSetId, const core::Json& data,
                       const JournalEntry* entry, std::int64_t now);

// Account counts by state, in the order of TaskState.
using StateCounts = std::array<std::size_t, kTaskStateCount>;
StateCounts CountStates(const std::vector<TaskSetReport>& reports);

core::OrderedJson ToJson(const AccountReport& account);
core::OrderedJson ToJson(const TaskSetReport& report);
// {"published", "scheduled", "platformDraft", "failed", "inProgress",
// "unrecognized"}.
core::OrderedJson SummaryJson(const StateCounts& counts);

// Per account of a publish request body (publishArgs.accountForms[]):
// whether its form is a platform draft (pubType 0, in the account's form or
// the WeChat official account's platform form) and its scheduled time.
// Accounts of accountIds without a form are listed with neither.
std::vector<JournalAccount> RequestAccounts(const core::Json& body,
                                            const std::vector<std::string>& accountIds);

// A service time: RFC 3339 with "Z" or an offset (fractions ignored), or
// milliseconds since 1970 as a number or a text of digits. Seconds since
// 1970; nothing for anything else.
std::optional<std::int64_t> ServiceTime(const core::Json& value);

// The read-back of a publish whose outcome is unknown: the one task set of
// the publish records (the data of `GET /v2/taskSets`) that matches the
// journal entry.
struct ReadBack {
  enum class Kind { Found, NotFound, Ambiguous, Failed };
  Kind kind = Kind::NotFound;
  std::string taskSetId;                // Found
  std::vector<std::string> candidates;  // Ambiguous: every match
};

// "found", "not-found", "ambiguous", "failed".
std::string_view ReadBackName(ReadBack::Kind kind);

// A record matches when it is of the entry's platform, of its publish type
// where the record gives one, of the same set of accounts where it lists
// them, with the entry's label as its title where it has one, and created
// from 2 minutes before the entry's time to 10 minutes after. A record with
// neither accounts nor a title never matches.
ReadBack MatchRecords(const core::Json& records, const JournalEntry& entry);

}  // namespace vmer::publish
