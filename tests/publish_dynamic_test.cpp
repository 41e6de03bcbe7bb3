/*
 * Exercises the rewrites that turn loosely shaped query results inside a publish form into the
 * shapes a platform expects, along with the events that report them. Each table row gives a form
 * before, the form after and the expected events. One runner applies the rewrites, compares both
 * outcomes, then runs again to prove that the result is stable. Expected events come from small
 * builders that supply the shared path prefix and message. A last test covers cutting text to a
 * number of characters.
 */
#include "publish/dynamic.hpp"
#include "publish/normalize.hpp"

#include "core/json.hpp"
#include "support/json_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using vmer::core::Json;
using vmer::publish::NormalizationEvent;
using vmer::publish::NormalizationEvents;

namespace {

Json Parse(const std::string& text) { return vmer::testing::ParseFixture(text); }

// Event paths start at accountForms, and index 0 is the single form that RunTable builds; the
// builders below append the field's own path.
const std::string kForm = "accountForms[0].contentPublishForm";

// The fixed sentence of each rewrite, written out once here.
std::string MessageOf(const std::string& action, const std::string& field) {
  // Holds actions whose sentence does not depend on the field. The actions handled below it read
  // differently for a location and for goods, so they need the field as well.
  static const std::map<std::string, std::string> messages = {
      {"unwrap_data_to_frontend_shape", "Unwrapped query data into frontend id/text/raw shape."},
      {"map_frontend_shape", "Mapped query object into frontend id/text/raw shape."},
      {"unwrap_data", "Unwrapped data envelope into the frontend form shape."},
      {"map_identity_aliases", "Mapped id/text aliases into query object identity fields."},
      {"derive_sale_title", "Derived shopping_cart sale_title from goods data."},
      {"derive_images", "Derived top-level shopping_cart images from goods raw data."},
  };
  if (action == "complete_frontend_shape") {
    return field == "location" ? "Completed Douyin frontend location shape with \"isScp\"."
                               : "Completed Douyin frontend group_shopping fields from goods data.";
  }
  if (action == "wrap_frontend_shape") {
    return field == "location"
               ? "Wrapped location query object into Douyin frontend location shape."
               : "Wrapped goods query object into Douyin frontend group_shopping shape.";
  }
  if (action == "rename_field") {
    return field == "shopping_cart"
               ? "Renamed legacy \"shoppingCart\" to \"shopping_cart\"."
               : "Renamed legacy \"groupShopping\" to frontend \"group_shopping\".";
  }
  auto it = messages.find(action);
  // An unknown action yields "?", so a mistyped one in a table shows up as a failed comparison in
  // RunTable rather than as an exception.
  return it == messages.end() ? "?" : it->second;
}

// The goods command has two spellings. Events about the structure of the Douyin cart and group
// shopping carry this one, while alias events on shopping_cart carry the one ending in --json;
// swapping them breaks the exact comparison in RunTable.
const char* kGoods = "vmer query goods <account_id> [--query 关键词]";
const char* kGoodsJSON = "vmer query goods <account_id> [--query 关键词] --json";
const char* kLocations = "vmer query locations <account_id> [--query 关键词] --json";
const char* kMusic = "vmer query music <account_id> [--query 关键词] --json";
const char* kCategories = "vmer query categories <account_id> [--type video|article] --json";

// An event at kForm + suffix.
NormalizationEvent Event(const std::string& field, const std::string& suffix,
                         const std::string& action, const std::string& query) {
  // The values fill the event in member order: field, path, action, message, query command. The
  // message is looked up from action and field, so a table row names only what varies.
  return {field, kForm + suffix, action, MessageOf(action, field), query};
}

// The two wrap_data events of a Douyin cart item: a complete goods object
// wrapped, or loose mivora keys moved.
NormalizationEvent WrapData(const std::string& suffix, bool moved) {
  // MessageOf tells messages apart by field, but here one action on one field has two sentences,
  // so the flag picks between them and the lookup is bypassed.
  return {"shopping_cart", kForm + suffix, "wrap_data",
          moved ? "Moved flat mivoraId/mivoraName/raw into \"data\"."
                : "Wrapped complete goods query object into \"data\".",
          kGoods};
}

// Before and after hold JSON text for the form alone, without the accountForms wrapper that
// RunTable adds. Events must be listed in the order in which they are emitted.
struct Case {
  const char* name;
  std::vector<std::string> platforms;
  const char* type;
  std::string before;  // the contentPublishForm
  std::string after;
  std::vector<NormalizationEvent> events;
};

// Runs the platform field rewrites over one account form; a second run must
// find nothing left to do.
void RunTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = Parse(R"({"accountForms":[{"contentPublishForm":)" + c.before + "}]}");
    NormalizationEvents events;
    vmer::publish::NormalizePlatformSpecificFields(c.type, c.platforms, args, nullptr, &events);
    EXPECT_EQ(args["accountForms"][0]["contentPublishForm"], Parse(c.after));
    // Comparing the dumped JSON makes the order of events matter and prints readable text on a
    // mismatch.
    EXPECT_EQ(vmer::publish::ToJson(events).dump(), vmer::publish::ToJson(c.events).dump());

    NormalizationEvents again;
    // The copy must be taken before the second run, because that run edits args in place;
    // comparing against it catches a silent change that emitted no event.
    Json before = args;
    vmer::publish::NormalizePlatformSpecificFields(c.type, c.platforms, args, nullptr, &again);
    EXPECT_TRUE(again.empty()) << vmer::publish::ToJson(again).dump();
    EXPECT_EQ(args, before);
  }
}

TEST(PublishDynamic, PlatformDataShapes) {
  // The same text serves as the input and as the expected "raw", because the conversion keeps the
  // entire query object there, not just the object's inner "raw" value.
  const std::string q = R"({"mivoraId":"c1","mivoraName":"美食","raw":{"k":1}})";
  // In the row with id " 7 ", id wins over mivoraId and is trimmed to "7"; text is empty, so
  // mivoraName supplies "美食", while raw keeps the untrimmed originals. The child list has four
  // entries: a and b convert, but {"id":"x"} lacks raw and 3 is no object, so children gets two
  // and raw still shows four. An object already in id, text and raw form is left alone, including
  // its child list. Without an object in raw, or without a name, nothing converts and no event is
  // emitted.
  RunTable({
      {"category query object becomes platform data",
       {"快手"},
       "video",
       R"({"category":)" + q + "}",
       R"({"category":{"id":"c1","text":"美食","raw":)" + q + "}}",
       {Event("category", ".category", "map_frontend_shape", kCategories)}},
      {"category wrapped in data is unwrapped",
       {"快手"},
       "video",
       R"({"category":{"data":)" + q + "}}",
       R"({"category":{"id":"c1","text":"美食","raw":)" + q + "}}",
       {Event("category", ".category", "unwrap_data_to_frontend_shape", kCategories)}},
      {"id and text win over the mivora names",
       {"快手"},
       "video",
       R"({"category":{"id":" 7 ","mivoraId":"c1","text":"","mivoraName":" 美食 ","raw":{}}})",
       R"({"category":{"id":"7","text":"美食","raw":{"id":" 7 ","mivoraId":"c1","text":"","mivoraName":" 美食 ","raw":{}}}})",
       {Event("category", ".category", "map_frontend_shape", kCategories)}},
      {"child list becomes children; non-converting children dropped",
       {"快手"},
       "video",
       R"({"category":{"mivoraId":"p","mivoraName":"P","raw":{},"child":[)"
       R"({"mivoraId":"a","mivoraName":"A","raw":{}},{"mivoraId":"b","name":"B","raw":{}},{"id":"x"},3]}})",
       R"({"category":{"id":"p","text":"P","raw":{"mivoraId":"p","mivoraName":"P","raw":{},"child":[)"
       R"({"mivoraId":"a","mivoraName":"A","raw":{}},{"mivoraId":"b","name":"B","raw":{}},{"id":"x"},3]},)"
       R"("children":[{"id":"a","text":"A","raw":{"mivoraId":"a","mivoraName":"A","raw":{}}},)"
       R"({"id":"b","text":"B","raw":{"mivoraId":"b","name":"B","raw":{}}}]}})",
       {Event("category", ".category", "map_frontend_shape", kCategories)}},
      {"children list replaces the child list",
       {"快手"},
       "video",
       R"({"category":{"id":"p","text":"P","raw":{"x":1},"child":[{"id":"a","text":"A","raw":{}}],)"
       R"("children":[{"id":"b","text":"B","raw":{}}]}})",
       R"({"category":{"id":"p","text":"P","raw":{"x":1},"child":[{"id":"a","text":"A","raw":{}}],)"
       R"("children":[{"id":"b","text":"B","raw":{}}]}})",
       {}},
      {"array of categories, each element with its path",
       {"快手"},
       "video",
       R"({"category":[{"id":"1","text":"A","raw":{}},)" + q + "]}",
       R"({"category":[{"id":"1","text":"A","raw":{}},{"id":"c1","text":"美食","raw":)" + q + "}]}",
       {Event("category", ".category[1]", "map_frontend_shape", kCategories)}},
      {"non-Douyin location becomes platform data",
       {"小红书"},
       "imageText",
       R"({"location":{"id":"l1","name":"西湖","raw":{"cpsProductCount":3}}})",
       R"({"location":{"id":"l1","text":"西湖","raw":{"id":"l1","name":"西湖","raw":{"cpsProductCount":3}}}})",
       {Event("location", ".location", "map_frontend_shape", kLocations)}},
      {"without raw nothing converts",
       {"快手"},
       "video",
       R"({"category":{"id":"1","text":"A"}})",
       R"({"category":{"id":"1","text":"A"}})",
       {}},
      {"raw that is not an object",
       {"快手"},
       "video",
       R"({"category":{"id":"1","text":"A","raw":[1]}})",
       R"({"category":{"id":"1","text":"A","raw":[1]}})",
       {}},
      {"no name: no conversion",
       {"快手"},
       "video",
       R"({"category":{"mivoraId":"1","raw":{}}})",
       R"({"category":{"mivoraId":"1","raw":{}}})",
       {}},
      {"wrong types are left alone",
       {"快手"},
       "video",
       R"({"category":"美食","location":null})",
       R"({"category":"美食","location":null})",
       {}},
  });
}

// These fields keep their flat shape and only gain mivoraId and mivoraName, filled from other keys
// when absent. That differs from platform data, where the whole object moves under raw.
TEST(PublishDynamic, IdentityAliasShapes) {
  // In the game row value " g1 " gives mivoraId "g1"; name is null, so mivoraName comes from text
  // "t", which ranks above label. Unwrapping and adding aliases on one object report a single
  // unwrap_data event. A mivoraName that is present is kept even as the number 5. Objects without
  // a name gain mivoraId alone. An object needs raw to be recognised, so the data envelope around
  // {"id":"m"} stays. The cart of 快手, or of a Douyin article, is treated in this flat way.
  RunTable({
      {"music gains both aliases",
       {"快手"},
       "video",
       R"({"music":{"id":"m1","text":"歌","raw":{}}})",
       R"({"music":{"id":"m1","text":"歌","raw":{},"mivoraId":"m1","mivoraName":"歌"}})",
       {Event("music", ".music", "map_identity_aliases", kMusic)}},
      {"music already holding both aliases",
       {"快手"},
       "video",
       R"({"music":{"id":"m1","text":"歌","mivoraId":"x","mivoraName":"y","raw":{}}})",
       R"({"music":{"id":"m1","text":"歌","mivoraId":"x","mivoraName":"y","raw":{}}})",
       {}},
      {"music wrapped in data",
       {"快手"},
       "video",
       R"({"music":{"data":{"mivoraId":"m1","mivoraName":"歌","raw":{}}}})",
       R"({"music":{"mivoraId":"m1","mivoraName":"歌","raw":{}}})",
       {Event("music", ".music", "unwrap_data", kMusic)}},
      {"unwrapped inner object also gains aliases, one event",
       {"快手"},
       "video",
       R"({"game":{"data":{"value":" g1 ","label":"游戏","raw":{},"name":null,"text":"t"}}})",
       R"({"game":{"value":" g1 ","label":"游戏","raw":{},"name":null,"text":"t","mivoraId":"g1","mivoraName":"t"}})",
       {Event("game", ".game", "unwrap_data",
              "vmer query games <account_id> [--query 关键词] --json")}},
      {"a present non-string name is kept",
       {"快手"},
       "video",
       R"({"challenges":[{"id":"c","mivoraName":5,"title":"T","raw":{}},"plain"]})",
       R"({"challenges":[{"id":"c","mivoraName":5,"title":"T","raw":{},"mivoraId":"c"},"plain"]})",
       {Event("challenges", ".challenges[0]", "map_identity_aliases",
              "vmer query challenges <account_id> [--query 关键词] [--type video] --json")}},
      {"every alias field with its query command",
       {"快手"},
       "article",
       R"({"collection":{"id":"1","raw":{}},"sub_collection":{"id":"2","raw":{}},"mini_app":{"id":"3","raw":{}},)"
       R"("sync_apps":{"id":"4","raw":{}},"hot_event":{"id":"5","raw":{}},"groups":[{"id":"6","raw":{}}],)"
       R"("activity":{"id":"7","raw":{}}})",
       R"({"collection":{"id":"1","raw":{},"mivoraId":"1"},"sub_collection":{"id":"2","raw":{},"mivoraId":"2"},)"
       R"("mini_app":{"id":"3","raw":{},"mivoraId":"3"},"sync_apps":{"id":"4","raw":{},"mivoraId":"4"},)"
       R"("hot_event":{"id":"5","raw":{},"mivoraId":"5"},"groups":[{"id":"6","raw":{},"mivoraId":"6"}],)"
       R"("activity":{"id":"7","raw":{},"mivoraId":"7"}})",
       {Event("collection", ".collection", "map_identity_aliases",
              "vmer query collections <account_id> [--type video|article] --json"),
        Event("sub_collection", ".sub_collection", "map_identity_aliases",
              "vmer query collections <account_id> [--type video|article] --json"),
        Event("mini_app", ".mini_app", "map_identity_aliases",
              "vmer query miniapps <account_id> [--query 关键词] --json"),
        Event("sync_apps", ".sync_apps", "map_identity_aliases",
              "vmer query syncapps <account_id> --json"),
        Event("hot_event", ".hot_event", "map_identity_aliases",
              "vmer query hot-events <account_id> [--type video|article] --json"),
        Event("groups", ".groups[0]", "map_identity_aliases",
              "vmer query groups <account_id> --json"),
        Event(
            "activity", ".activity", "map_identity_aliases",
            "vmer query activities <account_id> [--type video|article] [--query 关键词] --json")}},
      {"Kuaishou shopping_cart only gains aliases; shoppingCart untouched",
       {"快手"},
       "video",
       R"({"shopping_cart":{"mivoraId":"g","name":"商品","raw":{}},"shoppingCart":{"id":"x","raw":{}}})",
       R"({"shopping_cart":{"mivoraId":"g","name":"商品","raw":{},"mivoraName":"商品"},"shoppingCart":{"id":"x","raw":{}}})",
       {Event("shopping_cart", ".shopping_cart", "map_identity_aliases", kGoodsJSON)}},
      {"Douyin article keeps the flat cart",
       {"抖音"},
       "article",
       R"({"shopping_cart":[{"id":"g","raw":{}}]})",
       R"({"shopping_cart":[{"id":"g","raw":{},"mivoraId":"g"}]})",
       {Event("shopping_cart", ".shopping_cart[0]", "map_identity_aliases", kGoodsJSON)}},
      {"not a query object without raw",
       {"快手"},
       "video",
       R"({"music":{"id":"m1","text":"歌"}})",
       R"({"music":{"id":"m1","text":"歌"}})",
       {}},
      {"data that is no query object stays",
       {"快手"},
       "video",
       R"({"music":{"data":{"id":"m"}}})",
       R"({"music":{"data":{"id":"m"}}})",
       {}},
  });
}

// On Douyin a location is not reduced to id and text but placed whole under data, next to an isScp
// flag. The spellings douyin and 抖音 both work, and blanks around platform and type are ignored.
TEST(PublishDynamic, DouyinLocationShapes) {
  const std::string q = R"({"mivoraId":"l1","mivoraName":"西湖","raw":{"cpsProductCount":3}})";
  // isScp becomes true for imageText with a numeric count above zero. With 3 in raw, imageText
  // gives true and video gives false. An own count of 0 hides raw's 5 and gives false, and "3" as
  // text is not a count. A location with data but no isScp gets just the flag, while an existing
  // false stays although the count of 3 would give true. No name is required for wrapping.
  RunTable({
      {"imageText with goods at the location",
       {"抖音"},
       "imageText",
       R"({"location":)" + q + "}",
       R"({"location":{"isScp":true,"data":)" + q + "}}",
       {Event("location", ".location", "wrap_frontend_shape", kLocations)}},
      {"video never offers goods",
       {"douyin"},
       "video",
       R"({"location":)" + q + "}",
       R"({"location":{"isScp":false,"data":)" + q + "}}",
       {Event("location", ".location", "wrap_frontend_shape", kLocations)}},
      {"own count wins over raw's; blanks around the type",
       {" 抖音 "},
       " imageText ",
       R"({"location":{"id":"l","cpsProductCount":0,"raw":{"cpsProductCount":5}}})",
       R"({"location":{"isScp":false,"data":{"id":"l","cpsProductCount":0,"raw":{"cpsProductCount":5}}}})",
       {Event("location", ".location", "wrap_frontend_shape", kLocations)}},
      {"count as text does not count",
       {"抖音"},
       "imageText",
       R"({"location":{"id":"l","raw":{"cpsProductCount":"3"}}})",
       R"({"location":{"isScp":false,"data":{"id":"l","raw":{"cpsProductCount":"3"}}}})",
       {Event("location", ".location", "wrap_frontend_shape", kLocations)}},
      {"Douyin shape missing isScp is completed",
       {"抖音"},
       "imageText",
       R"({"location":{"data":)" + q + "}}",
       R"({"location":{"isScp":true,"data":)" + q + "}}",
       {Event("location", ".location", "complete_frontend_shape", kLocations)}},
      {"complete Douyin shape is left alone",
       {"抖音"},
       "imageText",
       R"({"location":{"isScp":false,"data":)" + q + "}}",
       R"({"location":{"isScp":false,"data":)" + q + "}}",
       {}},
      {"a list is not a Douyin location",
       {"抖音"},
       "video",
       R"({"location":[)" + q + "]}",
       R"({"location":[)" + q + "]}",
       {}},
  });
}

// A goods object with a usable raw is wrapped whole into data, and one without has its mivora keys
// moved there instead. Items that already hold data are just completed with a title and images.
TEST(PublishDynamic, DouyinShoppingCartShapes) {
  // The name has 12 characters, two more than the title keeps, and imgs mixes the keys url and src
  // with a number that must be dropped, leaving two pictures out of three entries.
  const std::string goods12 =
      R"({"mivoraId":"g1","mivoraName":"一二三四五六七八九十十一","raw":{"imgs":[{"url":" http://p/1 "},{"src":"http://p/2"},7]}})";
  // Wrapping reports derive_images before wrap_data and gives no title event, while moving reports
  // wrap_data first and derive_sale_title after it. When wrapping, the item's own sale_title,
  // images and data are left out of the new data. With raw null the keys move instead and extra
  // stays outside. A missing name gives the title 点击购买, and without a picture no images key is
  // added. Even an empty shopping_cart beats the legacy shoppingCart, which is then deleted
  // without an event. Skipped items still count, so the item after null is reported at [1].
  RunTable({
      {"flat goods object: title cut to 10 characters, pictures from raw",
       {"抖音"},
       "video",
       R"({"shopping_cart":[)" + goods12 + "]}",
       R"({"shopping_cart":[{"sale_title":"一二三四五六七八九十","images":["http://p/1","http://p/2"],"data":)" +
           goods12 + "}]}",
       {Event("shopping_cart", ".shopping_cart[0].images", "derive_images", kGoods),
        WrapData(".shopping_cart[0]", false)}},
      {"flat goods with own title and images keeps them; data drops them",
       {"抖音"},
       "imageText",
       R"({"shopping_cart":[{"id":"g","sale_title":" 好物 ","images":["a"],"data":null,"raw":{}}]})",
       R"({"shopping_cart":[{"sale_title":"好物","images":["a"],"data":{"id":"g","raw":{}}}]})",
       {WrapData(".shopping_cart[0]", false)}},
      {"goods without a name get the default title, main picture",
       {"抖音"},
       "video",
       R"({"shopping_cart":[{"id":"g","mivoraImageUrl":" http://m ","raw":{}}]})",
       R"({"shopping_cart":[{"sale_title":"点击购买","images":["http://m"],"data":{"id":"g","mivoraImageUrl":" http://m ","raw":{}}}]})",
       {Event("shopping_cart", ".shopping_cart[0].images", "derive_images", kGoods),
        WrapData(".shopping_cart[0]", false)}},
      {"flat mivora keys moved into data, then title derived",
       {"抖音"},
       "video",
       R"({"shopping_cart":[{"mivoraId":"g","mivoraName":"短名","raw":null,"extra":1}]})",
       R"({"shopping_cart":[{"extra":1,"sale_title":"短名","data":{"mivoraId":"g","mivoraName":"短名","raw":null}}]})",
       {WrapData(".shopping_cart[0]", true),
        Event("shopping_cart", ".shopping_cart[0].sale_title", "derive_sale_title", kGoods)}},
      {"legacy shoppingCart renamed; item with data completed",
       {"抖音"},
       "video",
       R"({"shoppingCart":[{"data":{"mivoraName":"十个字以内的名字","goods_imgs":["x"," "]}}]})",
       R"({"shopping_cart":[{"data":{"mivoraName":"十个字以内的名字","goods_imgs":["x"," "]},"sale_title":"十个字以内的名字","images":["x"]}]})",
       {{"shopping_cart", kForm + ".shoppingCart", "rename_field",
         "Renamed legacy \"shoppingCart\" to \"shopping_cart\".", kGoods},
        Event("shopping_cart", ".shopping_cart[0].sale_title", "derive_sale_title", kGoods),
        Event("shopping_cart", ".shopping_cart[0].images", "derive_images", kGoods)}},
      {"legacy shoppingCart next to shopping_cart is deleted",
       {"抖音"},
       "video",
       R"({"shopping_cart":[],"shoppingCart":[{"id":"x"}]})",
       R"({"shopping_cart":[]})",
       {}},
      {"cart that is not an array, items that are not objects",
       {"抖音"},
       "video",
       R"({"shopping_cart":{"id":"g","raw":{}},"x":[1]})",
       R"({"shopping_cart":{"id":"g","raw":{}},"x":[1]})",
       {}},
      {"non-object items skipped, index kept",
       {"抖音"},
       "video",
       R"({"shopping_cart":[null,{"mivoraId":"g"}]})",
       R"({"shopping_cart":[null,{"sale_title":"点击购买","data":{"mivoraId":"g"}}]})",
       {WrapData(".shopping_cart[1]", true),
        Event("shopping_cart", ".shopping_cart[1].sale_title", "derive_sale_title", kGoods)}},
  });
}

// Group shopping is a single object, not a list. Unlike the cart, where each derived field has its
// own event, a filled gap is reported as complete_frontend_shape on the object itself.
TEST(PublishDynamic, DouyinGroupShoppingShapes) {
  // A missing or null brand switch becomes 0, but a present "1" stays text. The 13-character name
  // is cut to its first 10 for the title, and an empty title counts as missing. After a rename the
  // first event carries the old key in its path and the wrap event the new one. When
  // group_shopping is already complete, for which an empty data object suffices, the legacy key is
  // dropped without an event.
  RunTable({
      {"data without brand switch gains 0",
       {"抖音"},
       "video",
       R"({"group_shopping":{"sale_title":"团","data":{"mivoraName":"套餐"}}})",
       R"({"group_shopping":{"sale_title":"团","brand_switch_value":0,"data":{"mivoraName":"套餐"}}})",
       {Event("group_shopping", ".group_shopping", "complete_frontend_shape", kGoods)}},
      {"data without title gains it",
       {"抖音"},
       "imageText",
       R"({"group_shopping":{"brand_switch_value":1,"data":{"mivoraName":"超过十个字符的团购套餐名称"}}})",
       R"({"group_shopping":{"brand_switch_value":1,"sale_title":"超过十个字符的团购套","data":{"mivoraName":"超过十个字符的团购套餐名称"}}})",
       {Event("group_shopping", ".group_shopping", "complete_frontend_shape", kGoods)}},
      {"legacy groupShopping holding a flat goods object",
       {"抖音"},
       "video",
       R"({"groupShopping":{"mivoraId":"t","raw":{},"brand_switch_value":null,"sale_title":""}})",
       R"({"group_shopping":{"brand_switch_value":0,"sale_title":"点击购买","data":{"mivoraId":"t","raw":{}}}})",
       {{"group_shopping", kForm + ".groupShopping", "rename_field",
         "Renamed legacy \"groupShopping\" to frontend \"group_shopping\".", kGoods},
        Event("group_shopping", ".group_shopping", "wrap_frontend_shape", kGoods)}},
      {"flat goods keep their brand switch",
       {"抖音"},
       "video",
       R"({"group_shopping":{"mivoraName":"券","raw":{},"brand_switch_value":"1"}})",
       R"({"group_shopping":{"brand_switch_value":"1","sale_title":"券","data":{"mivoraName":"券","raw":{}}}})",
       {Event("group_shopping", ".group_shopping", "wrap_frontend_shape", kGoods)}},
      {"complete group shopping is left alone; legacy key dropped",
       {"抖音"},
       "video",
       R"({"group_shopping":{"brand_switch_value":0,"sale_title":"x","data":{}},"groupShopping":5})",
       R"({"group_shopping":{"brand_switch_value":0,"sale_title":"x","data":{}}})",
       {}},
      {"other platforms leave group shopping alone",
       {"快手"},
       "video",
       R"({"groupShopping":{"mivoraName":"券","raw":{}}})",
       R"({"groupShopping":{"mivoraName":"券","raw":{}}})",
       {}},
  });
}

// The limit counts characters, not bytes: a Chinese character here takes three bytes in UTF-8, so
// a cut after 10 bytes would land inside the fourth one.
TEST(PublishDynamic, TruncateRunesCountsCharacters) {
  // Blanks are trimmed before counting; if the leading blank counted, the last character 十 would
  // be lost.
  EXPECT_EQ(vmer::publish::TruncateRunes(" 一二三四五六七八九十 ", 10), "一二三四五六七八九十");
  EXPECT_EQ(vmer::publish::TruncateRunes("abcdefghijk", 10), "abcdefghij");
  // A limit of 0 switches truncation off instead of giving an empty string.
  EXPECT_EQ(vmer::publish::TruncateRunes("abc", 0), "abc");
}

}  // namespace
