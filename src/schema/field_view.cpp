/*
 * Describes the publish payload of one platform schema for people filling it in, either in full or
 * in brief. The full answer flattens the field tree into dotted paths, sorts those into groups by
 * IsComplexField and adds query commands, examples and notes. The brief answer walks the same tree
 * directly and keeps only required paths, limits, optional objects and dynamic fields. Both work
 * on a copy of the tree adjusted by EveryPayloadFields when they decide what every payload needs.
 * Path spelling is shared by all of it: a dot before a member, "[]" for an array element.
 */
#include "schema/field_view.hpp"

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "schema/field_tree.hpp"

#include <array>
#include <initializer_list>
#include <utility>

namespace vmer::schema {
namespace {

// Ends in a dot so that a field name can be appended directly, giving the same spelling as the
// paths of the flat list.
constexpr const char* kFormPathPrefix = "publishArgs.accountForms[].contentPublishForm.";

// Matched as parts of the whole path, so everything below a marked field counts as complex too.
// "sync_apps" and "cooperation_info" have no row in QueryKinds, so they bring no query command by
// themselves.
constexpr std::array<std::string_view, 17> kComplexMarkers = {
    "location", "music",         "challenge",        "collection",    "sub_collection", "category",
    "goods",    "shopping_cart", "group_shopping",   "groupShopping", "mini_app",       "hot_event",
    "game",     "sync_apps",     "cooperation_info", "friends",       "group",
};

struct QueryKind {
  const char* kind;
  // An initializer_list only refers to its elements: copying a QueryKind does not copy the
  // markers, so rows are best used by reference from the static table.
  std::initializer_list<std::string_view> markers;
  const char* command;
};

// Tested in this order; the first kind whose marker the path contains wins.
const std::array<QueryKind, 11>& QueryKinds() {
  // "goods" has to stay ahead of "group": a path with "group_shopping" contains both markers and
  // would otherwise be given the command for groups.
  static const std::array<QueryKind, 11> kinds = {{
      {"location", {"location"}, "vmer query locations <account_id> [--query 关键词]"},
      {"music", {"music"}, "vmer query music <account_id> [--query 关键词]"},
      {"challenge",
       {"challenge"},
       "vmer query challenges <account_id> [--query 关键词] [--type video]"},
      {"collection",
       {"collection", "sub_collection"},
       "vmer query collections <account_id> [--type video|article]"},
      {"category", {"category"}, "vmer query categories <account_id> [--type video|article]"},
      {"goods",
       {"goods", "shopping_cart", "group_shopping", "groupShopping"},
       "vmer query goods <account_id> [--query 关键词]"},
      {"mini_app", {"mini_app"}, "vmer query miniapps <account_id> [--query 关键词]"},
      {"hot_event", {"hot_event"}, "vmer query hot-events <account_id> [--query 关键词]"},
      {"game", {"game"}, "vmer query games <account_id> [--query 关键词]"},
      {"friends", {"friends"}, "vmer query friends <account_id>"},
      {"group", {"group"}, "vmer query groups <account_id>"},
  }};
  return kinds;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The required flag is passed in rather than read from view because an array element is entered
// with the flag of its array.
FlatFieldView FlatEntry(std::string path, const PropertyView& view, bool required,
                        bool parentsRequired) {
  FlatFieldView f;
  f.path = std::move(path);
  f.type = view.type;
  f.description = view.description;
  f.required = required;
  // A field can be required inside an optional parent: then required is true and alwaysRequired is
  // false, since a payload may leave the parent out.
  f.alwaysRequired = required && parentsRequired;
  f.enumValues = view.enumValues;
  f.constValue = view.constValue;
  f.defaultValue = view.defaultValue;
  return f;
}

// parentsRequired: every object and array above these views is required.
void AppendFlatFieldViews(std::vector<FlatFieldView>& list, const PropertyViews& views,
                          const std::string& prefix, bool parentsRequired) {
  // A parent is listed directly before its own members, and among siblings the required ones come
  // first.
  for (const auto& name : SortedPropertyKeys(views)) {
    const PropertyView& view = views.at(name);
    std::string path = prefix.empty() ? name : prefix + "." + name;
    // Once one level is optional this stays false all the way down: with a required, a.b optional
    // and a.b.c required, c is entered with parentsRequired false.
    const bool always = view.required && parentsRequired;
    list.push_back(FlatEntry(path, view, view.required, parentsRequired));
    if (!view.properties.empty()) AppendFlatFieldViews(list, view.properties, path, always);
    if (view.items) {
      std::string element = path + "[]";
      // The element gets an entry of its own after the array, for example "images" and then
      // "images[]". Only the members of an element are walked further; an element that is itself
      // an array ends here.
      list.push_back(FlatEntry(element, *view.items, view.required, parentsRequired));
      if (!view.items->properties.empty()) {
        AppendFlatFieldViews(list, view.items->properties, element, always);
      }
    }
  }
}

// Compares whole paths, so only the top-level fields are meant; a nested field that happens to be
// called "action" is not caught.
bool IsFixedEnvelopeField(std::string_view path) {
  for (std::string_view fixed :
       {"action", "publishType", "platforms", "publishChannel", "clientId"}) {
    if (path == fixed) return true;
  }
  return false;
}

// The placeholder for an object that a query returns. The note sits inside raw because that is the
// part to be replaced by the complete query result.
core::Json FromQueryObject(const char* rawNote) {
  return core::Json{{"mivoraId", "<from query>"},
                    {"mivoraName", "<from query>"},
                    {"raw", core::Json{{"...", rawNote}}}};
}

// Adds nothing when the schema lacks the field. The members the schema declares for the field, not
// the platform's name, decide the shape of the example.
void AddDynamicObjectExample(DynamicFieldExamples& examples, const std::string& field,
                             const char* command, const char* note, const Document& doc) {
  auto it = doc.properties.find(field);
  if (it == doc.properties.end()) return;
  const PropertyViews& sub = it->second.properties;
  core::Json base = FromQueryObject("copy complete raw object from query result");
  core::Json value;
  // Tested before "id", so a field declaring both gets the isScp wrapper, with the query object
  // under data. A field with neither is shown as the bare query object.
  if (sub.count("isScp")) {
    value = core::Json{{"isScp", false}, {"data", base}};
  } else if (sub.count("id")) {
    value = core::Json{
        {"id", "<from query mivoraId>"}, {"text", "<from query mivoraName>"}, {"raw", base}};
  } else {
    value = base;
  }
  // Set on the outermost object whichever shape was chosen, so with isScp these two stand beside
  // data, not inside it.
  if (field == "music") {
    value["duration"] = 0;
    value["playUrl"] = "<from query>";
  }
  examples[field] =
      DynamicFieldExample{field, kFormPathPrefix + field, "query", command, note, std::move(value)};
}

// Tags are typed by hand, hence the source "schema" and the empty command, which ToJson then
// leaves out.
void AddTagsExample(DynamicFieldExamples& examples, const Document& doc) {
  if (!doc.properties.count("tags")) return;
  examples["tags"] = DynamicFieldExample{
      "tags",
      std::string(kFormPathPrefix) + "tags",
      "schema",
      "",
      "话题标签使用字符串数组；CLI 不会改变 tags 字段结构。description 中的 #话题 会按描述规则归一化。",
      core::Json::array({"话题1", "话题2"})};
}

// The first shopping field the document has, or null.
const std::string* ShoppingCartField(const Document& doc) {
  // When a schema has several of these names, the first in this order is the only one to get an
  // example. The returned pointer refers to a key in doc.properties and holds only while that map
  // keeps the entry.
  for (const char* name : {"shopping_cart", "group_shopping", "shoppingCart", "groupShopping"}) {
    auto it = doc.properties.find(name);
    if (it != doc.properties.end()) return &it->first;
  }
  return nullptr;
}

void AddShoppingCartExample(DynamicFieldExamples& examples, const Document& doc) {
  const std::string* field = ShoppingCartField(doc);
  if (!field) return;
  core::Json goods = FromQueryObject("copy complete goods raw object from query result");
  core::Json value;
  const char* note;
  // Both shapes are arrays with one sample item. Nested data puts the query object under data next
  // to sale_title and images; otherwise the query object is the item itself.
  if (ShoppingCartUsesNestedData(doc.properties.at(*field))) {
    value = core::Json::array({core::Json{{"sale_title", "点击购买"},
                                          {"images", core::Json::array({"<from query images[0]>"})},
                                          {"data", std::move(goods)}}});
    note =
        "购物车使用顶层 sale_title/images + 内层 data；直接把商品字段扁平放在根节点会在 dry-run "
        "中被归一化，但新 payload 应直接使用该结构。";
  } else {
    value = core::Json::array({std::move(goods)});
    note = "购物车商品必须来自 vmer query goods 返回的完整对象。";
  }
  examples[*field] =
      DynamicFieldExample{*field,  kFormPathPrefix + *field,
                          "query", "vmer query goods <account_id> [--query 关键词] --json",
                          note,    std::move(value)};
}

// The field tree as every payload must have it. An official-account article
// has its whole form in publishArgs.platformForms, which the field tree
// shows as an optional object; every such payload has it all the same.
PropertyViews EveryPayloadFields(const Document& doc, const PropertyViews& fields) {
  // Works on a copy because BuildSchemaFieldsData still prints the original tree, where
  // platformForms stays optional.
  PropertyViews copy = fields;
  if (!IsOfficialAccountArticle(doc)) return copy;
  auto args = copy.find("publishArgs");
  if (args != copy.end()) {
    auto forms = args->second.properties.find("platformForms");
    // Only this flag changes. Fields below platformForms become always required only if
    // publishArgs and the levels between them are required as well.
    if (forms != args->second.properties.end()) forms->second.required = true;
  }
  return copy;
}

std::vector<FlatFieldView> EveryPayloadView(const Document& doc, const PropertyViews& fields) {
  return FlattenFieldViews(EveryPayloadFields(doc, fields));
}

// "1-30", "≤ 30", "≥ 1" for a pair of bounds; empty when there is neither.
std::string BoundsText(const std::optional<double>& low, const std::optional<double>& high) {
  // The bounds are tested for presence, not for value, so a low bound of 0 counts: 0 and 100 give
  // "0-100", and 0 alone gives "≥ 0".
  auto number = [](double d) { return core::FormatJSONNumber(d); };
  if (low && high) return number(*low) + "-" + number(*high);
  if (high) return "≤ " + number(*high);
  if (low) return "≥ " + number(*low);
  return "";
}

// Lets length and item limits share BoundsText with the value limits. Whole numbers beyond 2^53
// may be rounded by the conversion.
std::optional<double> AsDouble(const std::optional<std::int64_t>& v) {
  return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}

// The limits a schema sets on one field, in a few words: "length ≤ 30",
// "items 1-35", "value 0-100", "one of 0, 1".
std::string LimitText(const PropertyView& view) {
  // Each kind of limit adds at most one part, and the parts are joined with "; ": a maximum length
  // of 30 with two allowed values a and b gives "length ≤ 30; one of a, b".
  std::vector<std::string> parts;
  if (auto t = BoundsText(AsDouble(view.minLength), AsDouble(view.maxLength)); !t.empty()) {
    parts.push_back("length " + t);
  }
  if (auto t = BoundsText(AsDouble(view.minItems), AsDouble(view.maxItems)); !t.empty()) {
    parts.push_back("items " + t);
  }
  if (auto t = BoundsText(view.minimum, view.maximum); !t.empty()) parts.push_back("value " + t);
  if (!view.enumValues.empty()) {
    std::string values;
    for (const auto& v : view.enumValues) {
      // Numbers take the same formatter as the bounds, so they look alike within one text.
      values += (values.empty() ? "" : ", ") +
                (v.is_number() ? core::FormatJSONNumber(v.get<double>()) : core::TextForm(v));
    }
    parts.push_back("one of " + values);
  }
  std::string text;
  for (const auto& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

// Whether a field required inside this view sits somewhere under it.
bool RequiresAnything(const PropertyView& view) {
  // One required member settles it, so required members need no deeper look. Optional members are
  // not entered: what they require matters only once they are given.
  for (const auto& [name, sub] : view.properties) {
    if (sub.required) return true;
  }
  // An array passes the question on to its element: an array whose elements have a required "url"
  // does require something.
  return view.items && (view.items->required || RequiresAnything(*view.items));
}

// The innermost paths a view requires once it is given: the required
// fields under it whose parents up to the view are required too. An array's
// element stands for the array.
void AppendRequiredWithin(std::vector<std::string>& paths, const PropertyView& view,
                          const std::string& path) {
  // Example: a view "form" requires "title" and "images", and each image requires "url". The
  // result is "form.images[].url" and "form.title"; "form.images" is not listed because the deeper
  // path implies it.
  for (const auto& name : SortedPropertyKeys(view.properties)) {
    const PropertyView& sub = view.properties.at(name);
    // An optional member is skipped with everything under it, even where it has required members
    // of its own.
    if (!sub.required) continue;
    const std::string subPath = path + "." + name;
    if (RequiresAnything(sub)) {
      AppendRequiredWithin(paths, sub, subPath);
    } else {
      paths.push_back(subPath);
    }
  }
  if (view.items) AppendRequiredWithin(paths, *view.items, path + "[]");
}

// Collected by WalkBrief across its whole recursion. The required list keeps the order of the
// walk, while the other three are keyed by path.
struct Brief {
  std::vector<std::string> required;
  core::KeyOrderedMembers optionalObjects;
  core::KeyOrderedMembers dynamicFields;
  core::KeyOrderedMembers limits;
};

// The query command that fills a dynamic field; empty when no query does.
std::string QueryCommandFor(std::string_view path) {
  // Picks the same row as BuildQueryCommandHints does for a path, so the brief and the full answer
  // name the same command.
  for (const auto& kind : QueryKinds()) {
    for (std::string_view marker : kind.markers) {
      if (Contains(path, marker)) return kind.command;
    }
  }
  return "";
}

// present: the views sit in a part of the payload that every payload has.
void WalkBrief(Brief& brief, const PropertyViews& views, const std::string& prefix, bool present) {
  for (const auto& name : SortedPropertyKeys(views)) {
    const PropertyView& view = views.at(name);
    const std::string path = prefix.empty() ? name : prefix + "." + name;
    // Tested on the full path, so it also holds for each path below a marked field; the walk
    // therefore has to stop at the outermost one.
    const bool complex = IsComplexField(path);
    if (complex) {
      // A dynamic object is copied whole from its query: its inside is the
      // query's business.
      if (std::string command = QueryCommandFor(path); !command.empty()) {
        // Recorded whether or not the field is required or its parents are present, because the
        // command is useful as soon as someone wants to fill it.
        brief.dynamicFields[path] = command;
      }
    } else if (std::string limit = LimitText(view); !limit.empty()) {
      // Limits are likewise kept for fields in optional parts, where they apply once the part is
      // given. Complex fields get none.
      brief.limits[path] = limit;
    }
    const bool always = present && view.required;
    if (always) {
      // A required dynamic object is listed whole: its query gives all of it.
      if (!IsFixedEnvelopeField(path) && (complex || !RequiresAnything(view))) {
        brief.required.push_back(path);
      }
    } else if (present && !complex && RequiresAnything(view)) {
      // Reports only the outermost optional object, because everything below it is walked with
      // present false. An optional "a" with a required "b" gives "a": ["a.b"], and optional
      // objects inside "a" get no entry of their own.
      std::vector<std::string> within;
      AppendRequiredWithin(within, view, path);
      brief.optionalObjects[path] = core::OrderedJson(within);
    }
    if (complex) continue;
    // Optional parts are still entered, for their limits and query commands; always is false for
    // them, which keeps their fields out of the required list.
    if (!view.properties.empty()) WalkBrief(brief, view.properties, path, always);
    if (view.items) {
      const std::string element = path + "[]";
      // Covers arrays of plain values, whose element has no members to walk. If the element is not
      // marked required, the array's own path was already added above, so both "images" and
      // "images[]" are listed.
      if (always && !RequiresAnything(*view.items) && view.items->properties.empty()) {
        brief.required.push_back(element);
      }
      if (!view.items->properties.empty()) {
        WalkBrief(brief, view.items->properties, element, always);
      }
    }
  }
}

// A group of the flat list, or null when it is empty.
core::OrderedJson GroupOrNull(const std::vector<FlatFieldView>& group) {
  return group.empty() ? core::OrderedJson() : ToJson(group);
}

}  // namespace

// alwaysRequired is not printed here; it reaches the output only through AlwaysRequiredPaths.
// Members without a value are left out instead of being printed empty.
core::OrderedJson ToJson(const FlatFieldView& f) {
  core::OrderedJson j = core::OrderedJson::object();
  j["path"] = f.path;
  if (!f.type.empty()) j["type"] = f.type;
  if (!f.description.empty()) j["description"] = f.description;
  if (f.required) j["required"] = true;
  if (!f.enumValues.empty()) {
    core::OrderedJson list = core::OrderedJson::array();
    for (const auto& e : f.enumValues) list.push_back(core::OrderedJson(e));
    j["enum"] = std::move(list);
  }
  // Only a missing or null value is dropped, so a constant of false, 0 or empty text is still
  // printed.
  if (f.constValue && !f.constValue->is_null()) j["const"] = core::OrderedJson(*f.constValue);
  if (f.defaultValue && !f.defaultValue->is_null()) {
    j["default"] = core::OrderedJson(*f.defaultValue);
  }
  return j;
}

core::OrderedJson ToJson(const std::vector<FlatFieldView>& list) {
  core::OrderedJson j = core::OrderedJson::array();
  for (const auto& f : list) j.push_back(ToJson(f));
  return j;
}

std::vector<FlatFieldView> FlattenFieldViews(const PropertyViews& fields) {
  std::vector<FlatFieldView> list;
  // The top level has no parent that could be left out, so its required fields are always
  // required.
  AppendFlatFieldViews(list, fields, "", true);
  return list;
}

// Trusts the flags in the list it is given. For an official-account article the list must come
// from EveryPayloadView, or the fields under platformForms are missed.
std::vector<std::string> AlwaysRequiredPaths(const std::vector<FlatFieldView>& flat) {
  std::vector<std::string> paths;
  for (const auto& f : flat) {
    if (f.alwaysRequired && !IsFixedEnvelopeField(f.path)) paths.push_back(f.path);
  }
  return paths;
}

// Each field lands in at most one group and keeps its order from the flat list. The complex test
// comes first, so a required "category" is found under complex, not under required.
FieldGroups GroupFieldsByImportance(const std::vector<FlatFieldView>& flat) {
  FieldGroups groups;
  for (const auto& f : flat) {
    if (IsFixedEnvelopeField(f.path)) continue;
    if (IsComplexField(f.path)) {
      groups.complex.push_back(f);
    } else if (f.required) {
      groups.required.push_back(f);
    } else {
      groups.optional.push_back(f);
    }
  }
  return groups;
}

// The comparison is case-sensitive. A path such as "contentPublishForm.music.duration" is complex
// through its parent's name.
bool IsComplexField(std::string_view path) {
  for (std::string_view marker : kComplexMarkers) {
    if (Contains(path, marker)) return true;
  }
  return false;
}

std::map<std::string, std::string> BuildQueryCommandHints(
    const std::vector<FlatFieldView>& complex) {
  std::map<std::string, std::string> hints;
  for (const auto& f : complex) {
    for (const auto& kind : QueryKinds()) {
      bool matches = false;
      for (std::string_view marker : kind.markers) matches = matches || Contains(f.path, marker);
      if (!matches) continue;
      // emplace keeps one entry per kind however many paths match it, for example "goods" once for
      // a shopping cart and all its members.
      hints.emplace(kind.kind, kind.command);
      // Stops at the first kind so that a "group_shopping" path does not also produce the hint for
      // groups.
      break;
    }
  }
  return hints;
}

// A pair of platform and type without notes falls through to the empty list at the end; for
// example, Bilibili has notes for video only.
std::vector<std::string> GetPlatformSpecificNotes(std::string_view platform,
                                                  std::string_view publishType) {
  using platform::PublishType;
  const std::string_view key = platform::NotesPlatformKey(platform);
  const PublishType type = platform::ParsePublishType(publishType);
  const bool video = type == PublishType::kVideo;
  const bool imageText = type == PublishType::kImageText;
  if (key == platform::kDouyinKey) {
    if (video) {
      return {
          "抖音视频支持挂车(shopping_cart)、话题(challenge)、合集(collection)、热点(hot_event)等高级功能",
          "标题和描述最大长度均为30字符"};
    }
    if (imageText) return {"抖音图文需要1-35张图片"};
  } else if (key == platform::kXhsKey) {
    if (imageText) return {"小红书图文需要1-9张图片，支持话题标签"};
    if (video) return {"小红书视频支持话题和位置"};
  } else if (key == platform::kKuaishouKey) {
    if (video) return {"快手视频支持话题(challenge)和位置(location)"};
  } else if (key == platform::kBilibiliKey) {
    if (video) return {"B站视频需要选择分区(category)"};
  } else if (key == platform::kWeixinAccountKey) {
    if (type == PublishType::kArticle) {
      return {"公众号文章使用 publishArgs.platformForms[\"" +
                  std::string(platform::kWeixinAccountName) +
                  "\"].articles[] 传递文章包，而不是通用 contentPublishForm",
              "公众号文章必须单平台发布；accountForms 仅用于声明目标账号"};
    }
  } else if (key == platform::kShipinhaoKey) {
    if (imageText) {
      return {
          "视频号图文除了 contentPublishForm.images，还需要在 accountForms[] 层同时提供 cover 和 coverKey",
          "平台草稿使用 contentPublishForm.pubType=0；这不同于Mivora草稿 isDraft=true"};
    }
    if (video) return {"视频号支持位置(location)和话题"};
  }
  return {};
}

core::OrderedJson ToJson(const DynamicFieldExample& e) {
  core::OrderedJson j = core::OrderedJson::object();
  j["field"] = e.field;
  j["path"] = e.path;
  j["source"] = e.source;
  if (!e.queryCommand.empty()) j["queryCommand"] = e.queryCommand;
  j["note"] = e.note;
  j["value"] = core::OrderedJson(e.value);
  return j;
}

// Looks only at the top-level properties of the business form and adds an entry for each supported
// field found there. Fields with a query command but no builder here, such as "challenge", get no
// example.
DynamicFieldExamples BuildDynamicFieldExamples(const Document& doc) {
  DynamicFieldExamples examples;
  AddDynamicObjectExample(
      examples, "location", "vmer query locations <account_id> [--query 关键词] --json",
      "位置对象必须完整来自查询结果，并按 schema 显示的前端表单结构回填。", doc);
  AddDynamicObjectExample(
      examples, "music", "vmer query music <account_id> [--query 关键词] --json",
      "音乐对象必须完整来自查询结果，保留播放地址、时长等查询返回字段以及 raw。", doc);
  AddDynamicObjectExample(examples, "category",
                          "vmer query categories <account_id> [--type video|article] --json",
                          "分类（分区）对象必须完整来自查询结果，保留 raw。", doc);
  AddTagsExample(examples, doc);
  AddShoppingCartExample(examples, doc);
  return examples;
}

core::OrderedJson ToJson(const DynamicFieldExamples& examples) {
  // No examples print as null, unlike the query commands of the full answer, which print as an
  // empty object.
  if (examples.empty()) return core::OrderedJson();
  core::OrderedJson j = core::ObjectWithRoom(examples.size());
  for (const auto& [name, example] : examples) j[name] = ToJson(example);
  return j;
}

bool ShoppingCartUsesNestedData(const PropertyView& view) {
  // For an array the element alone decides, and "data" must match exactly; without an element
  // schema the view's own members are searched regardless of case.
  if (view.items) return view.items->properties.count("data") > 0;
  for (const auto& [name, sub] : view.properties) {
    if (core::ToLower(name) == "data") return true;
  }
  return false;
}

core::OrderedJson BuildSchemaFieldsData(const Document& doc, std::string_view platform,
                                        std::string_view publishType) {
  PropertyViews fields = BuildStandardPublishFieldView(doc);
  // This one list feeds the groups, the hints and the counts, so they agree with the printed
  // flatFields.
  std::vector<FlatFieldView> flat = FlattenFieldViews(fields);
  FieldGroups groups = GroupFieldsByImportance(flat);

  // Created as an object up front so that a schema without complex fields prints {} and not null.
  core::OrderedJson queryCommands = core::OrderedJson::object();
  for (const auto& [kind, command] : BuildQueryCommandHints(groups.complex)) {
    queryCommands[kind] = command;
  }
  core::OrderedJson summary = core::OrderedJson::object();
  summary["complexCount"] = groups.complex.size();
  summary["optionalCount"] = groups.optional.size();
  summary["requiredCount"] = groups.required.size();
  // Counts every flat entry. The fixed envelope fields belong to no group, so the total can exceed
  // the sum of the other three counts.
  summary["total"] = flat.size();

  core::KeyOrderedMembers data;
  // Flattened a second time from the adjusted copy, so for an official-account article this list
  // can name paths that flatFields shows under an optional platformForms.
  data["alwaysRequired"] = core::OrderedJson(AlwaysRequiredPaths(EveryPayloadView(doc, fields)));
  data["complex"] = GroupOrNull(groups.complex);
  data["dynamicFieldExamples"] = ToJson(BuildDynamicFieldExamples(doc));
  data["fields"] = ToJson(fields);
  data["flatFields"] = ToJson(flat);
  data["key"] = doc.key;
  data["optional"] = GroupOrNull(groups.optional);
  data["platform"] = doc.platform;
  // The notes are looked up with the platform and type passed by the caller, while the key,
  // platform and type printed here come from the document.
  data["platformNotes"] = core::OrderedJson(GetPlatformSpecificNotes(platform, publishType));
  data["queryCommands"] = std::move(queryCommands);
  data["recommendedResponse"] = "required + optional（按需查看 complex）";
  data["required"] = GroupOrNull(groups.required);
  data["summary"] = std::move(summary);
  data["type"] = doc.type;
  return core::ObjectInKeyOrder(std::move(data));
}

core::OrderedJson BuildSchemaFieldsBriefData(const Document& doc, std::string_view platform,
                                             std::string_view publishType) {
  Brief brief;
  // The walk starts with present set to true because the top level belongs to every payload. It
  // fills all four parts of brief, so it has to run before they are moved into data.
  WalkBrief(brief, EveryPayloadFields(doc, BuildStandardPublishFieldView(doc)), "", true);
  core::KeyOrderedMembers data;
  data["brief"] = true;
  data["dynamicFields"] = core::ObjectInKeyOrder(std::move(brief.dynamicFields));
  data["key"] = doc.key;
  data["limits"] = core::ObjectInKeyOrder(std::move(brief.limits));
  data["optionalObjects"] = core::ObjectInKeyOrder(std::move(brief.optionalObjects));
  data["platform"] = doc.platform;
  data["platformName"] = platform::ChineseName(doc.platform);
  data["platformNotes"] = core::OrderedJson(GetPlatformSpecificNotes(platform, publishType));
  data["required"] = core::OrderedJson(brief.required);
  data["type"] = doc.type;
  return core::ObjectInKeyOrder(std::move(data));
}

}  // namespace vmer::schema
