/*
 * Adapts a ServiceWrite to the three-step command flow and passes errors from its callbacks
 * through unchanged. The steps capture the write by reference, which holds because the flow runs
 * before RunServiceWrite returns.
 */
#include "cmd/write.hpp"

#include "api/runtime.hpp"
#include "cli/flow.hpp"

namespace vmer::cmd {

core::Status RunServiceWrite(std::ostream& out, bool dryRun, const ServiceWrite& write) {
  cli::Flow flow;
  flow.validate = write.validate;
  flow.dryRun = [&]() -> core::Result<cli::FlowResult> {
    auto data = write.preview();
    if (!data) return std::move(data).error();
    (*data)["dryRun"] = true;
    return cli::FlowResult{write.action + ".dry-run", std::move(*data)};
  };
  flow.execute = [&]() -> core::Result<cli::FlowResult> {
    auto runtime = api::LoadRuntime();
    if (!runtime.ok()) return std::move(runtime).error();
    auto data = write.send(runtime->client);
    if (!data.ok()) return std::move(data).error();
    return cli::FlowResult{write.action, std::move(*data)};
  };
  return cli::RunFlow(out, dryRun, flow);
}

// Puts a successful answer into an engaged optional, even if the JSON itself is null.
api::Data WholeAnswer(core::Result<core::Json> answer) {
  if (!answer) return std::move(answer).error();
  return std::optional<core::Json>(std::move(*answer));
}

}  // namespace vmer::cmd
