// The two runners of commands, each answering with its result as the one
// success envelope. Read commands go through RunQuery: build the runtime, run one
// query. Writing commands go through RunFlow: check the inputs, then either
// build what would be sent (dry run) or do the write; every command that
// changes something (the configuration, the service's data) uses it.
#pragma once

#include "api/endpoints.hpp"
#include "api/runtime.hpp"
#include "cli/command.hpp"
#include "core/envelope.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace vmer::cmd {

// ---- Read commands

using QueryFunc = std::function<api::Data(api::Runtime&)>;

// Loads the runtime, calls query and answers with its value as data (an absent
// value leaves "data" out). Errors of either step are returned unchanged.
core::Status RunQuery(core::Reply& reply, const std::string& action, const QueryFunc& query);

using RecordQueryFunc = std::function<core::Result<core::OrderedJson>(api::Runtime&)>;

// The same for a query whose result is a record: its keys keep their order.
core::Status RunRecordQuery(core::Reply& reply, const std::string& action,
                            const RecordQueryFunc& query);

// primary when it is not blank, otherwise alias; the value is kept untrimmed.
std::string ResolveQueryAlias(const std::string& primary, const std::string& alias);

// ---- Writing commands

// What a step returns: the envelope's action and data.
struct FlowResult {
  std::string action;  // for a dry run, the command's action + ".dry-run"
  // absent: no "data" key; generic trees keep their byte-ordered keys,
  // records their field order.
  std::optional<core::OrderedJson> data;
};

// The steps of one writing command; each one is optional.
struct Flow {
  std::function<core::Status()> validate;             // runs first in both modes
  std::function<core::Result<FlowResult>()> dryRun;   // builds, sends nothing
  std::function<core::Result<FlowResult>()> execute;  // performs the write
};

// Runs validate, then dryRun (when dryRun is set) or execute, and gives the
// step's result as the success envelope on reply. Without the step asked for:
// "dry-run is not supported for this command" (usage error) or "command
// execute handler is not configured" (internal error).
core::Status RunFlow(core::Reply& reply, bool dryRun, const Flow& flow);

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
