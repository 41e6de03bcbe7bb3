// The validate command: checks a payload file the way the publish service
// prepares it (channel, resource metadata, normalisation, schema,
// preflight and, for a cloud publish with an API key, the target
// accounts) without sending a publish request or writing the file.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/argorder.hpp"
#include "cmd/payload.hpp"
#include "cmd/validate_helpers.hpp"
#include "core/envelope.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "publish/channel.hpp"
#include "publish/metadata.hpp"
#include "publish/normalize.hpp"
#include "publish/payload.hpp"
#include "publish/preflight.hpp"
#include "publish/service.hpp"
#include "schema/validator.hpp"

namespace vmer::cmd {
namespace {

struct ValidateFlags {
  std::string channel;
  std::string clientID;
};

core::Status RunValidate(cli::Context& ctx, const ValidateFlags& f) {
  const std::string& platformArg = ctx.args[0];
  const std::string& typeArg = ctx.args[1];
  const std::string& path = ctx.args[2];
  if (auto err = DetectSwappedPublishArgs(typeArg, platformArg, kValidateUsageOrder); !err.ok())
    return err;

  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  const config::Config& cfg = runtime->config;
  auto read = ReadPayload(path);
  if (!read.ok()) return std::move(read).error();
  core::Json& payload = *read;
  const std::string type = core::TrimSpace(typeArg);

  auto mode = publish::ResolvePublishMode(payload, "", f.channel, f.clientID, cfg);
  if (!mode.ok()) return std::move(mode).error();
  payload["publishChannel"] = mode->channel;
  if (mode->clientId.empty()) {
    payload.erase("clientId");
  } else {
    payload["clientId"] = mode->clientId;
  }

  const std::vector<std::string> platforms = {platform::ChineseName(platformArg)};
  const schema::Validator validator = schema::NewValidator(cfg.schemaDir);
  publish::TopicHTMLPolicy topicPolicy;
  if (auto doc = validator.Schema(platformArg, type); doc.ok()) {
    topicPolicy = publish::TopicHTMLPolicyFromSchema(platforms.front(), doc->properties);
  }

  if (const auto* args = core::Member(payload, "publishArgs"); args && !args->is_null()) {
    if (auto err = publish::ResolveStandardPayloadResourceMetadata(payload); !err.ok()) return err;
    publish::NormalizeStandardPayload(type, platforms, payload, {}, false, true, nullptr);
  }

  auto validation = validator.ValidateStrict(platformArg, type, payload);
  if (!validation.ok()) {
    return publish::SchemaUnavailableError(platformArg, type, cfg.schemaDir,
                                           validation.error().message);
  }
  const std::string fieldsCommand = core::next::FillCommand(
      core::next::kSchemaFields, {{"platform", platformArg}, {"type", type}});
  if (!validation->errors.empty()) {
    core::Json details = {
        {"checklist", ValidationChecklist(platformArg, type)},
        {"errors", validation->errors},
        {"suggestions", AnalyzeValidationErrors(validation->errors, platformArg, type)}};
    return core::Error::Usage("Schema validation failed", std::move(details))
        .WithHint("根据上方 suggestions 修正字段，或查看 checklist 确认流程是否正确。")
        .WithNextCommand(fieldsCommand);
  }

  if (publish::ExtractPublishArgs(payload) == nullptr) {
    return core::Error::Usage("Standard publish payload is required",
                              core::Json::array({"platform=" + platformArg, "type=" + type,
                                                 "missing publishArgs"}))
        .WithHint(
            "请使用标准请求体：顶层保留 action/publishType/platforms/publishArgs，"
            "实际业务字段放到 publishArgs.accountForms[].contentPublishForm。")
        .WithNextCommand(fieldsCommand);
  }

  auto preflight = publish::PreflightWithTopicHTMLPolicy(type, platforms, payload, topicPolicy);
  if (!preflight.errors.empty()) {
    return core::Error::Usage("Publish preflight failed", core::Json(preflight.errors))
        .WithHint("请先完成资源上传，并确保 payload 中引用的是上传后的 key，而不是外部 URL。")
        .WithNextCommand(PreflightNextCommand(preflight.errors.front(), platformArg, type));
  }

  if (mode->channel == publish::kCloudChannel && !cfg.apiKey.empty() &&
      !preflight.accountIDs.empty()) {
    auto accounts =
        publish::ResolveTargetAccounts(runtime->client, platforms, preflight.accountIDs);
    if (!accounts.ok()) return std::move(accounts).error();
    if (auto err = publish::AssertCloudChannelReady(mode->channel, platforms, *accounts); !err.ok())
      return err;
  }

  core::Json data = {
      {"nextStep", core::next::FillCommand(
                       core::next::kPublishDryRun,
                       {{"type", type}, {"platform", platformArg}, {"payload.json", path}})},
      {"platform", platformArg},
      {"type", type},
      {"valid", true}};
  return core::Success(ctx.out, "validate", std::move(data));
}

}  // namespace

void RegisterValidate(cli::Command& root) {
  auto& validate = root.Add("validate <中文平台名> <type> <payload.json>", "校验发布 Payload",
                            cli::Args::Exact(3));
  validate.tool = {.group = "publish",
                   .remote = true,
                   .inlinePayload = true,
                   .argChoices = {{"type", kPublishTypes}},
                   .title = "Validate payload",
                   .about = "Checks a payload against the platform's schema and checks that its "
                            "accounts exist and are online (a dry run does not). Answers valid and "
                            "the next step. Call before every publish.",
                   .inputs = kPublishInputs};
  auto& f = validate.Own<ValidateFlags>();
  AddChannelFlags(validate, f.channel, f.clientID);
  validate.run = [&f](cli::Context& ctx) { return RunValidate(ctx, f); };
}

}  // namespace vmer::cmd
