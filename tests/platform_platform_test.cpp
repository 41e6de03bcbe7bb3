/*
 * Checks how platform names are turned into registry keys and display names, and the lower-casing
 * that the lookups lean on. The registry functions ignore surrounding space and letter case and
 * accept aliases, while NotesPlatformKey, IsShipinhaoSpelling and IsDouyinSpelling keep narrower
 * lists with rules of their own. The tables show where the two groups differ, so an alias added to
 * one should not be assumed in the other.
 */
#include "platform/platform.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vmer::platform {
namespace {

// When known is false, the expected key and name are just the trimmed input, the key in lower
// case.
struct LookupCase {
  std::string input;
  std::string canonicalKey;
  std::string chineseName;
  bool known;
};

TEST(PlatformRegistry, LookupsByKeyAliasAndChineseName) {
  const LookupCase cases[] = {
      {"douyin", "douyin", "抖音", true},
      {"抖音", "douyin", "抖音", true},
      {"  小红书  ", "xhs", "小红书", true},
      {"XiaoHongShu", "xhs", "小红书", true},
      {"XHS", "xhs", "小红书", true},
      {"xiaohongshushop", "xiaohongshushop", "小红书商家号", true},
      {"微信视频号", "shipinhao", "视频号", true},
      {"shipinghao", "shipinhao", "视频号", true},
      {"Weixin.Account", "weixin.account", "微信公众号", true},
      {"微信公众号", "weixin.account", "微信公众号", true},
      {"新浪微博", "xinlang", "新浪微博", true},
      {"aiqiyi", "aiqiyi", "爱奇艺", true},
      {"CSDN", "csdn", "CSDN", true},
      {"tiktok", "tiktok", "TikTok", true},
      {"TikTok", "tiktok", "TikTok", true},
      {"YOUTUBE", "youtube", "Youtube", true},
      {"YouTube", "youtube", "Youtube", true},
      {"Youtube", "youtube", "Youtube", true},
      {"\tInstagram\n", "instagram", "Instagram", true},
      {"facebook", "facebook", "Facebook", true},
      // Unknown names pass through: lower-cased as a key, unchanged as a name.
      {" Weibo ", "weibo", "Weibo", false},
      {"AcFun", "acfun", "AcFun", false},
      {"微博", "微博", "微博", false},
      {"", "", "", false},
      {"   ", "", "", false},
      // Full-width capitals and ideographic spaces around a name.
      {"\u3000ＸＨＳ\u3000", "ｘｈｓ", "ＸＨＳ", false},
  };
  // The full-width row shows two separate rules: ideographic spaces are trimmed, but full-width
  // letters are only lower-cased, not folded to ASCII, so that spelling does not reach "xhs".
  for (const auto& c : cases) {
    SCOPED_TRACE("input: \"" + c.input + "\"");
    EXPECT_EQ(CanonicalKey(c.input), c.canonicalKey);
    EXPECT_EQ(ChineseName(c.input), c.chineseName);
    EXPECT_EQ(IsKnown(c.input), c.known);
  }
}

TEST(PlatformRegistry, EveryPlatformRoundTrips) {
  const auto& all = All();
  // The count is fixed on purpose here and in the two set sizes below; adding a platform means
  // raising all three.
  ASSERT_EQ(all.size(), 37u);
  // Sets drop duplicates, so a key or name used by two platforms would make the final sizes fall
  // short of 37.
  std::set<std::string_view> keys, names;
  for (const auto& p : all) {
    SCOPED_TRACE(std::string(p.key));
    keys.insert(p.key);
    names.insert(p.chineseName);
    EXPECT_EQ(CanonicalKey(p.key), p.key);
    // Both the key and the Chinese name must lead back to the same entry; an alias of another
    // platform that shadowed either one would fail here.
    EXPECT_EQ(CanonicalKey(p.chineseName), p.key);
    EXPECT_EQ(ChineseName(p.key), p.chineseName);
    EXPECT_EQ(ChineseName(p.chineseName), p.chineseName);
    EXPECT_TRUE(IsKnown(p.key));
    EXPECT_TRUE(IsKnown(p.chineseName));
    EXPECT_EQ(core::ToLower(p.key), p.key) << "keys are lower case";
  }
  EXPECT_EQ(keys.size(), 37u);
  EXPECT_EQ(names.size(), 37u);
}

TEST(PlatformLowerCase, MapsCasedScriptsAndLeavesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"ÀÉÎÕÜ ÆØÞ ×", "àéîõü æøþ ×"},                            // Latin-1 (× is no letter)
      {"ĀĂĄĆŁŃŒŠŸŹŽ", "āăąćłńœšÿźž"},                            // Latin Extended-A
      {"İ", "i"},                                                // dotted capital I
      {"ǄǅƁȺ", "ǆǆɓⱥ"},                                          // Latin Extended-B
      {"ΑΒΓΔΣΩ ΆΈΏ", "αβγδσω άέώ"},                              // Greek
      {"АБВЁЖЯ ЀЏ Ѣ Ӂ", "абвёжя ѐџ ѣ ӂ"},                        // Cyrillic
      {"ԱԲ", "աբ"},                                              // Armenian
      {"ḀẞỸ", "ḁßỹ"},                                            // Latin Extended Additional
      {"ἈᾈῸ", "ἀᾀὸ"},                                            // Greek Extended
      {"\u2126\u212A\u212B\u2163\u24B6", "ωkåⅳⓐ"},               // letter-like, numerals, circled
      {"ＡＢＺ", "ａｂｚ"},                                      // fullwidth
      {"\u10A0\u10C5 \u1C90", "\u2D00\u2D25 \u10D0"},            // Georgian, Mtavruli
      {"\u13A0\u13F0", "\uAB70\u13F8"},                          // Cherokee
      {"\u2C00\u2C60\u2C6D\u2C80", "\u2C30\u2C61\u0251\u2C81"},  // Glagolitic, Latin-C, Coptic
      {"\uA640\uA779\uA78D\uA7C5", "\uA641\uA77A\u0265\u0282"},  // Cyrillic-B, Latin-D
      {"\U00010400\U0001E900", "\U00010428\U0001E922"},          // Deseret, Adlam
      {"抖音 小红书 ａ", "抖音 小红书 ａ"},                      // unchanged
      {"𝐀😀", "𝐀😀"},                                              // outside the basic plane
      {std::string("A\xff\xc3"
                   "B\xe4\xb8",
                   7),
       std::string("a\xff\xc3"
                   "b\xe4\xb8",
                   7)},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(core::ToLower(in), want) << in;
  }
}

// Three matchers of decreasing tolerance: NotesPlatformKey trims and ignores case,
// IsShipinhaoSpelling trims but minds case, and IsDouyinSpelling does neither.
TEST(PlatformSpellings, TestsThatBypassTheRegistryKeepTheirOwnSpellings) {
  struct NotesCase {
    const char* input;
    std::string_view key;
  };
  const NotesCase notes[] = {
      {" DouYin ", kDouyinKey},
      {"抖音", kDouyinKey},
      {"XiaoHongShu", kXhsKey},
      {"小红书", kXhsKey},
      {"快手", kKuaishouKey},
      {"哔哩哔哩", kBilibiliKey},
      {"WEIXIN.ACCOUNT", kWeixinAccountKey},
      {"微信公众号", kWeixinAccountKey},
      {"weixin", kShipinhaoKey},
      {"微信视频号", kShipinhaoKey},
      {"视频号", kShipinhaoKey},
      // Registry aliases that these spellings do not know.
      {"shipinghao", ""},
      {"xiaohongshushop", ""},
      {"", ""},
  };
  // An empty key means no match. Note that "weixin" counts as kShipinhaoKey here, yet
  // IsShipinhaoSpelling below rejects it.
  for (const auto& c : notes) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(NotesPlatformKey(c.input), c.key);
  }

  for (const char* yes : {"shipinhao", " 视频号 ", "微信视频号"})
    EXPECT_TRUE(IsShipinhaoSpelling(yes)) << yes;
  // Letter case counts, and the registry's alias "shipinghao" is not one.
  for (const char* no : {"Shipinhao", "shipinghao", "weixin", ""})
    EXPECT_FALSE(IsShipinhaoSpelling(no)) << no;

  for (const char* yes : {"抖音", "douyin"}) EXPECT_TRUE(IsDouyinSpelling(yes)) << yes;
  // The leading space in " douyin" is enough to fail, unlike the padded name accepted above.
  for (const char* no : {"Douyin", " douyin", "dy"}) EXPECT_FALSE(IsDouyinSpelling(no)) << no;
}

TEST(PlatformRegistry, AnyResolvesToReadsEveryNameThroughTheRegistry) {
  // One matching name is enough, wherever it stands in the list, and each is trimmed as in the
  // other lookups; an empty list matches nothing.
  EXPECT_TRUE(AnyResolvesTo({"抖音", " 豆瓣 "}, kDoubanKey));
  EXPECT_TRUE(AnyResolvesTo({"微信公众号"}, kWeixinAccountKey));
  EXPECT_FALSE(AnyResolvesTo({"抖音", "xhs"}, kDoubanKey));
  EXPECT_FALSE(AnyResolvesTo({}, kDoubanKey));
}

}  // namespace
}  // namespace vmer::platform
