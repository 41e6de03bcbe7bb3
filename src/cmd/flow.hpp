// The runner of writing commands: check the inputs, then either build what
// would be sent (dry run) or do the write, and print the step's result as
// the one success envelope. Every command that changes something (the
// configuration, the service's data) goes through RunFlow; read commands go
// through RunQuery (query.hpp).
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace vmer::cmd {

// What a step returns: the envelope's action and data.
struct FlowResult {
  std::string action;         // for a dry run, the command's action + ".dry-run"
  std::optional<core::Json> data;  // absent: no "data" key
};

// The steps of one writing command; each one is optional.
struct Flow {
  std::function<core::Status()> validate;                 // runs first in both modes
  std::function<core::Result<FlowResult>()> dryRun;      // builds, sends nothing
  std::function<core::Result<FlowResult>()> execute;     // performs the write
};

// Runs validate, then dryRun (when dryRun is set) or execute, and prints the
// step's result as the success envelope on out. Without the step asked for:
// "dry-run is not supported for this command" (usage error) or "command
// execute handler is not configured" (internal error).
core::Status RunFlow(std::ostream& out, bool dryRun, const Flow& flow);

}  // namespace vmer::cmd
