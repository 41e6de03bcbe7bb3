/*
 * Runs one writing command so that a failed check stops it before either step, and an error from
 * the step chosen returns before anything is printed on out.
 */
#include "cmd/flow.hpp"

#include "core/envelope.hpp"

namespace vmer::cmd {

core::Status RunFlow(std::ostream& out, bool dryRun, const Flow& flow) {
  if (flow.validate) {
    if (auto err = flow.validate(); !err.ok()) return err;
  }
  const auto& step = dryRun ? flow.dryRun : flow.execute;
  if (!step) {
    if (dryRun) return core::Error::Usage("dry-run is not supported for this command");
    return core::Error::Internal("command execute handler is not configured");
  }
  auto result = step();
  if (!result.ok()) return std::move(result).error();
  return core::Success(out, result->action, result->data);
}

}  // namespace vmer::cmd
