/*
 * Rewrites pasted query results inside a content form, editing the JSON in place and leaving
 * values it does not recognise as they are. NormalizeDynamicObjectFields walks a fixed list of
 * fields: location is shaped by platform, category becomes id/text/raw, and the others gain
 * identity aliases. The Douyin cart and group functions first settle a legacy key, then wrap the
 * goods under "data" and fill the sale title and other fields from them. IsDynamicQueryObject is
 * the shared test for a whole query result. Rewrites read or move what they need out of a value
 * before replacing it, and report through Record.
 */
#include "publish/dynamic.hpp"

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "publish/payload.hpp"

#include <optional>
#include <utility>

namespace vmer::publish {
namespace {

using core::Json;
using core::Member;

// Goes into the events of the Douyin cart and group shopping rewrites. The flat cart takes its
// command from DynamicObjectQueryCommand instead, whose text also carries --json.
constexpr const char* kGoodsQuery = "vmer query goods <account_id> [--query 关键词]";
constexpr const char* kDefaultSaleTitle = "点击购买";
// Counted in code points, not bytes, so a Chinese character uses one of the ten although it takes
// three bytes in UTF-8.
constexpr size_t kSaleTitleRunes = 10;

// True when the key is absent, null or the empty string.
bool EmptyValue(const Json* value) {
  // A string of spaces is not empty here, and neither are 0, false, [] or {}; such values are kept
  // where callers fill in gaps.
  return value == nullptr || value->is_null() ||
         (value->is_string() && value->get_ref<const std::string&>().empty());
}

// Null counts as missing but "" and [] count as present, which is looser than EmptyValue.
bool Present(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  return value != nullptr && !value->is_null();
}

bool IsObjectMember(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  return value != nullptr && value->is_object();
}

bool IsNonEmptyArray(const Json* value) {
  return value != nullptr && value->is_array() && !value->empty();
}

// Callers need no null check of their own: with no event list the rewrite still happens and just
// goes unrecorded.
void Record(NormalizationEvents* events, std::string field, std::string path, const char* action,
            const char* message, std::string queryCommand) {
  if (events == nullptr) return;
  events->push_back({std::move(field), std::move(path), action, message, std::move(queryCommand)});
}

using ValueRewrite = bool (*)(Json& value, const std::string& path, const std::string& field,
                              NormalizationEvents* events);

// Applies a rewrite to every element of an array, each with its indexed
// path; true when any element changed.
bool RewriteElements(Json& array, const std::string& path, const std::string& field,
                     NormalizationEvents* events, ValueRewrite rewrite) {
  bool changed = false;
  // The rewrite call stands before "|| changed" on purpose. The other way round, short-circuiting
  // would skip the remaining elements after the first change.
  for (size_t i = 0; i < array.size(); ++i)
    changed = rewrite(array[i], Indexed(path, i), field, events) || changed;
  return changed;
}

// A new object with every member of object but the excluded keys.
Json CloneObjectExcluding(const Json& object, std::initializer_list<std::string_view> excluded) {
  // Starts as an object rather than null, so excluding all members still gives {}.
  Json clone = Json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool skip = false;
    for (std::string_view key : excluded) skip = skip || it.key() == key;
    if (!skip) clone[it.key()] = it.value();
  }
  return clone;
}

// Declared ahead because this function and PlatformDataChildren call each other, one step down the
// child tree per round.
std::optional<Json> DynamicQueryObjectToPlatformData(const Json& object);

// Converted elements of a child list; elements that do not convert are dropped.
Json PlatformDataChildren(const Json& items) {
  // A child that fails to convert takes its whole subtree with it, since its own children are
  // reached only through its conversion.
  Json children = Json::array();
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    if (auto converted = DynamicQueryObjectToPlatformData(item))
      children.push_back(std::move(*converted));
  }
  return children;
}

// {id, text, raw, children} for a query object with an identifier and a name.
std::optional<Json> DynamicQueryObjectToPlatformData(const Json& object) {
  // The result is a separate copy, so callers may overwrite the value that holds the source
  // object. For example {"mivoraId":"7","name":"Food","raw":{}} becomes id "7", text "Food" and
  // raw holding that entire object.
  if (!IsDynamicQueryObject(object)) return std::nullopt;
  std::string id = FirstNonEmptyString(
      {StringField(object, "id"), StringField(object, "mivoraId"), StringField(object, "value")});
  std::string text = FirstNonEmptyString(
      {StringField(object, "text"), StringField(object, "mivoraName"), StringField(object, "name"),
       StringField(object, "label"), StringField(object, "title")});
  // Being a query object is not enough: that test accepts an identifier without a name, or an
  // empty one, while the target shape needs both texts.
  if (id.empty() || text.empty()) return std::nullopt;
  Json result = Json::object();
  result["id"] = std::move(id);
  result["text"] = std::move(text);
  // Keeps the whole source object, including its own "raw" and child list, so members with no
  // place in the new shape are not lost.
  result["raw"] = object;
  // Both spellings end up under "children". When both lists have elements the second one replaces
  // the first, and a list whose elements all fail to convert leaves an empty array.
  for (const char* key : {"child", "children"}) {
    const Json* items = Member(object, key);
    if (IsNonEmptyArray(items)) result["children"] = PlatformDataChildren(*items);
  }
  return result;
}

// Platform data shape ({id, text, raw}) for category and non-Douyin location.
bool NormalizePlatformDataValue(Json& value, const std::string& path, const std::string& field,
                                NormalizationEvents* events) {
  if (value.is_array())
    return RewriteElements(value, path, field, events, NormalizePlatformDataValue);
  // A value already in the target shape stops here, so running the rewrite again changes nothing
  // and records no second event.
  if (!value.is_object() || IsPlatformDataObject(value)) return false;
  // The envelope is tried before the value itself, and its members beside "data" are dropped. If
  // "data" does not convert, control falls through to the attempt on the outer object.
  if (const Json* data = Member(value, "data"); data != nullptr && data->is_object()) {
    if (auto converted = DynamicQueryObjectToPlatformData(*data)) {
      // This destroys the object that data points into; the converted copy no longer depends on
      // it.
      value = std::move(*converted);
      Record(events, field, path, "unwrap_data_to_frontend_shape",
             "Unwrapped query data into frontend id/text/raw shape.",
             DynamicObjectQueryCommand(field));
      return true;
    }
  }
  if (auto converted = DynamicQueryObjectToPlatformData(value)) {
    value = std::move(*converted);
    Record(events, field, path, "map_frontend_shape",
           "Mapped query object into frontend id/text/raw shape.",
           DynamicObjectQueryCommand(field));
    return true;
  }
  return false;
}

// Fills mivoraId and mivoraName of a query object from its other names;
// true when something was added.
bool NormalizeDynamicIdentityAliases(Json& object) {
  // Existing non-empty identity fields are left alone and the source names stay in place. For
  // example {"id":"9","name":"Pop","raw":{}} gains mivoraId "9" and mivoraName "Pop" beside id and
  // name. Either field can be added without the other.
  if (!IsDynamicQueryObject(object)) return false;
  bool added = false;
  if (EmptyValue(Member(object, "mivoraId"))) {
    std::string id = FirstNonEmptyString({StringField(object, "id"), StringField(object, "value")});
    if (!id.empty()) {
      object["mivoraId"] = std::move(id);
      added = true;
    }
  }
  if (EmptyValue(Member(object, "mivoraName"))) {
    std::string name =
        FirstNonEmptyString({StringField(object, "text"), StringField(object, "name"),
                             StringField(object, "label"), StringField(object, "title")});
    if (!name.empty()) {
      object["mivoraName"] = std::move(name);
      added = true;
    }
  }
  return added;
}

// The query object itself with its identity aliases (music, collections ...).
bool NormalizeDynamicObjectValue(Json& value, const std::string& path, const std::string& field,
                                 NormalizationEvents* events) {
  if (value.is_array())
    return RewriteElements(value, path, field, events, NormalizeDynamicObjectValue);
  if (!value.is_object()) return false;
  // Unwraps only when the inner object is itself a query object; an unrelated "data" member leaves
  // the value to the alias step below.
  if (Json* data = Member(value, "data");
      data != nullptr && data->is_object() && IsDynamicQueryObject(*data)) {
    Record(events, field, path, "unwrap_data",
           "Unwrapped data envelope into the frontend form shape.",
           DynamicObjectQueryCommand(field));
    // The inner object lives inside value, so it is moved out before value is replaced. Aliases
    // added to it are covered by the unwrap event and get none of their own.
    Json inner = std::move(*data);
    NormalizeDynamicIdentityAliases(inner);
    value = std::move(inner);
    return true;
  }
  if (NormalizeDynamicIdentityAliases(value)) {
    Record(events, field, path, "map_identity_aliases",
           "Mapped id/text aliases into query object identity fields.",
           DynamicObjectQueryCommand(field));
    return true;
  }
  return false;
}

// Whether a Douyin location offers goods: only for image posts, from the
// location's cpsProductCount or its raw record's.
bool InferDouyinLocationIsScp(const Json& location, std::string_view publishType) {
  // Other publish types give false whatever the product count says.
  if (platform::ParsePublishType(core::TrimSpace(publishType)) != platform::PublishType::kImageText)
    return false;
  const Json* count = Member(location, "cpsProductCount");
  // The raw record is consulted only when the location's own count is missing or not a number. An
  // own count of 0 is final: with 0 here and 3 in raw the answer is false.
  if (count == nullptr || !count->is_number()) {
    const Json* raw = Member(location, "raw");
    count = raw != nullptr ? Member(*raw, "cpsProductCount") : nullptr;
  }
  return count != nullptr && count->is_number() && count->get<double>() > 0;
}

// Douyin location shape {isScp, data}.
bool NormalizeDouyinLocationValue(Json& value, const std::string& path,
                                  std::string_view publishType, NormalizationEvents* events) {
  // Arrays are left untouched here, unlike in the other two value rewrites, because this shape
  // holds a single location.
  if (!value.is_object()) return false;
  if (const Json* data = Member(value, "data");
      data != nullptr && data->is_object() && IsDynamicQueryObject(*data)) {
    // An isScp key that is already there is kept as given; the inferred value only fills a gap.
    if (Member(value, "isScp") != nullptr) return false;
    value["isScp"] = InferDouyinLocationIsScp(*data, publishType);
    Record(events, "location", path, "complete_frontend_shape",
           "Completed Douyin frontend location shape with \"isScp\".",
           DynamicObjectQueryCommand("location"));
    return true;
  }
  if (!IsDynamicQueryObject(value)) return false;
  Json wrapped = Json::object();
  // Has to be worked out before the next line moves value away. For an image post with
  // cpsProductCount 3 the result is {"isScp":true,"data":{...}}.
  wrapped["isScp"] = InferDouyinLocationIsScp(value, publishType);
  wrapped["data"] = std::move(value);
  value = std::move(wrapped);
  Record(events, "location", path, "wrap_frontend_shape",
         "Wrapped location query object into Douyin frontend location shape.",
         DynamicObjectQueryCommand("location"));
  return true;
}

void NormalizeLocationValue(Json& value, const std::string& path, std::string_view publishType,
                            const PlatformSet& platforms, NormalizationEvents* events) {
  // One Douyin name in the set is enough to choose the Douyin shape, even when other platforms are
  // listed too.
  if (IsDouyinPlatformSet(platforms)) {
    NormalizeDouyinLocationValue(value, path, publishType, events);
  } else {
    NormalizePlatformDataValue(value, path, "location", events);
  }
}

// Addresses of the first picture list of the object that yields any.
std::vector<std::string> ExtractShoppingCartImages(const Json& object) {
  // The lists are alternatives in order of preference and are not merged. A list without a usable
  // address does not end the search.
  for (const char* key : {"images", "imgs", "goods_imgs"}) {
    const Json* list = Member(object, key);
    if (!IsNonEmptyArray(list)) continue;
    std::vector<std::string> addresses;
    for (const Json& item : *list) {
      if (item.is_object()) {
        // An object gives at most one address, with url preferred to src. The text "<nil>" counts
        // as no address, so src is still tried after it.
        for (const char* field : {"url", "src"}) {
          std::string address = core::TrimSpace(StringField(item, field));
          if (!address.empty() && address != "<nil>") {
            addresses.push_back(std::move(address));
            break;
          }
        }
      } else if (item.is_string()) {
        const std::string& address = item.get_ref<const std::string&>();
        // Trimming is only a test here: a bare string is stored as written, while addresses taken
        // from objects are stored trimmed.
        if (!core::TrimSpace(address).empty()) addresses.push_back(address);
      }
    }
    if (!addresses.empty()) return addresses;
  }
  return {};
}

// Moves a legacy key to its current name when that is free; the legacy key
// goes in every case.
void RenameLegacyField(Json& form, const char* legacy, const char* current,
                       const std::string& formPath, const char* message,
                       NormalizationEvents* events) {
  auto it = form.find(legacy);
  if (it == form.end()) return;
  // The current key blocks the rename by merely existing, even if its value is null. In that case
  // the legacy value is discarded without an event.
  if (form.find(current) == form.end()) {
    // The value is moved out before the erase, which invalidates the iterator, and before the
    // insertion of the new key.
    Json moved = std::move(*it);
    form.erase(legacy);
    form[current] = std::move(moved);
    // The event names the current field but its path points at the legacy key, where the agent's
    // input had the value.
    Record(events, current, formPath + "." + legacy, "rename_field", message, kGoodsQuery);
    return;
  }
  form.erase(legacy);
}

// The item's own title wins, then the goods name, then the default, so the result is not blank.
// The limit applies to whichever is chosen: a goods name of 12 characters is cut to its first 10.
std::string SaleTitleFromGoods(std::string_view own, const Json& goods) {
  return TruncateRunes(
      FirstNonEmptyString({own, StringField(goods, "mivoraName"), kDefaultSaleTitle}),
      kSaleTitleRunes);
}

// Works in two steps: an item without "data" first gets one built from its flat members, then any
// item with an object under "data" has a missing title and missing pictures filled in.
void NormalizeDouyinCartItem(Json& item, const std::string& itemPath, NormalizationEvents* events) {
  const Json* data = Member(item, "data");
  if (data == nullptr || data->is_null()) {
    if (IsDynamicQueryObject(item)) {
      // Members that belong to the cart item rather than the goods are left out, so they do not
      // appear both on the item and under "data".
      Json goods = CloneObjectExcluding(item, {"sale_title", "images", "data"});
      std::string saleTitle = SaleTitleFromGoods(StringField(item, "sale_title"), goods);
      // Null stands for "no usable pictures of its own"; an empty array on the item ends up here
      // as well and leads to derivation.
      Json ownImages;
      if (const Json* images = Member(item, "images"); IsNonEmptyArray(images)) ownImages = *images;
      // From here on the old members are gone, and the data pointer with them. Title, goods and
      // pictures must therefore be taken before this line.
      item = Json::object();
      item["sale_title"] = std::move(saleTitle);
      if (!ownImages.is_null()) {
        item["images"] = std::move(ownImages);
      } else if (auto derived = ExtractShoppingCartImagesFromGoods(goods); !derived.empty()) {
        item["images"] = derived;
        Record(events, "shopping_cart", itemPath + ".images", "derive_images",
               "Derived top-level shopping_cart images from goods raw data.", kGoodsQuery);
      }
      // Comes after the picture lookup, which still reads goods.
      item["data"] = std::move(goods);
      Record(events, "shopping_cart", itemPath, "wrap_data",
             "Wrapped complete goods query object into \"data\".", kGoodsQuery);
    } else {
      // Handles items that are not complete query objects, for instance without an object under
      // "raw". {"mivoraId":"5","sale_title":"x"} becomes
      // {"sale_title":"x","data":{"mivoraId":"5"}}; an item with none of the three keys is left
      // unchanged.
      Json moved = Json::object();
      for (const char* key : {"mivoraId", "mivoraName", "raw"}) {
        auto it = item.find(key);
        if (it == item.end()) continue;
        moved[key] = std::move(*it);
        item.erase(key);
      }
      if (!moved.empty()) {
        item["data"] = std::move(moved);
        Record(events, "shopping_cart", itemPath, "wrap_data",
               "Moved flat mivoraId/mivoraName/raw into \"data\".", kGoodsQuery);
      }
    }
  }
  // Both freshly wrapped items and those that arrived with "data" pass here. An item whose "data"
  // is some other type stays as given.
  if (!IsObjectMember(item, "data")) return;
  if (EmptyValue(Member(item, "sale_title"))) {
    item["sale_title"] = SaleTitleFromGoods("", item["data"]);
    Record(events, "shopping_cart", itemPath + ".sale_title", "derive_sale_title",
           "Derived shopping_cart sale_title from goods data.", kGoodsQuery);
  }
  // An explicit empty array counts as present, so an item that arrived with "data" and "images":
  // [] keeps it. Absent or null pictures are derived, and nothing is added when the goods have
  // none.
  if (!Present(item, "images")) {
    auto derived = ExtractShoppingCartImagesFromGoods(item["data"]);
    if (!derived.empty()) {
      item["images"] = derived;
      Record(events, "shopping_cart", itemPath + ".images", "derive_images",
             "Derived top-level shopping_cart images from goods raw data.", kGoodsQuery);
    }
  }
}

}  // namespace

PlatformSet BuildPlatformSet(const std::vector<std::string>& platforms) {
  PlatformSet set;
  for (const auto& name : platforms) {
    set.insert(core::TrimSpace(name));
    // The trimmed name is kept even when the registry yields no key, so later checks can match
    // either form. Duplicates collapse in the set.
    if (std::string key = platform::CanonicalKey(name); !key.empty()) set.insert(std::move(key));
  }
  return set;
}

bool IsDouyinPlatformSet(const PlatformSet& platforms) {
  // Only the two spellings count (see IsDouyinSpelling).
  for (const auto& name : platforms) {
    if (platform::IsDouyinSpelling(name)) return true;
  }
  return false;
}

std::string DynamicObjectQueryCommand(std::string_view field) {
  // Each field handled by NormalizeDynamicObjectFields has a row here. A new field needs one too,
  // or its events carry an empty command and their JSON omits queryCommand. Names match exactly,
  // which is why aliases have their own rows.
  static const std::pair<std::string_view, const char*> kCommands[] = {
      {"game", "vmer query games <account_id> [--query 关键词] --json"},
      {"group", "vmer query groups <account_id> --json"},
      {"groups", "vmer query groups <account_id> --json"},
      {"music", "vmer query music <account_id> [--query 关键词] --json"},
      {"miniapp", "vmer query miniapps <account_id> [--query 关键词] --json"},
      {"mini_app", "vmer query miniapps <account_id> [--query 关键词] --json"},
      {"miniapps", "vmer query miniapps <account_id> [--query 关键词] --json"},
      {"location", "vmer query locations <account_id> [--query 关键词] --json"},
      {"activity",
       "vmer query activities <account_id> [--type video|article] [--query 关键词] --json"},
      {"category", "vmer query categories <account_id> [--type video|article] --json"},
      {"challenge", "vmer query challenges <account_id> [--query 关键词] [--type video] --json"},
      {"challenges", "vmer query challenges <account_id> [--query 关键词] [--type video] --json"},
      {"hot_event", "vmer query hot-events <account_id> [--type video|article] --json"},
      {"sync_apps", "vmer query syncapps <account_id> --json"},
      {"collection", "vmer query collections <account_id> [--type video|article] --json"},
      {"collections", "vmer query collections <account_id> [--type video|article] --json"},
      {"sub_collection", "vmer query collections <account_id> [--type video|article] --json"},
      {"shoppingCart", "vmer query goods <account_id> [--query 关键词] --json"},
      {"shopping_cart", "vmer query goods <account_id> [--query 关键词] --json"},
  };
  for (const auto& [name, command] : kCommands) {
    if (name == field) return command;
  }
  return "";
}

bool IsDynamicQueryObject(const Json& value) {
  if (!value.is_object() || !IsObjectMember(value, "raw")) return false;
  for (const char* key : {"mivoraId", "mivoraName", "id", "name", "text"}) {
    // An empty string is enough: {"raw":{},"id":""} passes. Code that needs a usable identifier
    // has to check its text as well.
    if (Present(value, key)) return true;
  }
  return false;
}

bool IsPlatformDataObject(const Json& value) {
  return value.is_object() && IsObjectMember(value, "raw") && !StringField(value, "id").empty() &&
         !StringField(value, "text").empty();
}

std::string FirstNonEmptyString(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    // The result is an owned copy, so the views passed in need to live only for the call.
    std::string trimmed = core::TrimSpace(value);
    if (!trimmed.empty()) return trimmed;
  }
  return "";
}

std::string TruncateRunes(std::string_view value, size_t max) {
  std::string trimmed = core::TrimSpace(value);
  // A max of 0 means no limit, though the text is still trimmed. With max 3, " abcdef " gives
  // "abc".
  if (max > 0 && core::RuneCount(trimmed) > max) return core::FirstRunes(trimmed, max);
  return trimmed;
}

std::vector<std::string> ExtractShoppingCartImagesFromGoods(const Json& goods) {
  // Sources are tried from raw to the object's own lists to the single main image, and the first
  // that yields an address is used alone.
  if (const Json* raw = Member(goods, "raw"); raw != nullptr && raw->is_object()) {
    if (auto images = ExtractShoppingCartImages(*raw); !images.empty()) return images;
  }
  if (auto images = ExtractShoppingCartImages(goods); !images.empty()) return images;
  std::string main = core::TrimSpace(StringField(goods, "mivoraImageUrl"));
  if (!main.empty()) return {main};
  return {};
}

void NormalizeDynamicObjectFields(Json& contentPublishForm, const std::string& formPath,
                                  std::string_view publishType, const PlatformSet& platforms,
                                  NormalizationEvents* events) {
  if (!contentPublishForm.is_object()) return;
  // The carts and group_shopping are absent because separate functions handle them. The order of
  // this list, not that of the form, sets the order of the events.
  static const char* const kFields[] = {
      "category",  "location",   "music",    "collection", "collections", "sub_collection",
      "challenge", "challenges", "mini_app", "miniapp",    "miniapps",    "sync_apps",
      "game",      "hot_event",  "group",    "groups",     "activity"};
  for (const char* field : kFields) {
    Json* value = Member(contentPublishForm, field);
    if (value == nullptr) continue;
    const std::string path = formPath + "." + field;
    if (std::string_view(field) == "location") {
      NormalizeLocationValue(*value, path, publishType, platforms, events);
    } else if (std::string_view(field) == "category") {
      // Category takes this shape on all platforms, Douyin included; the platform set matters only
      // for location.
      NormalizePlatformDataValue(*value, path, field, events);
    } else {
      NormalizeDynamicObjectValue(*value, path, field, events);
    }
  }
}

void NormalizeFlatShoppingCart(Json& contentPublishForm, const std::string& formPath,
                               NormalizationEvents* events) {
  Json* cart = Member(contentPublishForm, "shopping_cart");
  if (cart == nullptr) return;
  // Accepts a single object as well as an array, since the value rewrite descends into arrays by
  // itself.
  NormalizeDynamicObjectValue(*cart, formPath + ".shopping_cart", "shopping_cart", events);
}

void NormalizeDouyinShoppingCart(Json& contentPublishForm, const std::string& formPath,
                                 NormalizationEvents* events) {
  if (!contentPublishForm.is_object()) return;
  // Must run before the lookup below, so that a cart given under the legacy key is found and
  // normalized too.
  RenameLegacyField(contentPublishForm, "shoppingCart", "shopping_cart", formPath,
                    "Renamed legacy \"shoppingCart\" to \"shopping_cart\".", events);
  Json* cart = Member(contentPublishForm, "shopping_cart");
  if (cart == nullptr || !cart->is_array()) return;
  for (size_t i = 0; i < cart->size(); ++i) {
    // The reference stays valid through the call because items are replaced in place and the array
    // keeps its size.
    Json& item = (*cart)[i];
    if (item.is_object())
      NormalizeDouyinCartItem(item, formPath + Indexed(".shopping_cart", i), events);
  }
}

void NormalizeDouyinGroupShopping(Json& contentPublishForm, const std::string& formPath,
                                  NormalizationEvents* events) {
  if (!contentPublishForm.is_object()) return;
  RenameLegacyField(contentPublishForm, "groupShopping", "group_shopping", formPath,
                    "Renamed legacy \"groupShopping\" to frontend \"group_shopping\".", events);
  Json* group = Member(contentPublishForm, "group_shopping");
  if (group == nullptr || !group->is_object()) return;
  const std::string path = formPath + ".group_shopping";
  // A group that already has goods under "data" is only completed: present fields stay, and
  // filling one or both gaps gives a single event.
  if (IsObjectMember(*group, "data")) {
    bool completed = false;
    if (EmptyValue(Member(*group, "sale_title"))) {
      (*group)["sale_title"] = SaleTitleFromGoods("", (*group)["data"]);
      completed = true;
    }
    if (Member(*group, "brand_switch_value") == nullptr) {
      (*group)["brand_switch_value"] = 0.0;
      completed = true;
    }
    if (completed) {
      Record(events, "group_shopping", path, "complete_frontend_shape",
             "Completed Douyin frontend group_shopping fields from goods data.", kGoodsQuery);
    }
    return;
  }
  if (!IsDynamicQueryObject(*group)) return;
  // The title and switch belong to the group itself, so they are kept out of the goods copy and
  // set beside it below.
  Json goods = CloneObjectExcluding(*group, {"sale_title", "brand_switch_value", "data"});
  std::string saleTitle = SaleTitleFromGoods(StringField(*group, "sale_title"), goods);
  // The default applies when the switch is absent or null; another value is carried over
  // unchanged.
  Json brandSwitch = 0.0;
  if (const Json* own = Member(*group, "brand_switch_value"); own != nullptr && !own->is_null())
    brandSwitch = *own;
  // Built completely apart from the group, because assigning it back destroys the members it was
  // read from.
  Json wrapped = Json::object();
  wrapped["brand_switch_value"] = std::move(brandSwitch);
  wrapped["sale_title"] = std::move(saleTitle);
  wrapped["data"] = std::move(goods);
  *group = std::move(wrapped);
  Record(events, "group_shopping", path, "wrap_frontend_shape",
         "Wrapped goods query object into Douyin frontend group_shopping shape.", kGoodsQuery);
}

}  // namespace vmer::publish
