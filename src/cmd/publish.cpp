// The publish command family: publishing one payload file to one platform
// (first as a dry run that shows the request, then for real, creating one
// task set), and "publish init", which writes an editable payload template.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cli/flow.hpp"
#include "cmd/payload.hpp"
#include "publish/service.hpp"

#include <optional>

namespace vmer::cmd {
namespace {

core::Error PayloadFileRequiredError() {
  return core::Error::Usage(
             "publish requires a payload.json file",
             core::Json::array(
                 {"Run \"vmer prepare <platform> <type>\" to inspect platform-specific form fields "
                  "and preflight data.",
                  "Run \"vmer schema fields <platform> <type>\" to inspect the compact field list "
                  "before filling the JSON file.",
                  "Run \"vmer schema get <platform> <type>\" only when you need the full payload "
                  "skeleton."}))
      .WithHint("发布命令已移除内容 flags 模式，请先准备 payload.json，再执行 validate / publish。");
}

cli::FlowResult ToFlowResult(publish::EnvelopeResult envelope) {
  return cli::FlowResult{std::move(envelope.action), std::move(envelope.data)};
}

core::Status RunPublish(cli::Context& ctx) {
  std::optional<api::Runtime> runtime;
  publish::ExecuteInput input;
  const auto& args = ctx.args;

  cli::Flow flow;
  flow.validate = [&]() -> core::Status {
    auto loaded = api::LoadRuntime();
    if (!loaded.ok()) return std::move(loaded).error();
    runtime.emplace(std::move(*loaded));
    if (auto err = DetectSwappedPublishArgs(args[0], args[1], kPublishUsageOrder)) return err;
    if (!LooksLikePayloadArg(args[2])) return PayloadFileRequiredError();
    auto payload = ReadPayload(args[2]);
    if (!payload.ok()) return std::move(payload).error();
    input.publishType = args[0];
    input.platformInput = args[1];
    input.payload = std::move(*payload);
    input.positionalClientID = args.size() > 3 ? args[3] : "";
    input.flagChannel = ctx.String("publish-channel");
    input.flagClientID = ctx.String("client-id");
    input.autoFallbackLocal = ctx.Bool("auto-fallback-local");
    return std::nullopt;
  };
  flow.dryRun = [&]() -> core::Result<cli::FlowResult> {
    auto envelope = publish::Service(*runtime).DryRunEnvelope(std::move(input));
    if (!envelope.ok()) return std::move(envelope).error();
    return ToFlowResult(std::move(*envelope));
  };
  flow.execute = [&]() -> core::Result<cli::FlowResult> {
    auto envelope = publish::Service(*runtime).ExecuteEnvelope(std::move(input));
    if (!envelope.ok()) return std::move(envelope).error();
    return ToFlowResult(std::move(*envelope));
  };
  return cli::RunFlow(ctx.out, ctx.Bool("dry-run"), flow);
}

}  // namespace

void RegisterPublish(cli::Command& root) {
  auto& publish = root.Add("publish <type> <中文平台名|platform-key> <payload.json> [clientId]",
                           "发布内容（单平台原子发布）", cli::Args::Between(3, 4), RunPublish);
  publish.longDesc =
      "仅支持 payload.json 模式。发布前请先通过 prepare / schema fields 获取表单字段和前置数据；"
      "需要完整骨架时再补 schema get，随后执行 validate 和 publish。";
  publish.Flags().String("publish-channel", "", "publish channel: \"cloud\" or \"local\"");
  publish.Flags().String("client-id", "", "client ID for local publish");
  publish.Flags().Bool("dry-run", false, "preview the publish request without performing the write");
  publish.Flags().Bool("auto-fallback-local", false,
                       "automatically retry with local publish when cloud publish fails due to "
                       "proxy availability");
  AddPublishInit(publish);
}

}  // namespace vmer::cmd
