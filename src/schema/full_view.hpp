// The full view of one platform schema: its business fields, where each
// goes in the standard payload, the fixed envelope rules as text lines, the
// minimal skeleton, the dynamic field examples and general guidance; in
// verbose mode also the whole-payload views.
#pragma once

#include "core/json.hpp"
#include "schema/document.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::schema {

// Where one business field is written in the payload.
struct FieldPlacementView {
  std::string schemaPath;               // "businessFields.<name>"
  std::vector<std::string> inputPaths;  // preferred path first
  std::string note;                     // omitted when empty
};
core::OrderedJson ToJson(const FieldPlacementView& p);

FieldPlacementView FieldPlacementFor(const std::string& name, const Document& doc);

// One placement per business field; empty when the schema has no properties.
std::map<std::string, FieldPlacementView> BuildFieldPlacements(const Document& doc);

// The envelope rules; publishType is the type argument as typed.
std::vector<std::string> StandardEnvelopeLines(const Document& doc, std::string_view publishType);

// The five guidance lines.
const std::vector<std::string>& SchemaGuidanceLines();

// The data of "schema get" for a loaded document and the command's two
// arguments (as typed).
core::OrderedJson BuildSchemaGetData(const Document& doc, std::string_view platform,
                                     std::string_view publishType, bool verbose);

}  // namespace vmer::schema
