#include "publish/service.hpp"

#include "api/publish.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "publish/channel.hpp"
#include "publish/metadata.hpp"
#include "publish/journal.hpp"
#include "publish/normalize.hpp"
#include "publish/once.hpp"
#include "publish/payload.hpp"
#include "publish/preflight.hpp"
#include "schema/validator.hpp"

#include <initializer_list>

namespace vmer::publish {
namespace {

// Where a stage takes its platform from.
enum class PlatformSource {
  kSingle,   // exactly one platform of the argument, by its Chinese name
  kAsTyped,  // the argument as typed names the schema; its Chinese name the targets
};

// When a stage refuses a payload that is not in the standard form.
enum class ShapeGate {
  kFirst,        // before anything reads the payload
  kAfterSchema,  // a missing publishArgs object, once the schema passes
};

// When a stage asks the service about the target accounts.
enum class AccountCheck {
  kNever,
  kCloudWithAPIKey,  // cloud channel, an API key, at least one account named
  // Always, but only once the journal has let the publish through: a
  // publish it refuses sends no request at all.
  kBeforeSend,
};

// The differences between the uses of the one preparation.
struct StagePlan {
  PlatformSource platform;
  ShapeGate shape;
  bool recordEvents;  // normalisation events for the dry run's answer
  AccountCheck accounts;
  CheckGuidance guidance;
};

core::Error PublishSchemaFailed(const std::vector<std::string>& lines, std::string next) {
  return core::Error::Usage("Schema validation failed", core::Json(lines))
      .WithHint(SchemaValidationHint(lines))
      .WithNextCommand(std::move(next));
}

core::Error DryRunSchemaFailed(const std::vector<std::string>& lines, const std::string& platform,
                               const std::string& publishType) {
  return PublishSchemaFailed(
      lines, core::next::FillCommand(core::next::kSchemaFields,
                                     {{"platform", platform}, {"type", publishType}}));
}

core::Error ExecuteSchemaFailed(const std::vector<std::string>& lines, const std::string& platform,
                                const std::string& publishType) {
  return PublishSchemaFailed(
      lines, core::next::FillCommand(core::next::kValidate,
                                     {{"platform", platform}, {"type", publishType}}));
}

core::Error PublishPreflightFailed(const std::vector<std::string>& lines, const std::string&,
                                   const std::string&) {
  return core::Error::Usage("Publish preflight failed", core::Json(lines))
      .WithHint("请先完成资源上传、账号校验，并确保发布参数中不包含外部 URL。");
}

// Validate's order: the argument as typed, publishArgs only once the schema
// passes, accounts only where the service can answer for them.
StagePlan CheckPlan(const CheckGuidance& guidance) {
  return {.platform = PlatformSource::kAsTyped,
          .shape = ShapeGate::kAfterSchema,
          .recordEvents = false,
          .accounts = AccountCheck::kCloudWithAPIKey,
          .guidance = guidance};
}

constexpr StagePlan kDryRunPlan{
    .platform = PlatformSource::kSingle,
    .shape = ShapeGate::kFirst,
    .recordEvents = true,
    .accounts = AccountCheck::kNever,
    .guidance = {.schemaFailed = DryRunSchemaFailed, .preflightFailed = PublishPreflightFailed}};

constexpr StagePlan kExecutePlan{
    .platform = PlatformSource::kSingle,
    .shape = ShapeGate::kFirst,
    .recordEvents = false,
    .accounts = AccountCheck::kBeforeSend,
    .guidance = {.schemaFailed = ExecuteSchemaFailed, .preflightFailed = PublishPreflightFailed}};

// What the preparation settles.
struct Prepared {
  std::string platform;  // names the schema and the platform in every answer
  std::string publishType;
  std::vector<std::string> platforms;
  core::Json resolved;  // the working copy of the payload
  PublishMode mode;
  std::vector<std::string> accountIDs;
  NormalizationEvents events;

  const core::Json* PublishArgs() const { return ExtractPublishArgs(resolved); }
};

void SetPublishMode(core::Json& payload, const std::string& channel, const std::string& clientID) {
  payload["publishChannel"] = channel.empty() ? std::string(kCloudChannel) : channel;
  if (clientID.empty()) {
    payload.erase("clientId");
  } else {
    payload["clientId"] = clientID;
  }
}

bool AsksForAccounts(const StagePlan& plan, const config::Config& cfg, const Prepared& p) {
  switch (plan.accounts) {
    case AccountCheck::kNever: return false;
    case AccountCheck::kCloudWithAPIKey:
      return p.mode.channel == kCloudChannel && !cfg.apiKey.empty() && !p.accountIDs.empty();
    case AccountCheck::kBeforeSend: return false;
  }
  return false;
}

// The target accounts exist, are online and, on the cloud channel, have
// what that channel needs.
core::Status CheckTargetAccounts(const api::Runtime& rt, const Prepared& p) {
  auto targets = ResolveTargetAccounts(rt.client, p.platforms, p.accountIDs);
  if (!targets.ok()) return std::move(targets).error();
  return AssertCloudChannelReady(p.mode.channel, p.platforms, *targets);
}

// The one preparation: platform, channel, shape, metadata, normalisation,
// schema, preflight and target accounts, as the stage's plan says.
core::Result<Prepared> Prepare(const api::Runtime& rt, ExecuteInput input, const StagePlan& plan) {
  const config::Config& cfg = rt.config;
  Prepared p;
  p.publishType = NormalizePublishType(input.publishType);
  if (plan.platform == PlatformSource::kAsTyped) {
    p.platform = input.platformInput;
    p.platforms = {platform::ChineseName(input.platformInput)};
  } else {
    auto platform = SinglePlatform(input.platformInput);
    if (!platform.ok()) return std::move(platform).error();
    p.platform = std::move(*platform);
    p.platforms = {p.platform};
  }
  p.resolved = std::move(input.payload);

  auto mode = ResolvePublishMode(p.resolved, input.positionalClientID, input.flagChannel,
                                 input.flagClientID, cfg);
  if (!mode.ok()) return std::move(mode).error();
  p.mode = std::move(*mode);
  SetPublishMode(p.resolved, p.mode.channel, p.mode.clientId);

  if (plan.shape == ShapeGate::kFirst) {
    if (auto err = RequireStandardPayload(&p.resolved); !err.ok()) return std::move(err).error();
  }
  // A payload without publishArgs is validated as one bare form.
  if (const core::Json* args = core::Member(p.resolved, "publishArgs"); args && !args->is_null()) {
    if (auto err = ResolveStandardPayloadResourceMetadata(p.resolved); !err.ok())
      return std::move(err).error();
    NormalizeStandardPayloadForSchemaValidation(p.publishType, p.platforms, p.resolved,
                                                plan.recordEvents ? &p.events : nullptr);
  }

  const schema::Validator validator = schema::NewValidator(cfg.schemaDir);
  auto validation = validator.ValidateStrict(p.platform, p.publishType, p.resolved);
  if (!validation.ok()) {
    return SchemaUnavailableError(p.platform, p.publishType, cfg.schemaDir,
                                  validation.error().message);
  }
  if (!validation->valid) {
    return plan.guidance.schemaFailed(validation->errors, p.platform, p.publishType);
  }
  if (plan.shape == ShapeGate::kAfterSchema && p.PublishArgs() == nullptr) {
    return plan.guidance.publishArgsMissing(p.platform, p.publishType);
  }

  // Where topic HTML goes, from the same schema; none when it does not load.
  TopicHTMLPolicy topicPolicy;
  if (auto document = validator.Schema(p.platform, p.publishType); document.ok()) {
    topicPolicy = TopicHTMLPolicyFromSchema(p.platforms.front(), document->properties);
  }
  // The payload already carries the resolved channel and client, so every
  // stage's preflight reads the same values.
  PreflightResult preflight = PreflightWithTopicHTMLPolicy(
      p.publishType, p.platforms, p.resolved, topicPolicy, plan.recordEvents ? &p.events : nullptr);
  if (!preflight.errors.empty()) {
    return plan.guidance.preflightFailed(preflight.errors, p.platform, p.publishType);
  }
  p.accountIDs = std::move(preflight.accountIDs);

  if (AsksForAccounts(plan, cfg, p)) {
    if (auto err = CheckTargetAccounts(rt, p); !err.ok()) return std::move(err).error();
  }
  return p;
}

// The one task-set request of a publish and, for a cloud publish that failed
// for want of a proxy, the local fallback: offered in the error, or sent
// once more on the local channel when asked.
core::Result<core::Json> SendTaskSet(const api::Runtime& rt, Prepared& p, const core::Json& body,
                                     OnceRequest& once, std::optional<JournalView> checked,
                                     bool autoFallbackLocal) {
  auto published = PublishOnce(rt.client, body, once, std::move(checked));
  if (published.ok()) return published;
  core::Error err = std::move(published).error();
  // The task set may exist: whatever the error says, it is neither mapped
  // nor offered for, nor retried on, the local channel.
  if (api::PublishOutcomeUnknown(err)) return err;
  if (auto mapped = MapInstagramMediaFetchError(p.platform, p.publishType, err)) {
    return std::move(*mapped);
  }
  if (!ShouldOfferLocalPublishRetry(err, p.mode.channel)) return err;
  if (!autoFallbackLocal) {
    return BuildLocalFallbackError(p.platform, p.publishType, p.mode.clientId, err);
  }

  auto local = ResolvePublishMode(p.resolved, "", kLocalChannel, "", rt.config);
  if (!local.ok()) return std::move(local).error();
  SetPublishMode(p.resolved, local->channel, local->clientId);
  once.channel = local->channel;
  once.clientId = local->clientId;
  return PublishOnce(rt.client,
                     BuildPublishBody(p.resolved, p.PublishArgs(), p.publishType, p.platforms,
                                      local->channel, local->clientId),
                     once);
}

core::OrderedJson DryRunData(const DryRunResult& r) {
  core::OrderedJson meta = core::OrderedJson::object();
  // Keys in byte order, as every map-built object prints.
  meta["accountIds"] = r.accountIDs;
  meta["clientId"] = r.clientID;
  meta["inferredFields"] = ToJson(r.inferredFields);
  meta["mivoraDraft"] = r.mivoraDraft;
  meta["normalizations"] = ToJson(r.normalizations);
  meta["platform"] = r.platform;
  meta["platformDraft"] = r.platformDraft;
  meta["publishChannel"] = r.publishMode;
  meta["publishType"] = r.publishType;
  meta["remoteChecks"] = r.remoteChecks;
  meta["schemaChecked"] = r.schemaChecked;

  core::OrderedJson data = core::OrderedJson::object();
  data["dryRun"] = true;
  data["meta"] = std::move(meta);
  data["request"] = core::OrderedJson(r.publishBody);
  return data;
}

bool ContainsAny(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

core::Status Service::Check(ExecuteInput input, const CheckGuidance& guidance) const {
  auto prepared = Prepare(rt_, std::move(input), CheckPlan(guidance));
  if (!prepared.ok()) return std::move(prepared).error();
  return std::nullopt;
}

core::Result<DryRunResult> Service::DryRun(ExecuteInput input) const {
  auto prepared = Prepare(rt_, std::move(input), kDryRunPlan);
  if (!prepared.ok()) return std::move(prepared).error();
  Prepared& p = *prepared;

  PublishBody built = BuildPublishBodyWithInferred(p.resolved, p.PublishArgs(), p.publishType,
                                                   p.platforms, p.mode.channel, p.mode.clientId);
  if (auto err = ValidateInstagramMediaKeys(p.platform, p.publishType, built.body); !err.ok()) {
    return std::move(err).error();
  }
  DryRunResult r;
  r.platform = p.platform;
  r.publishType = p.publishType;
  r.platformDraft = IsPlatformDraftPublish(built.body);
  r.mivoraDraft = InferMivoraDraft(built.body);
  r.publishBody = std::move(built.body);
  if (const core::Json* args = p.PublishArgs()) r.publishArgs = *args;
  r.publishMode = p.mode.channel;
  r.clientID = p.mode.clientId;
  r.accountIDs = std::move(p.accountIDs);
  r.normalizations = std::move(p.events);
  r.inferredFields = std::move(built.inferred);
  return r;
}

core::Result<EnvelopeResult> Service::DryRunEnvelope(ExecuteInput input) const {
  auto result = DryRun(std::move(input));
  if (!result.ok()) return std::move(result).error();
  return EnvelopeResult{"publish.dry-run", DryRunData(*result)};
}

core::Result<core::Json> Service::Execute(ExecuteInput input) const {
  const bool autoFallback = input.autoFallbackLocal;
  std::string idempotencyKey = input.idempotencyKey;
  const bool again = input.again;
  auto prepared = Prepare(rt_, std::move(input), kExecutePlan);
  if (!prepared.ok()) return std::move(prepared).error();
  Prepared& p = *prepared;

  // The body depends on nothing the account checks learn; a publish the
  // journal answers for is refused before any request.
  core::Json body = BuildPublishBody(p.resolved, p.PublishArgs(), p.publishType, p.platforms,
                                     p.mode.channel, p.mode.clientId);
  OnceRequest once{JournalPath(rt_.config.configPath), p.publishType, p.platform, p.mode.channel,
                   p.mode.clientId, p.accountIDs, std::move(idempotencyKey), again,
                   rt_.config.journalUrl};
  OnceCheck check = CheckOnce(body, once);
  if (check.answer) return std::move(*check.answer);
  if (auto err = CheckTargetAccounts(rt_, p); !err.ok()) return std::move(err).error();
  if (auto err = ValidateInstagramMediaKeys(p.platform, p.publishType, body); !err.ok())
    return std::move(err).error();
  return SendTaskSet(rt_, p, body, once, std::move(check.view), autoFallback);
}

core::Result<EnvelopeResult> Service::ExecuteEnvelope(ExecuteInput input) const {
  auto result = Execute(std::move(input));
  if (!result.ok()) return std::move(result).error();
  return EnvelopeResult{"publish", core::OrderedJson(*result)};
}

core::Error SchemaUnavailableError(std::string_view platform, std::string_view publishType,
                                   std::string_view schemaDir, std::string_view cause) {
  return core::Error::Usage("Schema file is required for publish validation",
                            core::Json{{"platform", platform},
                                       {"publishType", publishType},
                                       {"schemaDir", schemaDir},
                                       {"cause", cause}})
      .WithHint(
          "请确认 MIVORA_PROJECT_DIR 指向包含 schemas/platforms 的项目根目录，且目标平台和类型的 schema 文件存在。")
      .WithNextCommand(std::string(core::next::kSchemaList));
}

std::string SchemaValidationHint(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  if (ContainsAny(text, {"shopping_cart", "group_shopping", "shoppingCart", "groupShopping"})) {
    return "商品相关字段必须使用 schema/dynamicFieldExamples 中的前端表单结构；抖音购物车需要 "
           "sale_title、images、data，团购使用 group_shopping，并应从 vmer query goods 返回结果复制。";
  }
  if (ContainsAny(text, {"location"}) && ContainsAny(text, {"raw"})) {
    return "位置对象必须从 vmer query locations 返回结果复制完整对象，并按前端表单结构回填；抖音位置是 "
           "{isScp,data}，其他位置通常是 {id,text,raw}。";
  }
  if (ContainsAny(text, {"music"}) && ContainsAny(text, {"raw"})) {
    return "音乐对象必须从 vmer query music 返回结果复制完整对象，保留 playUrl/url/duration/raw 等字段。";
  }
  if (ContainsAny(text, {"tags", "topic", "challenge"})) {
    return "话题标签请先查看 schema fields 的 dynamicFieldExamples.tags；普通 tags "
           "使用字符串数组，challenge/topics 等动态对象必须使用查询返回的完整 raw。";
  }
  return "请根据对应平台 schema 修正 payload 字段后重试。";
}

}  // namespace vmer::publish
