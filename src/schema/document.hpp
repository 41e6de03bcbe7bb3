// Records describing the platform schema files: the file list (Entry), the
// catalogue (Catalog) and the compact view of one schema (Document with its
// PropertyView tree).
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::schema {

inline constexpr const char* kAccountRootSchema = "schemas/account.schema.json";
inline constexpr const char* kPublishRootSchema = "schemas/publish.schema.json";

// One platform schema file.
struct Entry {
  std::string key;         // "<platform>/<type>"
  std::string platform;    // platform part of the file name, as written
  std::string type;        // publish type part of the file name
  std::string file;        // "schemas/platforms/<file name>"
  std::string rootSchema;  // root schema the form belongs to
};
core::OrderedJson ToJson(const Entry& e);

// The schema folder, the two root schemas and every platform schema file.
struct Catalog {
  std::string schemaDir;
  std::vector<Entry> rootSchemas;
  std::vector<Entry> platforms;
};
core::OrderedJson ToJson(const Catalog& c);

// Compact view of one property schema. Every member is printed only when set.
struct PropertyView {
  std::string type;
  std::string description;  // the schema's own explanation of the field
  bool required = false;
  std::string format;
  std::optional<core::Json> constValue;    // never holds null
  std::optional<core::Json> defaultValue;  // never holds null
  std::vector<core::Json> enumValues;
  std::optional<std::int64_t> minLength;
  std::optional<std::int64_t> maxLength;
  std::optional<std::int64_t> minItems;
  std::optional<std::int64_t> maxItems;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::map<std::string, PropertyView> properties;
  std::unique_ptr<PropertyView> items;

  PropertyView() = default;
  PropertyView(const PropertyView& other);
  PropertyView& operator=(const PropertyView& other);
  PropertyView(PropertyView&&) noexcept = default;
  PropertyView& operator=(PropertyView&&) noexcept = default;
  ~PropertyView() = default;
};
// Property views by name; names print in ascending byte order.
using PropertyViews = std::map<std::string, PropertyView>;

core::OrderedJson ToJson(const PropertyView& v);
core::OrderedJson ToJson(const PropertyViews& views);

// Compact view of one platform schema file.
struct Document {
  std::string key;
  std::string platform;
  std::string type;
  std::string file;
  std::string rootSchema;
  std::string title;
  std::vector<std::string> required;
  bool additionalProperties = false;
  std::map<std::string, PropertyView> properties;
};
core::OrderedJson ToJson(const Document& d);

// The root schema a form of this type belongs to.
std::string RootSchemaPath(std::string_view type);

// The entry for a platform schema file name ("douyin.video.schema.json").
Entry BuildEntry(std::string_view fileName);

// The two root schema entries, account first.
std::vector<Entry> RootSchemaEntries();

// Names listed by a schema's "required" member, as text, without empty ones.
std::vector<std::string> RequiredFieldNames(const core::Json& schema);

// Whole-number form of a schema limit, cut toward zero; values beyond the
// 64-bit range saturate.
std::int64_t WholeNumber(const core::Json& number);

// The view of one property schema (an object).
PropertyView BuildPropertyView(const core::Json& schema, bool required);

// The document view of a cleaned schema object read from the file of entry.
Document BuildDocument(const Entry& entry, const core::Json& schema);

}  // namespace vmer::schema
