#include "publish/service.hpp"

#include "core/next_command.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "publish/journal.hpp"
#include "publish/normalize.hpp"
#include "publish/once.hpp"
#include "publish/payload.hpp"
#include "publish/preflight.hpp"
#include "schema/validator.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>

namespace vmer::publish {
namespace {

// Where a stage takes its platform from.
enum class PlatformSource {
  kSingle,   // exactly one platform of the argument, by its Chinese name
  kAsTyped,  // the argument as typed names the schema; its Chinese name the targets
};

// Which target accounts the accounts step asks the service about.
enum class AccountCheck {
  kCloudWithAPIKey,  // cloud channel, an API key, at least one account named
  kAlways,
};

// The steps of each stage, in the order they run.
constexpr Step kCheckSteps[] = {Step::kMetadata,         Step::kNormalize, Step::kSchema,
                                Step::kArgumentsPresent, Step::kPreflight, Step::kAccounts};
constexpr Step kDryRunSteps[] = {Step::kShape,     Step::kMetadata, Step::kNormalize, Step::kSchema,
                                 Step::kPreflight, Step::kBody,     Step::kMediaKeys};
// The body depends on nothing the account checks learn; a publish the
// journal answers for is refused before any request.
constexpr Step kExecuteSteps[] = {
    Step::kShape, Step::kMetadata, Step::kNormalize, Step::kSchema,    Step::kPreflight,
    Step::kBody,  Step::kGuard,    Step::kAccounts,  Step::kMediaKeys, Step::kSend};
// What a checked payload still runs: the execute stage from its body on.
constexpr Step kSendSteps[] = {Step::kBody, Step::kGuard, Step::kAccounts, Step::kMediaKeys,
                               Step::kSend};
static_assert(std::equal(std::rbegin(kSendSteps), std::rend(kSendSteps),
                         std::rbegin(kExecuteSteps)),
              "a checked payload is sent by the execute stage's own last steps");

// The differences between the stages.
struct StagePlan {
  PlatformSource platform;
  bool recordEvents;  // normalisation events for the dry run's answer
  AccountCheck accounts;
  CheckGuidance guidance;
  std::span<const Step> steps;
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
          .recordEvents = false,
          .accounts = AccountCheck::kCloudWithAPIKey,
          .guidance = guidance,
          .steps = kCheckSteps};
}

constexpr CheckGuidance kDryRunGuidance{.schemaFailed = DryRunSchemaFailed,
                                        .preflightFailed = PublishPreflightFailed};
constexpr CheckGuidance kExecuteGuidance{.schemaFailed = ExecuteSchemaFailed,
                                         .preflightFailed = PublishPreflightFailed};

constexpr StagePlan kDryRunPlan{.platform = PlatformSource::kSingle,
                                .recordEvents = true,
                                .accounts = AccountCheck::kAlways,
                                .guidance = kDryRunGuidance,
                                .steps = kDryRunSteps};

constexpr StagePlan kExecutePlan{.platform = PlatformSource::kSingle,
                                 .recordEvents = false,
                                 .accounts = AccountCheck::kAlways,
                                 .guidance = kExecuteGuidance,
                                 .steps = kExecuteSteps};

constexpr StagePlan kSendPlan{.platform = PlatformSource::kSingle,
                              .recordEvents = false,
                              .accounts = AccountCheck::kAlways,
                              .guidance = kExecuteGuidance,
                              .steps = kSendSteps};

void SetPublishMode(core::Json& payload, const std::string& channel, const std::string& clientId) {
  payload["publishChannel"] = channel.empty() ? std::string(kCloudChannel) : channel;
  if (clientId.empty()) {
    payload.erase("clientId");
  } else {
    payload["clientId"] = clientId;
  }
}

// The platform as the plan takes it.
core::Status SettlePlatform(Preparation& p, PlatformSource source) {
  if (source == PlatformSource::kAsTyped) {
    p.platform = p.platformInput;
    p.platforms = {platform::ChineseName(p.platformInput)};
    return std::nullopt;
  }
  auto platform = SinglePlatform(p.platformInput);
  if (!platform.ok()) return std::move(platform).error();
  p.platform = std::move(*platform);
  p.platforms = {p.platform};
  return std::nullopt;
}

// Platform and channel, which every step reads.
core::Result<Preparation> StartPreparation(const api::Runtime& rt, ExecuteInput input,
                                           PlatformSource source) {
  Preparation p;
  p.publishType = NormalizePublishType(input.publishType);
  p.platformInput = std::move(input.platformInput);
  if (auto err = SettlePlatform(p, source); !err.ok()) return std::move(err).error();
  p.resolved = std::move(input.payload);
  auto mode = ResolvePublishMode(p.resolved, input.positionalClientId, input.flagChannel,
                                 input.flagClientId, rt.config);
  if (!mode.ok()) return std::move(mode).error();
  p.mode = std::move(*mode);
  SetPublishMode(p.resolved, p.mode.channel, p.mode.clientId);
  p.idempotencyKey = std::move(input.idempotencyKey);
  p.again = input.again;
  p.retryUnknown = input.retryUnknown;
  p.autoFallbackLocal = input.autoFallbackLocal;
  return p;
}

// One run of a stage's steps over a preparation.
class StageRun {
 public:
  StageRun(const api::Runtime& rt, const ServiceOptions& options, const StagePlan& plan,
           Preparation& p)
      : rt_(rt), options_(options), plan_(plan), p_(p) {}

  // Runs every step in order; stops at the first failure, or once the
  // publish has an outcome.
  core::Status All() {
    for (Step step : plan_.steps) {
      if (options_.onStep) options_.onStep(step);
      if (auto err = One(step); !err.ok()) return err;
      if (outcome_) break;
    }
    return std::nullopt;
  }

  std::optional<PublishOutcome>& Outcome() { return outcome_; }
  PublishBody& Built() { return built_; }

 private:
  bool HasPublishArgs() const {
    const core::Json* args = core::Member(p_.resolved, "publishArgs");
    return args != nullptr && !args->is_null();
  }
  NormalizationEvents* Events() { return plan_.recordEvents ? &p_.events : nullptr; }

  core::Status One(Step step) {
    switch (step) {
      case Step::kShape: return RequireStandardPayload(&p_.resolved);
      case Step::kMetadata:
        // A payload without publishArgs is validated as one bare form.
        if (!HasPublishArgs()) return std::nullopt;
        return ResolveStandardPayloadResourceMetadata(p_.resolved, options_.inspect);
      case Step::kNormalize:
        if (HasPublishArgs()) {
          NormalizeStandardPayloadForSchemaValidation(p_.publishType, p_.platforms, p_.resolved,
                                                      Events(), options_.inspect);
        }
        return std::nullopt;
      case Step::kSchema: return Schema();
      case Step::kArgumentsPresent:
        if (p_.PublishArgs() != nullptr) return std::nullopt;
        return plan_.guidance.publishArgsMissing(p_.platform, p_.publishType);
      case Step::kPreflight: return Preflight();
      case Step::kAccounts: return Accounts();
      case Step::kBody:
        built_ = BuildPublishBodyWithInferred(p_.resolved, p_.PublishArgs(), p_.publishType,
                                              p_.platforms, p_.mode.channel, p_.mode.clientId);
        return std::nullopt;
      case Step::kMediaKeys:
        return ValidateInstagramMediaKeys(p_.platform, p_.publishType, built_.body);
      case Step::kGuard: return Guard();
      case Step::kSend: return Send();
    }
    return std::nullopt;
  }

  core::Status Schema() {
    const schema::Validator validator = schema::NewValidator(rt_.config.schemaDir);
    auto validation = validator.ValidateStrict(p_.platform, p_.publishType, p_.resolved);
    if (!validation.ok()) {
      return SchemaUnavailableError(p_.platform, p_.publishType, rt_.config.schemaDir,
                                    validation.error().message);
    }
    if (!validation->valid) {
      return plan_.guidance.schemaFailed(validation->errors, p_.platform, p_.publishType);
    }
    // Where topic HTML goes, from the same schema; none when it does not load.
    if (auto document = validator.Schema(p_.platform, p_.publishType); document.ok()) {
      topicPolicy_ = TopicHTMLPolicyFromSchema(p_.platforms.front(), document->properties);
    }
    return std::nullopt;
  }

  core::Status Preflight() {
    // The payload already carries the resolved channel and client, so every
    // stage's preflight reads the same values.
    PreflightResult preflight = PreflightWithTopicHTMLPolicy(
        p_.publishType, p_.platforms, p_.resolved, topicPolicy_, Events(), options_.inspect);
    if (!preflight.errors.empty()) {
      return plan_.guidance.preflightFailed(preflight.errors, p_.platform, p_.publishType);
    }
    p_.accountIDs = std::move(preflight.accountIDs);
    return std::nullopt;
  }

  // The target accounts exist, are online and, on the cloud channel, have
  // what that channel needs.
  core::Status Accounts() {
    if (plan_.accounts == AccountCheck::kCloudWithAPIKey &&
        !(p_.mode.channel == kCloudChannel && !rt_.config.apiKey.empty() &&
          !p_.accountIDs.empty())) {
      return std::nullopt;
    }
    auto targets = ResolveTargetAccounts(rt_.client, p_.platforms, p_.accountIDs);
    if (!targets.ok()) return std::move(targets).error();
    return AssertCloudChannelReady(p_.mode.channel, p_.platforms, *targets);
  }

  OnceRequest Once() const {
    OnceRequest once{JournalPath(rt_.config.configPath),
                     p_.publishType,
                     p_.platform,
                     p_.mode.channel,
                     p_.mode.clientId,
                     p_.accountIDs,
                     p_.idempotencyKey,
                     p_.again};
    // The guard reads the records for an unknown outcome in the way; the
    // send that follows it goes by what they showed.
    once.retryUnknown = p_.retryUnknown;
    once.readBackClient = &rt_.client;
    once.journalUrl = rt_.config.journalUrl;
    return once;
  }

  core::Status Guard() {
    auto check = CheckOnce(built_.body, Once());
    if (!check.ok()) return std::move(check).error();
    outcome_ = std::move(check->refusal);
    if (check->view) checked_.emplace(std::move(*check->view));
    return std::nullopt;
  }

  // The one task-set request of a publish and, for a cloud publish that
  // failed for want of a proxy, the local fallback: offered in the error, or
  // sent once more on the local channel when asked.
  core::Status Send() {
    auto published = PublishOnce(rt_.client, built_.body, Once(), std::move(checked_));
    if (!published.ok()) return std::move(published).error();
    outcome_ = std::move(*published);
    // The task set may exist: whatever the error says, it is neither mapped
    // nor offered for, nor retried on, the local channel.
    if (outcome_->kind != PublishOutcome::Kind::kRefused) return std::nullopt;
    core::Error& err = *outcome_->error;
    if (auto mapped = MapInstagramMediaFetchError(p_.platform, p_.publishType, err)) {
      err = std::move(*mapped);
      return std::nullopt;
    }
    if (!ShouldOfferLocalPublishRetry(err, p_.mode.channel)) return std::nullopt;
    if (!p_.autoFallbackLocal) {
      err = BuildLocalFallbackError(p_.platform, p_.publishType, p_.mode.clientId, err);
      return std::nullopt;
    }

    auto local = ResolvePublishMode(p_.resolved, "", kLocalChannel, "", rt_.config);
    if (!local.ok()) return std::move(local).error();
    SetPublishMode(p_.resolved, local->channel, local->clientId);
    p_.mode = std::move(*local);
    auto again = PublishOnce(rt_.client,
                             BuildPublishBody(p_.resolved, p_.PublishArgs(), p_.publishType,
                                              p_.platforms, p_.mode.channel, p_.mode.clientId),
                             Once());
    if (!again.ok()) return std::move(again).error();
    outcome_ = std::move(*again);
    return std::nullopt;
  }

  const api::Runtime& rt_;
  const ServiceOptions& options_;
  const StagePlan& plan_;
  Preparation& p_;
  TopicHTMLPolicy topicPolicy_;
  PublishBody built_;
  std::optional<JournalView> checked_;
  std::optional<PublishOutcome> outcome_;
};

// The outcome of an execute run: the publish's, or one that names the
// failure when the run ended before the send decided.
core::Result<PublishOutcome> OutcomeOfRun(StageRun& run, core::Status status) {
  if (!status.ok()) return std::move(status).error();
  if (!run.Outcome()) return core::Error::Plain("the publish ended before its request was sent");
  return std::move(*run.Outcome());
}

core::OrderedJson DryRunData(const DryRunResult& r) {
  core::OrderedJson meta = core::OrderedJson::object();
  // Keys in byte order, as every map-built object prints.
  meta["accountIds"] = r.accountIDs;
  meta["clientId"] = r.clientId;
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

std::string_view StepName(Step step) {
  switch (step) {
    case Step::kShape: return "shape";
    case Step::kMetadata: return "metadata";
    case Step::kNormalize: return "normalize";
    case Step::kSchema: return "schema";
    case Step::kArgumentsPresent: return "arguments present";
    case Step::kPreflight: return "preflight";
    case Step::kAccounts: return "accounts";
    case Step::kBody: return "body";
    case Step::kMediaKeys: return "media keys";
    case Step::kGuard: return "guard";
    case Step::kSend: return "send";
  }
  return "";
}

const core::Json* Preparation::PublishArgs() const { return ExtractPublishArgs(resolved); }

core::Result<Preparation> Service::Check(ExecuteInput input, const CheckGuidance& guidance) const {
  const StagePlan plan = CheckPlan(guidance);
  auto prepared = StartPreparation(rt_, std::move(input), plan.platform);
  if (!prepared.ok()) return prepared;
  StageRun run(rt_, options_, plan, *prepared);
  if (auto err = run.All(); !err.ok()) return std::move(err).error();
  return prepared;
}

core::Result<PublishOutcome> Service::Send(Preparation prepared) const {
  // A check takes the platform as typed; a publish goes to the one platform
  // it names.
  if (auto err = SettlePlatform(prepared, kSendPlan.platform); !err.ok()) {
    return std::move(err).error();
  }
  StageRun run(rt_, options_, kSendPlan, prepared);
  return OutcomeOfRun(run, run.All());
}

core::Result<DryRunResult> Service::DryRun(ExecuteInput input) const {
  auto prepared = StartPreparation(rt_, std::move(input), kDryRunPlan.platform);
  if (!prepared.ok()) return std::move(prepared).error();
  Preparation& p = *prepared;
  StageRun run(rt_, options_, kDryRunPlan, p);
  if (auto err = run.All(); !err.ok()) return std::move(err).error();
  PublishBody& built = run.Built();

  DryRunResult r;
  r.platform = p.platform;
  r.publishType = p.publishType;
  r.platformDraft = IsPlatformDraftPublish(built.body);
  r.mivoraDraft = InferMivoraDraft(built.body);
  r.publishBody = std::move(built.body);
  if (const core::Json* args = p.PublishArgs()) r.publishArgs = *args;
  r.publishMode = p.mode.channel;
  r.clientId = p.mode.clientId;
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

core::Result<PublishOutcome> Service::Execute(ExecuteInput input) const {
  auto prepared = StartPreparation(rt_, std::move(input), kExecutePlan.platform);
  if (!prepared.ok()) return std::move(prepared).error();
  StageRun run(rt_, options_, kExecutePlan, *prepared);
  return OutcomeOfRun(run, run.All());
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
