/*
 * Runs a command's optional check, then either its preview or its real step, and prints the result
 * only if both succeeded; the first error is returned instead.
 */
#include "cli/flow.hpp"

#include "core/envelope.hpp"

namespace vmer::cli {

core::Status RunFlow(std::ostream& out, bool dryRun, const Flow& flow) {
  if (flow.validate) {
    if (auto err = flow.validate()) return err;
  }
  const auto& step = dryRun ? flow.dryRun : flow.execute;
  // Reached only after validation has passed.
  if (!step) {
    if (dryRun) return core::Error::Usage("dry-run is not supported for this command");
    return core::Error::Internal("command execute handler is not configured");
  }
  auto result = step();
  if (!result) return std::move(result).error();
  if (!result->data) return core::Success(out, result->action, std::nullopt);
  return core::SuccessRecord(out, result->action, std::move(*result->data));
}

}  // namespace vmer::cli
