// The validate / dry-run / execute runner of writing commands.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace vmer::cli {

struct FlowResult {
  std::string action;
  // Generic trees keep their byte-ordered keys; records keep field order.
  std::optional<core::OrderedJson> data;
};

struct Flow {
  std::function<core::Status()> validate;
  std::function<core::Result<FlowResult>()> dryRun;
  std::function<core::Result<FlowResult>()> execute;
};

// Runs validate, then the dry run or the execute step, and prints the step's
// result as the success envelope on out.
core::Status RunFlow(std::ostream& out, bool dryRun, const Flow& flow);

}  // namespace vmer::cli
