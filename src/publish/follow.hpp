// Following a publish to its end: reading its task sets until every account
// reached a final state or the time is up, the answer of a wait that did
// not end well, and settling an unknown outcome from the service's records.
// Nothing here sends a publish.
#pragma once

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "publish/journal.hpp"
#include "publish/journal_store.hpp"
#include "publish/task_state.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

inline constexpr std::int64_t kDefaultWaitSeconds = 10 * 60;
inline constexpr std::int64_t kMaxWaitSeconds = 24 * 3600;
// The first poll comes after this, each later one after twice the wait
// before, up to the longest.
inline constexpr std::int64_t kFirstPollMillis = 1000;
inline constexpr std::int64_t kLongestPollMillis = 10000;

// A wait's time-out: "90s", "10m", "1h" or a number of seconds, from 1 s to
// 24 h. Anything else is a usage error.
core::Result<std::int64_t> ParseWaitTimeout(std::string_view text);

// The clock a wait reads and sleeps by (milliseconds of a steady clock).
struct FollowClock {
  std::function<std::int64_t()> nowMillis;
  std::function<void(std::int64_t millis)> sleep;
};
// Replaces the real clock in this process while the object lives (tests).
class ScopedFollowClock {
 public:
  explicit ScopedFollowClock(FollowClock clock);
  ~ScopedFollowClock();
  ScopedFollowClock(const ScopedFollowClock&) = delete;
  ScopedFollowClock& operator=(const ScopedFollowClock&) = delete;

 private:
  std::optional<FollowClock> previous_;
};

// One task set to follow and the journal's entry of its publish (null when
// the journal has none).
struct FollowTarget {
  std::string taskSetId;
  const JournalEntry* entry = nullptr;
};

struct FollowOptions {
  bool wait = false;
  std::int64_t timeoutSeconds = kDefaultWaitSeconds;
  // Read at once before the first wait (status); a publish that has just
  // created its task set waits first.
  bool readFirst = true;
};

// Reads each task set's tasks (one request per task set not yet final per
// poll) until all are final, or, without wait, once. Each change of an
// account's state is reported as a step of the current call and, on a
// terminal, as a line on standard error. A call asked to stop ends the wait
// early with what is known.
core::Result<std::vector<TaskSetReport>> FollowTaskSets(const api::Client& client,
                                                        const std::vector<FollowTarget>& targets,
                                                        const FollowOptions& options);

// The error of a wait that ended without every account published,
// scheduled or platform-draft ("remote_error", exit 1): a failure on the
// platform, a state not in the table, or time up. Nothing when all were
// delivered. details holds the task set ids and the reports.
std::optional<core::Error> WaitError(const std::vector<TaskSetReport>& reports,
                                     const std::string& platform);

// The status data of reports: {"taskSets", "summary", "final"}.
core::OrderedJson StatusData(const std::vector<TaskSetReport>& reports);

// Records the final states of a report's accounts on the entry in the
// journal when any is new; failures to write are left out of the answer.
void RecordFinalStates(const JournalLocation& journal, JournalEntry entry,
                       const TaskSetReport& report);

// Reads the publish records of the entry's platform once (size 100) and
// looks for its task set. A failed listing is Failed. Found settles the
// entry in the journal: sent, with that task set, settled by read-back.
ReadBack ReadBackEntry(const api::Client& client, const JournalLocation& journal,
                       JournalEntry& entry);

}  // namespace vmer::publish
