/*
 * Runs commands to one of two ends: a success envelope on reply, or an error handed back for the
 * caller to report. The read runners load the runtime before calling the query. RunFlow checks the
 * inputs and then runs one step, and ServiceFlow builds such steps from a ServiceWrite, so only
 * its execute step loads the runtime.
 */
#include "cmd/runner.hpp"

#include "core/envelope.hpp"
#include "core/text.hpp"

#include <memory>

namespace vmer::cmd {

core::Status RunQuery(core::Reply& reply, const std::string& action, const QueryFunc& query) {
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto data = query(*runtime);
  if (!data.ok()) return std::move(data).error();
  return core::Success(reply, action, std::move(*data));
}

core::Status RunRecordQuery(core::Reply& reply, const std::string& action,
                            const RecordQueryFunc& query) {
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto data = query(*runtime);
  if (!data.ok()) return std::move(data).error();
  return core::SuccessRecord(reply, action, std::move(data).value());
}

std::string ResolveQueryAlias(const std::string& primary, const std::string& alias) {
  return core::TrimSpace(primary).empty() ? alias : primary;
}

core::Status RunFlow(core::Reply& reply, bool dryRun, const Flow& flow) {
  if (flow.validate) {
    if (auto err = flow.validate(); !err.ok()) return err;
  }
  // Exactly one step is picked, and a missing dry-run step ends in an error below rather than
  // falling back to execute, so --dry-run can't cause a write.
  const auto& step = dryRun ? flow.dryRun : flow.execute;
  if (!step) {
    if (dryRun) return core::Error::Usage("dry-run is not supported for this command");
    return core::Error::Internal("command execute handler is not configured");
  }
  auto result = step();
  if (!result.ok()) return std::move(result).error();
  if (!result->data) return core::Success(reply, result->action, std::nullopt);
  return core::SuccessRecord(reply, result->action, std::move(*result->data));
}

bool& DryRunFlag(cli::Command& c, const std::string& usage) {
  // The command owns the bool, so the reference returned here stays usable in handlers that run
  // long after registration.
  auto& dryRun = c.Own<bool>();
  c.Flags().Bool("dry-run", false, usage, &dryRun);
  return dryRun;
}

Flow ServiceFlow(ServiceWrite write) {
  // Both lambdas share this one copy, which keeps the callbacks alive however often the Flow is
  // copied and after this function returns.
  auto w = std::make_shared<const ServiceWrite>(std::move(write));
  Flow flow;
  flow.validate = w->validate;
  flow.dryRun = [w]() -> core::Result<FlowResult> {
    auto data = w->preview();
    if (!data.ok()) return std::move(data).error();
    (*data)["dryRun"] = true;
    return FlowResult{w->action + ".dry-run", std::move(*data)};
  };
  flow.execute = [w]() -> core::Result<FlowResult> {
    auto runtime = api::LoadRuntime();
    if (!runtime.ok()) return std::move(runtime).error();
    auto data = w->send(runtime->client);
    if (!data.ok()) return std::move(data).error();
    return FlowResult{w->action, std::move(*data)};
  };
  return flow;
}

api::Data WholeAnswer(core::Result<core::Json> answer) {
  if (!answer.ok()) return std::move(answer).error();
  return std::optional<core::Json>(std::move(*answer));
}

}  // namespace vmer::cmd
