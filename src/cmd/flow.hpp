// The runner of writing commands: check the inputs, then either build what
// would be sent (dry run) or do the write, and print the step's result as
// the one success envelope. Every command that changes something (the
// configuration, the service's data) goes through RunFlow; read commands go
// through RunQuery (query.hpp).
#pragma once

#include "api/endpoints.hpp"
#include "cli/command.hpp"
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
  // absent: no "data" key; generic trees keep their byte-ordered keys,
  // records their field order.
  std::optional<core::OrderedJson> data;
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

// Declares --dry-run on c with usage, bound to a variable c owns.
bool& DryRunFlag(cli::Command& c, const std::string& usage);

// A write through the service, as the steps of a Flow: the inputs are
// checked first, a dry run shows the request and sends nothing, and only the
// execute step loads the runtime and contacts the service.
struct ServiceWrite {
  std::string action;                      // execute action; the dry run adds ".dry-run"
  std::function<core::Status()> validate;  // checks the inputs and builds the request
  // Dry-run data; "dryRun": true is added. A preview that inspects local
  // files may fail.
  std::function<core::Result<core::Json>()> preview;
  std::function<api::Data(const api::Client&)> send;  // the write; its data is printed
};

// The flow of a service write, for RunFlow.
Flow ServiceFlow(ServiceWrite write);

// For send steps whose operation gives the service's whole answer object.
api::Data WholeAnswer(core::Result<core::Json> answer);

// For validate steps: stores a built value, or returns its error.
template <class T>
core::Status Keep(core::Result<T> built, T& into) {
  if (!built.ok()) return std::move(built).error();
  into = std::move(*built);
  return std::nullopt;
}

}  // namespace vmer::cmd
