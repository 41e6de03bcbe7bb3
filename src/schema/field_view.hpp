// The compact field list of the standard payload for one platform schema:
// the flattened field tree, its required / optional / complex groups, the
// query commands that fetch complex objects, platform notes, and worked
// examples for the dynamic objects a payload copies from query results.
#pragma once

#include "core/json.hpp"
#include "schema/document.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::schema {

// One field of the flat list. An array's element is written with "[]" after
// the array's path and carries the array's required flag.
struct FlatFieldView {
  std::string path;
  std::string type;
  bool required = false;
  std::vector<core::Json> enumValues;
  std::optional<core::Json> constValue;    // never holds null
  std::optional<core::Json> defaultValue;  // never holds null
  std::string description;                 // omitted when empty
  // Required in every payload: the field and each of its parents are
  // required (a required key of an optional object is not).
  bool alwaysRequired = false;
};
core::OrderedJson ToJson(const FlatFieldView& f);
core::OrderedJson ToJson(const std::vector<FlatFieldView>& list);

// Depth first, required names first at every level.
std::vector<FlatFieldView> FlattenFieldViews(const PropertyViews& fields);

struct FieldGroups {
  std::vector<FlatFieldView> required;
  std::vector<FlatFieldView> optional;
  std::vector<FlatFieldView> complex;
};
// The paths of the flat list that every payload must have, in list order,
// without the fixed envelope values.
std::vector<std::string> AlwaysRequiredPaths(const std::vector<FlatFieldView>& flat);

// Splits the flat list, leaving out the fixed envelope values (action,
// publishType, platforms, publishChannel, clientId).
FieldGroups GroupFieldsByImportance(const std::vector<FlatFieldView>& flat);

// True when the path names a dynamic object that comes from a query (or a
// field inside one).
bool IsComplexField(std::string_view path);

// The query command for each kind of complex field met, by kind.
std::map<std::string, std::string> BuildQueryCommandHints(
    const std::vector<FlatFieldView>& complex);

// Notes for a platform spelling (trimmed, lower-cased, not resolved through
// the registry) and a publish type (as given).
std::vector<std::string> GetPlatformSpecificNotes(std::string_view platform,
                                                  std::string_view publishType);

// A worked example for one dynamic field.
struct DynamicFieldExample {
  std::string field;
  std::string path;
  std::string source;        // "query" or "schema"
  std::string queryCommand;  // omitted when empty
  std::string note;
  core::Json value;
};
core::OrderedJson ToJson(const DynamicFieldExample& e);

using DynamicFieldExamples = std::map<std::string, DynamicFieldExample>;
// Examples for location, music, category, tags and the shopping field among the
// document's top-level properties; empty when it has none of them.
DynamicFieldExamples BuildDynamicFieldExamples(const Document& doc);
// The examples by field name, or null when there are none.
core::OrderedJson ToJson(const DynamicFieldExamples& examples);

// Whether a shopping field's goods sit in a nested "data" object.
bool ShoppingCartUsesNestedData(const PropertyView& view);

// The data of the field list for a loaded document and the command's two
// arguments (as typed).
core::OrderedJson BuildSchemaFieldsData(const Document& doc, std::string_view platform,
                                        std::string_view publishType);

// The short form of the field list: the innermost paths every payload must
// have, each optional object with the paths it requires when given, the
// dynamic fields with the query command that fills each, the limits the
// schema sets and the platform notes.
core::OrderedJson BuildSchemaFieldsBriefData(const Document& doc, std::string_view platform,
                                             std::string_view publishType);

}  // namespace vmer::schema
