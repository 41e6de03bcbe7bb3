/*
 * Builds compact views from parsed schemas and file names, and prints them as ordered JSON.
 * BuildDocument joins an entry to a tree of property views, which BuildPropertyViews and
 * BuildPropertyView grow by calling each other, one level of nesting per turn. Reading is lenient:
 * a member that is absent or of the wrong kind leaves its field at the default and raises no
 * error. The ToJson overloads walk the same tree, and the order of their assignments is the order
 * of the printed keys.
 */
#include "schema/document.hpp"

#include <cmath>
#include <limits>

namespace vmer::schema {
namespace {

constexpr std::string_view kSchemaSuffix = ".schema.json";

// Zero counts as set: a minLength of 0 is printed, and only an empty optional is left out.
void PutOptional(core::OrderedJson& j, const char* key, const std::optional<std::int64_t>& v) {
  if (v) j[key] = *v;
}

void PutOptional(core::OrderedJson& j, const char* key, const std::optional<double>& v) {
  if (v) j[key] = *v;
}

// The kind is tested here because WholeNumber answers 0 for anything that is not a number, which
// would pass for a real limit of 0. A limit written as the string "5" is therefore unset.
std::optional<std::int64_t> WholeLimit(const core::Json& schema, const char* key) {
  auto it = schema.find(key);
  if (it == schema.end() || !it->is_number()) return std::nullopt;
  return WholeNumber(*it);
}

// Keeps the fraction, unlike WholeLimit: a minimum of 0.5 stays 0.5.
std::optional<double> NumberLimit(const core::Json& schema, const char* key) {
  auto it = schema.find(key);
  if (it == schema.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A list of types such as ["string", "null"] is not a string, so it gives the same empty text as a
// missing member.
std::string StringMember(const core::Json& schema, const char* key) {
  auto it = schema.find(key);
  if (it == schema.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Views of the object members of a "properties" object, with the required
// flag taken from the names given.
std::map<std::string, PropertyView> BuildPropertyViews(const core::Json& schema) {
  std::map<std::string, PropertyView> views;
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return views;
  // JSON Schema names required properties in the parent, not in the property itself, so the list
  // is read once here and matched against each key. A required name without a property of that
  // name yields no view.
  std::vector<std::string> required = RequiredFieldNames(schema);
  for (auto it = props->begin(); it != props->end(); ++it) {
    // Boolean property schemas, such as "x": true, have nothing to show and are dropped.
    if (!it.value().is_object()) continue;
    bool isRequired = false;
    for (const auto& name : required) {
      if (name == it.key()) {
        isRequired = true;
        break;
      }
    }
    views.emplace(it.key(), BuildPropertyView(it.value(), isRequired));
  }
  return views;
}

}  // namespace

// Written out because a unique_ptr cannot be copied; items is cloned with its whole subtree, so
// two views never share one. A member added to the struct must be added here too, or copies lose
// it silently.
PropertyView::PropertyView(const PropertyView& other)
    : type(other.type),
      description(other.description),
      required(other.required),
      format(other.format),
      constValue(other.constValue),
      defaultValue(other.defaultValue),
      enumValues(other.enumValues),
      minLength(other.minLength),
      maxLength(other.maxLength),
      minItems(other.minItems),
      maxItems(other.maxItems),
      minimum(other.minimum),
      maximum(other.maximum),
      properties(other.properties),
      items(other.items ? std::make_unique<PropertyView>(*other.items) : nullptr) {}

// The copy is complete before the target changes. If copying throws, the target keeps its old
// value, and assigning a view from its own subtree, as in v = *v.items, works because the source
// is read before the old tree is freed.
PropertyView& PropertyView::operator=(const PropertyView& other) {
  if (this != &other) {
    PropertyView copy(other);
    *this = std::move(copy);
  }
  return *this;
}

core::OrderedJson ToJson(const Entry& e) {
  core::OrderedJson j = core::OrderedJson::object();
  j["key"] = e.key;
  j["platform"] = e.platform;
  j["type"] = e.type;
  j["file"] = e.file;
  j["rootSchema"] = e.rootSchema;
  return j;
}

namespace {
// Starting from an explicit array makes an empty list print as [] and not as null.
core::OrderedJson EntryList(const std::vector<Entry>& entries) {
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& e : entries) list.push_back(ToJson(e));
  return list;
}
}  // namespace

core::OrderedJson ToJson(const Catalog& c) {
  core::OrderedJson j = core::OrderedJson::object();
  j["schemaDir"] = c.schemaDir;
  j["rootSchemas"] = EntryList(c.rootSchemas);
  j["platforms"] = EntryList(c.platforms);
  return j;
}

core::OrderedJson ToJson(const PropertyView& v) {
  // Seven descriptive keys, six limits and the two nested ones; keep the number in step when a key
  // is added.
  constexpr size_t kMembers = 15;  // every member a view can print
  core::OrderedJson j = core::ObjectWithRoom(kMembers);
  if (!v.type.empty()) j["type"] = v.type;
  if (!v.description.empty()) j["description"] = v.description;
  if (v.required) j["required"] = true;
  if (!v.format.empty()) j["format"] = v.format;
  // BuildPropertyView stores no null, but the members are public and other code can fill them, so
  // null is tested again here and for the default.
  if (v.constValue && !v.constValue->is_null()) j["const"] = core::OrderedJson(*v.constValue);
  if (v.defaultValue && !v.defaultValue->is_null()) {
    j["default"] = core::OrderedJson(*v.defaultValue);
  }
  if (!v.enumValues.empty()) {
    core::OrderedJson list = core::OrderedJson::array();
    for (const auto& e : v.enumValues) list.push_back(core::OrderedJson(e));
    j["enum"] = std::move(list);
  }
  PutOptional(j, "minLength", v.minLength);
  PutOptional(j, "maxLength", v.maxLength);
  PutOptional(j, "minItems", v.minItems);
  PutOptional(j, "maxItems", v.maxItems);
  PutOptional(j, "minimum", v.minimum);
  PutOptional(j, "maximum", v.maximum);
  // Calls the overload for named views, which calls this one for each child, so nesting is
  // followed to the leaves.
  if (!v.properties.empty()) j["properties"] = ToJson(v.properties);
  if (v.items) j["items"] = ToJson(*v.items);
  return j;
}

core::OrderedJson ToJson(const PropertyViews& views) {
  core::OrderedJson j = core::ObjectWithRoom(views.size());
  for (const auto& [name, view] : views) j[name] = ToJson(view);
  return j;
}

core::OrderedJson ToJson(const Document& d) {
  core::OrderedJson j = core::OrderedJson::object();
  j["key"] = d.key;
  j["platform"] = d.platform;
  j["type"] = d.type;
  j["file"] = d.file;
  j["rootSchema"] = d.rootSchema;
  if (!d.title.empty()) j["title"] = d.title;
  if (!d.required.empty()) j["required"] = d.required;
  // Printed even when false, unlike the optional members around it.
  j["additionalProperties"] = d.additionalProperties;
  if (!d.properties.empty()) j["properties"] = ToJson(d.properties);
  return j;
}

// Only the exact text "account" selects the account schema; an empty or unknown type falls to the
// publish schema.
std::string RootSchemaPath(std::string_view type) {
  return type == "account" ? kAccountRootSchema : kPublishRootSchema;
}

Entry BuildEntry(std::string_view fileName) {
  std::string_view stem = fileName;
  if (stem.size() >= kSchemaSuffix.size() && stem.ends_with(kSchemaSuffix)) {
    stem.remove_suffix(kSchemaSuffix.size());
  }
  Entry e;
  // The last dot divides the name, so a platform may contain dots itself: "a.b.video.schema.json"
  // gives platform "a.b" and type "video". With no dot the type stays empty and the key ends in a
  // slash, as in "common/".
  auto dot = stem.rfind('.');
  if (dot == std::string_view::npos) {
    e.platform = std::string(stem);
  } else {
    e.platform = std::string(stem.substr(0, dot));
    e.type = std::string(stem.substr(dot + 1));
  }
  e.key = e.platform + "/" + e.type;
  // A fixed prefix, not the folder actually read, so entries are the same wherever the schemas are
  // kept.
  e.file = "schemas/platforms/" + std::string(fileName);
  e.rootSchema = RootSchemaPath(e.type);
  return e;
}

std::vector<Entry> RootSchemaEntries() {
  return {
      Entry{"root/account", "root", "account", kAccountRootSchema, kAccountRootSchema},
      Entry{"root/publish", "root", "publish", kPublishRootSchema, kPublishRootSchema},
  };
}

// Keeps the order and any repeats of the schema's list; a missing or non-array "required" gives no
// names.
std::vector<std::string> RequiredFieldNames(const core::Json& schema) {
  std::vector<std::string> names;
  if (!schema.is_object()) return names;
  auto it = schema.find("required");
  if (it == schema.end() || !it->is_array()) return names;
  for (const auto& el : *it) {
    std::string name = core::TextForm(el);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::int64_t WholeNumber(const core::Json& number) {
  if (number.is_number_integer()) return number.get<std::int64_t>();
  if (number.is_number_unsigned()) {
    auto u = number.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (!number.is_number()) return 0;
  double d = std::trunc(number.get<double>());
  if (std::isnan(d)) return 0;
  // The double 2^63 is exact, whereas the largest 64-bit integer is not representable as a double,
  // hence the comparison with >=. Converting a value outside the range would be undefined
  // behaviour. The lower bound, -2^63, does fit, so the next test is strict.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

PropertyView BuildPropertyView(const core::Json& schema, bool required) {
  PropertyView v;
  v.required = required;
  if (!schema.is_object()) return v;
  v.type = StringMember(schema, "type");
  v.description = StringMember(schema, "description");
  v.format = StringMember(schema, "format");
  // Taken over whole, so a null among the enum values is kept, unlike a null const or default.
  if (auto it = schema.find("enum"); it != schema.end() && it->is_array()) {
    v.enumValues.assign(it->begin(), it->end());
  }
  if (auto it = schema.find("const"); it != schema.end() && !it->is_null()) v.constValue = *it;
  if (auto it = schema.find("default"); it != schema.end() && !it->is_null()) {
    v.defaultValue = *it;
  }
  v.minLength = WholeLimit(schema, "minLength");
  v.maxLength = WholeLimit(schema, "maxLength");
  v.minItems = WholeLimit(schema, "minItems");
  v.maxItems = WholeLimit(schema, "maxItems");
  v.minimum = NumberLimit(schema, "minimum");
  v.maximum = NumberLimit(schema, "maximum");
  v.properties = BuildPropertyViews(schema);
  // Only the single-schema form of "items" is followed; an array of schemas leaves it unset.
  // Elements have no name that a parent could require, hence the false.
  if (auto it = schema.find("items"); it != schema.end() && it->is_object()) {
    v.items = std::make_unique<PropertyView>(BuildPropertyView(*it, false));
  }
  return v;
}

Document BuildDocument(const Entry& entry, const core::Json& schema) {
  Document d;
  d.key = entry.key;
  d.platform = entry.platform;
  d.type = entry.type;
  d.file = entry.file;
  d.rootSchema = entry.rootSchema;
  // The entry's fields are already in place, so a schema that is not an object still gives an
  // identifiable document, only without properties.
  if (!schema.is_object()) return d;
  d.required = RequiredFieldNames(schema);
  d.title = StringMember(schema, "title");
  if (auto it = schema.find("additionalProperties"); it != schema.end() && it->is_boolean()) {
    d.additionalProperties = it->get<bool>();
  }
  d.properties = BuildPropertyViews(schema);
  return d;
}

}  // namespace vmer::schema
