// The publish command family: publishing one payload file to one platform
// (first as a dry run that shows the request, then for real, creating one
// task set), and "publish init", which writes an editable payload template.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/argorder.hpp"
#include "cmd/payload.hpp"
#include "cmd/publish_service.hpp"
#include "cmd/runner.hpp"
#include "cmd/status.hpp"
#include "cmd/validate_helpers.hpp"
#include "publish/channel.hpp"
#include "publish/follow.hpp"
#include "publish/guard.hpp"
#include "publish/service.hpp"

#include <optional>

namespace vmer::cmd {
namespace {

// The answer when the third argument does not look like a payload file and the caller handed in no
// payload. The three commands in the details lead from inspecting the platform to the field list
// to the full skeleton.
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
      .WithHint(
          "发布命令已移除内容 flags 模式，请先准备 payload.json，再执行 validate / publish。");
}

// Keeps the action name the service put in the envelope, so a dry run is labelled by the service,
// while a real publish is labelled "publish" in RunPublish.
FlowResult ToFlowResult(publish::EnvelopeResult envelope) {
  return FlowResult{std::move(envelope.action), std::move(envelope.data)};
}

// The values of one publish command. RegisterPublish binds the flags to these fields, and
// RunPublish reads them once the command line is parsed.
struct PublishFlags {
  std::string channel;
  std::string clientId;
  bool dryRun = false;
  bool autoFallbackLocal = false;
  std::string idempotencyKey;
  bool again = false;
  const cli::Flag* keyFlag = nullptr;  // --idempotency-key, to tell an empty value from none
  WaitFlags wait;
};

// With --wait, the task set's report joins the answer once every account
// was published, scheduled or saved as a platform draft; anything else is
// the wait's error, which names the task set.
core::Status FollowPublish(const api::Runtime& rt, const WaitFlags& wait,
                           const std::string& platform, FlowResult& result) {
  // Without --wait, or with an answer that is not an object, there is nothing to follow: the
  // result stays as it is and counts as success.
  if (!wait.wait || !result.data || !result.data->is_object()) return std::nullopt;
  auto id = result.data->find("taskSetId");
  // An answer without a non-empty string taskSetId names no task set to wait for, so the publish
  // answer goes out without a status.
  if (id == result.data->end() || !id->is_string() || id->get<std::string>().empty()) {
    return std::nullopt;
  }
  // Exactly one id is passed, which is why front() below is the report of this publish.
  auto reports = WaitForTaskSets(rt.client, publish::JournalLocationOf(rt.config),
                                 {id->get<std::string>()}, wait);
  if (!reports.ok()) return std::move(reports).error();
  // Checked before the status is written, so a task set that did not end well answers with the
  // error and not with a half-good result.
  if (auto err = publish::WaitError(*reports, platform)) {
    return std::move(*err);
  }
  (*result.data)["status"] = publish::ToJson(reports->front());
  return std::nullopt;
}

// Builds the three steps of the flow around one runtime and one input, which the closures share by
// reference. The validate step fills both, so it must have succeeded before dryRun or execute
// dereferences the runtime.
core::Status RunPublish(cli::Context& ctx, const PublishFlags& f) {
  std::optional<api::Runtime> runtime;
  publish::ExecuteInput input;
  const auto& args = ctx.args;

  Flow flow;
  flow.validate = [&]() -> core::Status {
    // The test is on changed, not on the text: --idempotency-key "" is checked like any other key,
    // while a flag that was left out skips the check.
    if (f.keyFlag != nullptr && f.keyFlag->changed) {
      if (auto err = publish::CheckIdempotencyKey(f.idempotencyKey); !err.ok()) return err;
    }
    // The key and the wait flags are checked before the runtime is loaded, so a mistake in them is
    // reported without needing any configuration.
    if (auto err = CheckWaitFlags(f.wait); !err.ok()) return err;
    auto loaded = api::LoadRuntime();
    if (!loaded.ok()) return std::move(loaded).error();
    runtime.emplace(std::move(*loaded));
    // Runs before the payload is looked at, so a swapped type and platform is reported as such and
    // not hidden behind a payload error.
    if (auto err = DetectSwappedPublishArgs(args[0], args[1], kPublishUsageOrder); !err.ok()) {
      return err;
    }
    // A payload handed in by the caller needs no file name.
    if (ctx.payload == nullptr && !LooksLikePayloadArg(args[2])) return PayloadFileRequiredError();
    // With a payload handed in, args[2] is not opened; otherwise it is the path of the file to
    // read.
    auto payload = ReadPayload(args[2], ctx.payload);
    if (!payload.ok()) return std::move(payload).error();
    input.publishType = args[0];
    input.platformInput = args[1];
    input.payload = std::move(*payload);
    // The optional fourth argument and --client-id travel as two separate fields; nothing here
    // decides between them. Without a fourth argument the field is empty.
    input.positionalClientId = args.size() > 3 ? args[3] : "";
    input.flagChannel = f.channel;
    input.flagClientId = f.clientId;
    input.autoFallbackLocal = f.autoFallbackLocal;
    input.idempotencyKey = f.idempotencyKey;
    input.again = f.again;
    return std::nullopt;
  };
  flow.dryRun = [&]() -> core::Result<FlowResult> {
    // The input is moved out, here as in execute, so one validated input serves one run of one of
    // the two steps.
    auto envelope = PublishService(*runtime).DryRunEnvelope(std::move(input));
    if (!envelope.ok()) return std::move(envelope).error();
    return ToFlowResult(std::move(*envelope));
  };
  flow.execute = [&]() -> core::Result<FlowResult> {
    auto outcome = PublishService(*runtime).Execute(std::move(input));
    if (!outcome.ok()) return std::move(outcome).error();
    // An outcome that was not delivered becomes an error here, so the wait below starts only for a
    // publish that is out.
    auto data = PublishAnswer(std::move(*outcome));
    if (!data.ok()) return std::move(data).error();
    FlowResult result{"publish", core::OrderedJson(std::move(*data))};
    // The publish has already been delivered at this point: an error from here is about the wait
    // or the state of the task set, and does not mean that nothing was sent.
    if (auto err = FollowPublish(*runtime, f.wait, args[1], result); !err.ok()) {
      return std::move(err).error();
    }
    return result;
  };
  return RunFlow(ctx.reply, f.dryRun, flow);
}

}  // namespace

// Binds --publish-channel and --client-id to strings the caller owns. They must live as long as
// the command, because parsing writes to them later.
void AddChannelFlags(cli::Command& cmd, std::string& channel, std::string& clientId) {
  cmd.Flags()
      .String("publish-channel", "", "publish channel: \"cloud\" or \"local\"", &channel)
      .choices = {publish::kCloudChannel, publish::kLocalChannel};
  cmd.Flags().String("client-id", "", "client ID for local publish", &clientId);
}

void RegisterPublish(cli::Command& root) {
  auto& publish = root.Add("publish <type> <中文平台名|platform-key> <payload.json> [clientId]",
                           "发布内容（单平台原子发布）", cli::Args::Between(3, 4));
  publish.longDesc =
      "仅支持 payload.json 模式。发布前请先通过 prepare / schema fields 获取表单字段和前置数据；"
      "需要完整骨架时再补 schema get，随后执行 validate 和 publish。";
  publish.tool = {.group = "publish",
                  .effect = cli::ToolSpec::Effect::Write,
                  .idempotent = false,
                  .remote = true,
                  .inlinePayload = true,
                  .longRunning = true,
                  .argChoices = {{"type", kPublishTypes}},
                  .title = "Publish",
                  .about =
                      "Publishes a payload to its accounts on one platform; answers with the "
                      "taskSetId for query_details. Call after validate passed, first with "
                      "dry_run true. A retry with the same idempotency_key is safe: it "
                      "never publishes twice. The server also refuses a publish of the same "
                      "content that it already sent (again: true publishes it anyway); "
                      "history lists what was sent.",
                  .inputs = kPublishInputs};
  // The command owns these values, so the reference stays good after this function returns, both
  // for the flags that write to it and for the run closure that reads it.
  auto& f = publish.Own<PublishFlags>();
  AddChannelFlags(publish, f.channel, f.clientId);
  publish.Flags().Bool("dry-run", false, "preview the publish request without performing the write",
                       &f.dryRun);
  publish.Flags().Bool("auto-fallback-local", false,
                       "automatically retry with local publish when cloud publish fails due to "
                       "proxy availability",
                       &f.autoFallbackLocal);
  // The flag itself is kept as well as its value, because RunPublish needs its changed mark.
  f.keyFlag = &publish.Flags().String(
      "idempotency-key", "",
      "a key of your own for this publish (1-255 printable ASCII characters): a retry with the "
      "same key never publishes twice",
      &f.idempotencyKey);
  publish.Flags().Bool("again", false,
                       "publish even when the same content was already sent to the same accounts",
                       &f.again);
  AddWaitFlags(publish, f.wait);
  publish.run = [&f](cli::Context& ctx) {
    return FillKnownArgs(RunPublish(ctx, f), {ctx.args[0], ctx.args[1], ctx.args[2], f.clientId});
  };
  AddPublishInit(publish);
}

}  // namespace vmer::cmd
