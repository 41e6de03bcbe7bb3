/*
 * Settles how a publish is sent, checks beforehand that it can work, and turns certain failures
 * into errors that name a way forward. The channel and client id are merged from payload,
 * arguments and configuration, and the platform text must name exactly one platform. The account
 * lookup yields a map of online target accounts, which is the form the cloud proxy check takes.
 * Instagram video is handled twice: its keys are checked in the body, and a failed media fetch is
 * recognised from the error text. The functions keep no state between calls; a check that does not
 * apply returns an empty result.
 */
#include "publish/channel.hpp"

#include "api/accounts.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "publish/payload.hpp"

#include <set>

namespace vmer::publish {
namespace {

constexpr const char* kInstagramFetchHint =
    "Instagram/Meta 在创建发布容器时无法拉取视频。若资源 URL 或 key 中包含中文字符，"
    "请将原视频改成英文文件名后重新执行 vmer upload，再更新 payload 中的 video.key。";

std::string Trimmed(std::string_view text) { return core::TrimSpace(text); }

// The platform is compared after resolving it to its display name, so aliases in the registry
// match too.
bool IsInstagramVideo(std::string_view platform, std::string_view publishType) {
  return platform::ChineseName(platform) == platform::kInstagramName &&
         platform::ParsePublishType(Trimmed(publishType)) == platform::PublishType::kVideo;
}

}  // namespace

// The channel comes from the flag, else local if a positional id is given, else the payload, else
// cloud. The client id comes from the flag, else the positional argument, else the payload, else
// the configuration. With payload "cloud", flag channel "local", positional "c1" and flag id "c2",
// the result is local with "c2".
core::Result<PublishMode> ResolvePublishMode(const core::Json& payload,
                                             std::string_view positionalClientId,
                                             std::string_view flagChannel,
                                             std::string_view flagClientId,
                                             const config::Config& cfg) {
  std::string payloadChannel;
  // Presence is kept apart from content: a publishChannel that is there but blank leaves the
  // channel empty, which is taken as cloud further down.
  bool hasPayloadChannel = core::Member(payload, "publishChannel") != nullptr;
  if (hasPayloadChannel) payloadChannel = Trimmed(StringField(payload, "publishChannel"));
  std::string channel = hasPayloadChannel ? payloadChannel : kCloudChannel;
  std::string clientId = Trimmed(StringField(payload, "clientId"));
  std::string clientSource = "clientId";  // where clientId came from, for a refusal

  std::string positional = Trimmed(positionalClientId);
  std::string flagChannelText = Trimmed(flagChannel);
  if (!positional.empty()) {
    // A positional id does not choose the channel by itself: the flag or the payload must already
    // say local, otherwise the command is refused rather than switched.
    if (flagChannelText != kLocalChannel && payloadChannel != kLocalChannel) {
      return core::Error::Usage(
                 "positional clientId requires local publish channel",
                 core::Json::array(
                     {"The fourth positional clientId is deprecated and no longer switches "
                      "publishChannel implicitly.",
                      "Use flags: vmer publish video <platform> payload.json --publish-channel "
                      "local --client-id <clientId>"}))
          .WithHint(
              "请显式传入 --publish-channel local --client-id <clientId>，避免误把云发布切成本机发布。")
          .WithNextCommand(
              core::next::FillCommand(core::next::kPublishLocal, {{"clientId", positional}}));
    }
    channel = kLocalChannel;
    clientId = positional;
    clientSource = "positional clientId";
  }
  // Applied after the positional step so that the flag wins. A payload saying local, a positional
  // id and the flag "cloud" end as a cloud publish.
  if (!flagChannelText.empty()) channel = flagChannelText;
  if (std::string flagClient = Trimmed(flagClientId); !flagClient.empty()) {
    clientId = flagClient;
    clientSource = "--client-id";
  }

  // Cloud drops any client id gathered so far, without checking its length.
  if (channel.empty() || channel == kCloudChannel) return PublishMode{kCloudChannel, ""};
  if (channel == kLocalChannel) {
    // The configured id is only a fallback for local, and it is fetched before the length check so
    // that it is checked as well.
    if (clientId.empty()) clientId = Trimmed(cfg.localClientId);
    if (auto err = config::CheckClientIdLength(clientId, clientSource); !err.ok()) {
      return std::move(err).error();
    }
    if (!clientId.empty()) return PublishMode{kLocalChannel, clientId};
    return core::Error::Usage(
               "clientId is required when publishChannel is \"local\"",
               core::Json::array(
                   {"Run: vmer config set-local-client-id <clientId>",
                    "Or pass a fourth positional argument: vmer publish video <platform> "
                    "payload.json <clientId>",
                    "Or pass flags: vmer publish video <platform> payload.json --publish-channel "
                    "local --client-id <clientId>"}))
        .WithHint("本机发布必须指定 clientId，可通过配置或命令参数提供。")
        .WithNextCommand(std::string(core::next::kSetLocalClientId));
  }
  // The comparison is exact after trimming, so "Local" is refused here.
  return core::Error::Usage("publishChannel must be \"cloud\" or \"local\"",
                            core::Json::array({"got " + core::Quote(channel)}))
      .WithHint("publishChannel 仅支持 \"cloud\" 或 \"local\"。");
}

// Blank parts are dropped and duplicates are kept: "xhs,,xhs" gives two entries. Each part is
// turned into its display name, and an unknown name is kept in trimmed form.
std::vector<std::string> SplitPlatforms(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes the size itself, so the text after a trailing comma is still cut as an
  // empty part. The next start is then size + 1, which ends the loop before substr could go out of
  // range.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string part = Trimmed(value.substr(start, comma - start));
    if (!part.empty()) out.push_back(platform::ChineseName(part));
    start = comma + 1;
  }
  return out;
}

core::Result<std::string> SinglePlatform(std::string_view value) {
  auto platforms = SplitPlatforms(value);
  // An empty or blank value gives no entry and is refused like a list of several; naming the same
  // platform twice is refused too.
  if (platforms.size() == 1) return platforms.front();
  return core::Error::Usage(
             "publish supports exactly one platform per command",
             core::Json::array(
                 {"Use Agent orchestration for multi-platform publishing: run \"vmer accounts\", "
                  "\"vmer schema fields\", \"vmer validate\", and \"vmer publish\" once per "
                  "platform; add \"vmer schema get\" only when you need the full skeleton.",
                  "Example: vmer publish imageText xhs xhs-payload.json; then vmer publish "
                  "imageText zhihu zhihu-payload.json"}))
      .WithHint("单次 publish 命令只支持一个平台，请拆分成多次调用。");
}

// Gathers every problem before refusing, so one run reports all missing and offline accounts. A
// failed account query ends it at once with that query's error. With no account ids the result is
// an empty map and no refusal.
core::Result<AccountsByID> ResolveTargetAccounts(const api::Client& client,
                                                 const std::vector<std::string>& platforms,
                                                 const std::vector<std::string>& accountIDs) {
  std::vector<std::string> wanted;
  std::set<std::string> seen;
  for (const auto& id : accountIDs) {
    // Repeated ids are checked once, in the order in which they were first given.
    if (seen.insert(id).second) wanted.push_back(id);
  }
  AccountsByID found;
  for (const auto& platform : platforms) {
    // Only the target accounts are kept of each page.
    auto accounts = api::AccountsKept(
        client, platform, api::kDefaultAccountsPageSize,
        {[&seen](const core::Json& account) { return seen.count(api::AccountID(account)) != 0; },
         nullptr});
    if (!accounts.ok()) return std::move(accounts).error();
    for (auto& account : *accounts) {
      // The id is read before the account is moved into the map. If two platforms list the same
      // id, the later account replaces the earlier one.
      std::string id = api::AccountID(account);
      if (seen.count(id) != 0) found[id] = std::move(account);
    }
  }
  std::vector<std::string> lines;
  // Walks the requested ids rather than the accounts found, since an id that no list contained
  // would otherwise go unnoticed.
  for (const auto& id : wanted) {
    auto it = found.find(id);
    if (it == found.end()) {
      lines.push_back("account " + id + ": not found in target platform account list");
      continue;
    }
    std::int64_t status = api::AccountStatus(it->second);
    if (status != 1) {
      lines.push_back("account " + id + ": status=" + std::to_string(status) +
                      "; publish requires status=1");
    }
  }
  if (lines.empty()) return found;
  // A publish names one platform; its account list is the command to run.
  std::string next =
      platforms.size() == 1
          ? core::next::FillCommand(core::next::kAccounts, {{"platform", platforms.front()}})
          : std::string(core::next::kAccounts);
  return core::Error::Usage("Account preflight failed", core::Json(lines))
      .WithHint("请先运行账号查询，确认目标账号存在且状态为在线。")
      .WithNextCommand(std::move(next));
}

bool RequiresCloudProxy(std::string_view platform) {
  return platform::ChineseName(platform) == platform::kShipinhaoName;
}

// One sign is enough: a proxyInfo object with at least one member, or a nonblank value in either
// of the two text fields. An empty proxyInfo object does not count.
bool AccountHasCloudProxy(const core::Json& account) {
  const auto* info = core::Member(account, "proxyInfo");
  if (info != nullptr && info->is_object() && !info->empty()) return true;
  return !Trimmed(StringField(account, "proxyId")).empty() ||
         !Trimmed(StringField(account, "kuaidailiArea")).empty();
}

core::Status AssertCloudChannelReady(std::string_view channel,
                                     const std::vector<std::string>& platforms,
                                     const AccountsByID& accounts) {
  // An empty channel does not count as cloud here and skips the check, so the caller should pass
  // the resolved channel.
  if (Trimmed(channel) != kCloudChannel) return std::nullopt;
  bool needsProxy = false;
  // One platform that needs a proxy is enough to have all accounts in the map checked, because the
  // map does not record which platform an account was found under.
  for (const auto& p : platforms) needsProxy = needsProxy || RequiresCloudProxy(p);
  if (!needsProxy) return std::nullopt;
  std::string names;
  // Names are collected from all accounts without a proxy, so that a single refusal lists them
  // together.
  for (const auto& [id, account] : accounts) {
    if (AccountHasCloudProxy(account)) continue;
    if (!names.empty()) names += "、";
    names += api::AccountName(account);
  }
  if (names.empty()) return std::nullopt;
  return core::Error::Usage("Cloud publish preflight failed",
                            core::Json::array({"以下账号未设置代理，请先设置代理：" + names}))
      .WithHint("当前账号云发布缺少代理配置，建议先配置代理，或改用本机发布。")
      .WithNextCommand(platforms.size() == 1
                           ? core::next::FillCommand(core::next::kPublishLocal,
                                                     {{"platform", platforms.front()}})
                           : std::string(core::next::kPublishLocal));
}

// Percent escapes are decoded before the test: "%E4%B8%AD.mp4" is written in ASCII but decodes to
// bytes such as 0xE4, so the answer is false. A blank text counts as ASCII.
bool IsASCIIString(std::string_view value) {
  std::string text = Trimmed(value);
  if (text.empty()) return true;
  // A text with a malformed escape is judged as it is written.
  std::string decoded = core::PercentDecode(text, core::MalformedEscape::Refuse).value_or(text);
  // The bytes are read as unsigned because plain char may be signed; 0xE4 would then be negative
  // and never reach 0x80.
  for (unsigned char c : decoded) {
    if (c >= 0x80) return false;
  }
  return true;
}

core::Status ValidateInstagramMediaKeys(std::string_view platform, std::string_view publishType,
                                        const core::Json& body) {
  if (!IsInstagramVideo(platform, publishType)) return std::nullopt;
  const auto* args = core::Member(body, "publishArgs");
  const auto* forms = args ? core::Member(*args, "accountForms") : nullptr;
  if (forms == nullptr || !forms->is_array()) return std::nullopt;
  // The index counts skipped elements too, so the reported path matches the position in the array.
  // The first offending key ends the check.
  for (std::size_t i = 0; i < forms->size(); ++i) {
    const auto& form = (*forms)[i];
    if (!form.is_object()) continue;
    const auto* video = core::Member(form, "video");
    std::string key = video ? Trimmed(StringField(*video, "key")) : "";
    // A missing or blank key is not refused here; this check only concerns the characters of a key
    // that is present.
    if (key.empty() || IsASCIIString(key)) continue;
    return core::Error::Usage(
               "Instagram publish requires an ASCII-only uploaded video key",
               core::Json{{"path", "publishArgs.accountForms[" + std::to_string(i) + "].video.key"},
                          {"value", key}})
        .WithHint(
            "Instagram/Meta 拉取视频时会对带中文字符的媒体 URL 返回 HTTP 400。"
            "请重新上传视频，确保原文件名使用英文、数字、连字符或下划线。")
        .WithNextCommand(std::string(core::next::kUploadASCIIVideo))
        .WithCategory("instagram_media_key");
  }
  return std::nullopt;
}

// Recognises the failure by phrases in the lower-cased message. An empty result means the error is
// not of this kind and the caller still holds the original.
std::optional<core::Error> MapInstagramMediaFetchError(std::string_view platform,
                                                       std::string_view publishType,
                                                       const core::Error& err) {
  if (!IsInstagramVideo(platform, publishType)) return std::nullopt;
  std::string text = core::ToLower(err.message);
  if (text.find("media could not be fetched") == std::string::npos &&
      text.find("video download failed") == std::string::npos) {
    return std::nullopt;
  }
  // A structured error keeps its message and details and gains the category, hint and command. A
  // plain one is wrapped in a new remote error, with its message moved into the details.
  core::Error mapped =
      err.IsStructured() ? err
                         : core::Error::Remote("Instagram could not fetch the uploaded video media",
                                               core::Json(err.message));
  return std::move(mapped)
      .WithCategory("instagram_media_fetch")
      .WithHint(kInstagramFetchHint)
      .WithNextCommand(std::string(core::next::kUploadASCIIVideo));
}

// Missing details, or details that are not an object, give an empty code, which matches no known
// code in the caller below.
std::string RemoteErrorCode(const core::Error& err) {
  if (!err.details || !err.details->is_object()) return "";
  return Trimmed(StringField(*err.details, "code"));
}

// Only a cloud publish can fall back to local. The error code is compared without regard to letter
// case and only for structured errors; the message is searched in either case, so a plain "Proxy
// timeout" also qualifies.
bool ShouldOfferLocalPublishRetry(const core::Error& err, std::string_view channel) {
  if (Trimmed(channel) != kCloudChannel) return false;
  if (err.IsStructured() && core::AsciiLower(RemoteErrorCode(err)) == "proxy_not_configured") {
    return true;
  }
  return err.message.find("账号代理不存在") != std::string::npos ||
         core::ToLower(err.message).find("proxy") != std::string::npos;
}

// Makes no decision itself: it wraps the cause, whose message survives only as the details of the
// new error. The type and platform are filled into the suggested command.
core::Error BuildLocalFallbackError(std::string_view platform, std::string_view publishType,
                                    std::string_view /*clientId*/, const core::Error& cause) {
  return core::Error::Remote("cloud publish failed; local publish fallback is available",
                             core::Json(cause.message))
      .WithCategory("publish_channel_fallback")
      .WithHint(
          "当前账号云发布失败，可改用本机发布；如需自动回退，请显式传入 --auto-fallback-local。")
      .WithNextCommand(core::next::FillCommand(core::next::kPublishLocal,
                                               {{"type", publishType}, {"platform", platform}}));
}

}  // namespace vmer::publish
