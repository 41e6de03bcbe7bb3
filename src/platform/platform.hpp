// The registry of supported platforms: canonical keys, Chinese display
// names (the names the service expects) and the aliases users type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vmer::platform {

struct Platform {
  std::string_view key;          // canonical lower-case key, e.g. "weixin.account"
  std::string_view chineseName;  // display name the service uses, e.g. "微信公众号"
};

// Every platform in registry order.
const std::vector<Platform>& All();

// The canonical key of a platform name, key or alias. Unknown names come back
// trimmed and lower-cased; a blank value gives "".
std::string CanonicalKey(std::string_view value);

// The Chinese display name of a platform name, key or alias. Unknown names
// come back trimmed with their letter case kept; a blank value gives "".
std::string ChineseName(std::string_view value);

// True when the value names a platform of the registry.
bool IsKnown(std::string_view value);

// True when any of the names resolves to the canonical key.
bool AnyResolvesTo(const std::vector<std::string>& names, std::string_view key);

// Canonical keys and Chinese names of the platforms the code treats apart.
inline constexpr std::string_view kDouyinKey = "douyin";
inline constexpr std::string_view kXhsKey = "xhs";
inline constexpr std::string_view kKuaishouKey = "kuaishou";
inline constexpr std::string_view kBilibiliKey = "bilibili";
inline constexpr std::string_view kShipinhaoKey = "shipinhao";
inline constexpr std::string_view kShipinhaoName = "视频号";
inline constexpr std::string_view kWeixinAccountKey = "weixin.account";
inline constexpr std::string_view kWeixinAccountName = "微信公众号";
inline constexpr std::string_view kDoubanKey = "douban";
inline constexpr std::string_view kInstagramName = "Instagram";

// ---- Spellings tested without the registry
//
// These checks compare a platform text with fixed spellings instead of
// resolving it with CanonicalKey, and must stay as they are. Each accepts
// other spellings than the registry does (the registry knows aliases they
// do not, and "weixin" names no registry platform at all), and what they
// decide (the notes of the field view, the Shipinhao size limits of the
// preflight, the Douyin shapes of dynamic objects) is what agents already
// read and send. Resolving them through the registry would change that.

// The platform whose notes the field view shows, from the trimmed,
// lower-cased text: "douyin" or "抖音"; "xhs", "xiaohongshu" or "小红书";
// "kuaishou" or "快手"; "bilibili" or "哔哩哔哩"; "weixin.account" or
// "微信公众号"; "shipinhao", "视频号", "微信视频号" or "weixin". The
// canonical key of the match, or "" for any other text.
std::string_view NotesPlatformKey(std::string_view platform);

// True for "shipinhao", "视频号" and "微信视频号" (trimmed, letter case
// kept): the names under which the preflight checks Shipinhao's size limits.
bool IsShipinhaoSpelling(std::string_view name);

// True for exactly "抖音" or "douyin": the members of a platform set (names
// and canonical keys) for which dynamic objects take Douyin's shapes.
bool IsDouyinSpelling(std::string_view name);

}  // namespace vmer::platform
