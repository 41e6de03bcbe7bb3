/*
 * Maps the many spellings of a publishing platform (key, Chinese name, alias) to one canonical key
 * and back to a display name. A single table of rows feeds both the public list and the lookup
 * maps, each built on first use and unchanged afterwards. CanonicalKey is the centre: ChineseName
 * and AnyResolvesTo go through it, while IsKnown searches the same alias map directly. The three
 * spelling helpers at the end use their own short lists, with their own rules on case and blanks.
 */
#include "platform/platform.hpp"

#include "core/text.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vmer::platform {
namespace {

// The maps keep these views for the life of the program, so the text behind them has to be static,
// as string literals are.
struct Row {
  std::string_view key;
  std::string_view chineseName;
  std::vector<std::string_view> aliases;  // beyond the key and the Chinese name
};

const std::vector<Row>& Rows() {
  // Row order is the order All() returns. A new platform needs just a row here to be found by the
  // general lookups.
  static const std::vector<Row> rows = {
      {"douyin", "抖音", {}},
      {"kuaishou", "快手", {}},
      {"xhs", "小红书", {"xiaohongshu"}},
      {"xiaohongshushop", "小红书商家号", {}},
      {kShipinhaoKey, kShipinhaoName, {"shipinghao", "微信视频号"}},
      {kWeixinAccountKey, kWeixinAccountName, {}},
      {"bilibili", "哔哩哔哩", {}},
      {"baijiahao", "百家号", {}},
      {"toutiaohao", "头条号", {}},
      {"zhihu", "知乎", {}},
      {"qiehao", "企鹅号", {}},
      {"xinlang", "新浪微博", {}},
      {"souhuhao", "搜狐号", {}},
      {"souhushipin", "搜狐视频", {}},
      {"yidianhao", "一点号", {}},
      {"dayuhao", "大鱼号", {}},
      {"wangyihao", "网易号", {}},
      {"aiqiyi", "爱奇艺", {}},
      {"weishi", "腾讯微视", {}},
      {"tengxunshipin", "腾讯视频", {}},
      {"pipixia", "皮皮虾", {}},
      {"duoduoshipin", "多多视频", {}},
      {"meipai", "美拍", {}},
      {"kuaichuanhao", "快传号", {}},
      {"xueqiuhao", "雪球号", {}},
      {"chejiahao", "车家号", {}},
      {"yichehao", "易车号", {}},
      {"fengwang", "蜂网", {}},
      {"douban", "豆瓣", {}},
      {"dewu", "得物", {}},
      {"jianshu", "简书", {}},
      {"meiyou", "美柚", {}},
      {"csdn", "CSDN", {}},
      {"tiktok", "TikTok", {}},
      {"youtube", "Youtube", {"YouTube"}},
      {"facebook", "Facebook", {}},
      {"instagram", "Instagram", {}},
  };
  return rows;
}

using Map = std::unordered_map<std::string_view, std::string_view>;

struct Tables {
  Map canonicalChineseNames;   // canonical key -> Chinese name
  Map aliasesToCanonicalKeys;  // every alias -> canonical key
  Map chineseNames;            // canonical keys and "xiaohongshu" -> Chinese name
  std::unordered_set<std::string_view> chineseNameSet;
};

// emplace keeps the first entry for a key, so a spelling placed in two rows resolves to the
// earlier row.
const Tables& Registry() {
  static const Tables tables = [] {
    Tables t;
    for (const Row& row : Rows()) {
      t.canonicalChineseNames.emplace(row.key, row.chineseName);
      t.aliasesToCanonicalKeys.emplace(row.key, row.key);
      t.aliasesToCanonicalKeys.emplace(row.chineseName, row.key);
      for (std::string_view alias : row.aliases) t.aliasesToCanonicalKeys.emplace(alias, row.key);
      t.chineseNames.emplace(row.key, row.chineseName);
      t.chineseNameSet.insert(row.chineseName);
    }
    // "xiaohongshu" is an alias and not a row key, so the loop does not put it in this map.
    t.chineseNames.emplace("xiaohongshu", "小红书");
    return t;
  }();
  return tables;
}

// Null means not found. A returned pointer stays valid because the maps do not change once built.
const std::string_view* Find(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const std::vector<Platform>& All() {
  static const std::vector<Platform> all = [] {
    std::vector<Platform> v;
    for (const Row& row : Rows()) v.push_back({row.key, row.chineseName});
    return v;
  }();
  return all;
}

// " XiaoHongShu " gives "xhs". An unknown value comes back trimmed and in lower case, "Foo" as
// "foo", so a non-empty result does not prove that the platform is known; IsKnown answers that.
std::string CanonicalKey(std::string_view value) {
  std::string trimmed = core::TrimSpace(value);
  if (trimmed.empty()) return "";
  std::string lower = core::ToLower(trimmed);
  const Map& aliases = Registry().aliasesToCanonicalKeys;
  if (const auto* key = Find(aliases, lower)) return std::string(*key);
  // The exact spelling is tried second, for a table entry with capitals whose lower-case form is
  // not an entry itself.
  if (const auto* key = Find(aliases, trimmed)) return std::string(*key);
  return lower;
}

std::string ChineseName(std::string_view value) {
  std::string key = CanonicalKey(value);
  if (key.empty()) return "";
  const Tables& t = Registry();
  if (const auto* name = Find(t.canonicalChineseNames, key)) return std::string(*name);
  std::string trimmed = core::TrimSpace(value);
  if (const auto* name = Find(t.chineseNames, core::ToLower(trimmed))) return std::string(*name);
  // An unknown name keeps the caller's capitals: " Foo " gives "Foo", not the lower-cased key.
  return trimmed;
}

bool IsKnown(std::string_view value) {
  std::string trimmed = core::TrimSpace(value);
  if (trimmed.empty()) return false;
  const Tables& t = Registry();
  if (Find(t.aliasesToCanonicalKeys, core::ToLower(trimmed)) ||
      Find(t.aliasesToCanonicalKeys, trimmed)) {
    return true;
  }
  return t.chineseNameSet.count(trimmed) > 0;
}

// Only names are resolved, so key has to be canonical already: "小红书" matches "xhs" but not
// "xiaohongshu". A blank name resolves to an empty string and so matches an empty key.
bool AnyResolvesTo(const std::vector<std::string>& names, std::string_view key) {
  for (const auto& name : names) {
    if (CanonicalKey(name) == key) return true;
  }
  return false;
}

// Covers fewer platforms than the registry: "zhihu" gives an empty view here.
std::string_view NotesPlatformKey(std::string_view platform) {
  static const std::pair<std::string_view, std::vector<std::string_view>> kSpellings[] = {
      {kDouyinKey, {"douyin", "抖音"}},
      {kXhsKey, {"xhs", "xiaohongshu", "小红书"}},
      {kKuaishouKey, {"kuaishou", "快手"}},
      {kBilibiliKey, {"bilibili", "哔哩哔哩"}},
      {kWeixinAccountKey, {kWeixinAccountKey, kWeixinAccountName}},
      {kShipinhaoKey, {"shipinhao", kShipinhaoName, "微信视频号", "weixin"}},
  };
  // The input is lower-cased but the spellings are not, so a listed spelling with capitals would
  // not match.
  const std::string text = core::ToLower(core::TrimSpace(platform));
  for (const auto& [key, spellings] : kSpellings) {
    for (std::string_view spelling : spellings) {
      if (text == spelling) return key;
    }
  }
  return "";
}

// Blanks around the name are ignored, but case counts.
bool IsShipinhaoSpelling(std::string_view name) {
  const std::string trimmed = core::TrimSpace(name);
  return trimmed == kShipinhaoKey || trimmed == kShipinhaoName || trimmed == "微信视频号";
}

// Compares the name as given, so surrounding blanks or capitals make it false.
bool IsDouyinSpelling(std::string_view name) { return name == "抖音" || name == kDouyinKey; }

}  // namespace vmer::platform
