// Waiting for what a publish became on each account, for the commands that
// publish: the --wait and --timeout flags and the wait itself.
#pragma once

#include "api/client.hpp"
#include "cli/command.hpp"
#include "core/error.hpp"
#include "publish/journal_store.hpp"
#include "publish/task_state.hpp"

#include <string>
#include <vector>

namespace vmer::cmd {

struct WaitFlags {
  bool wait = false;
  std::string timeout = "10m";
};

// Declares --wait and --timeout on cmd, and offers them to a host as
// "wait" and "timeout_seconds" (a number of seconds).
void AddWaitFlags(cli::Command& cmd, WaitFlags& flags);

// A usage error unless --timeout is a duration a wait takes.
core::Status CheckWaitFlags(const WaitFlags& flags);

// Follows task sets that were just created until every account has a
// final state or the time-out passes; the journal's entries say what this
// program sent, and the final states learned are recorded on them.
core::Result<std::vector<publish::TaskSetReport>> WaitForTaskSets(
    const api::Client& client, const publish::JournalLocation& journal,
    const std::vector<std::string>& taskSetIds, const WaitFlags& flags);

}  // namespace vmer::cmd
