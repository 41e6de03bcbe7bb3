// Dynamic platform objects: values copied whole from a `vmer query` result
// (locations, music, topics, collections, goods ...). Agents paste them in
// several shapes; these rewrites turn every dynamic field of a
// contentPublishForm into the shape the platform's web form uses, build the
// Douyin commerce objects, and record each visible rewrite as an event.
#pragma once

#include "core/json.hpp"
#include "publish/events.hpp"

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

// The target platforms of a payload: trimmed names plus their registry keys.
using PlatformSet = std::set<std::string>;
PlatformSet BuildPlatformSet(const std::vector<std::string>& platforms);
// True when the set names Douyin ("抖音" or "douyin").
bool IsDouyinPlatformSet(const PlatformSet& platforms);

// The `vmer query` command that yields objects for a form field; "" for
// fields that are not dynamic.
std::string DynamicObjectQueryCommand(std::string_view field);

// A query object: "raw" is an object and one of mivoraId, mivoraName, id,
// name, text holds a non-null value.
bool IsDynamicQueryObject(const core::Json& value);
// Platform data ({id, text, raw}): "raw" is an object and the texts of id
// and text are not empty.
bool IsPlatformDataObject(const core::Json& value);

// The first value that is not blank, trimmed; "" when all are blank.
std::string FirstNonEmptyString(std::initializer_list<std::string_view> values);
// The trimmed text cut to max characters (code points) when max is above 0.
std::string TruncateRunes(std::string_view value, size_t max);

// Picture addresses for a Douyin cart item from goods query data: from
// raw's picture lists, the object's own lists, or its mivoraImageUrl.
std::vector<std::string> ExtractShoppingCartImagesFromGoods(const core::Json& goods);

// Rewrites every dynamic object field of a contentPublishForm in place
// (category, location, music, collections, topics, mini apps, games, hot
// events, groups, activities). formPath is "accountForms[i].contentPublishForm".
void NormalizeDynamicObjectFields(core::Json& contentPublishForm, const std::string& formPath,
                                  std::string_view publishType, const PlatformSet& platforms,
                                  NormalizationEvents* events);

// shopping_cart for every target but Douyin video and imageText: query
// objects only gain their identity aliases.
void NormalizeFlatShoppingCart(core::Json& contentPublishForm, const std::string& formPath,
                               NormalizationEvents* events);
// Douyin shopping_cart items into {sale_title, images, data}; the legacy
// shoppingCart key is renamed or dropped.
void NormalizeDouyinShoppingCart(core::Json& contentPublishForm, const std::string& formPath,
                                 NormalizationEvents* events);
// Douyin group_shopping into {brand_switch_value, sale_title, data}; the
// legacy groupShopping key is renamed or dropped.
void NormalizeDouyinGroupShopping(core::Json& contentPublishForm, const std::string& formPath,
                                  NormalizationEvents* events);

}  // namespace vmer::publish
