// Finding and reading the platform schema files of the schema folder.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vmer::schema {

// Candidate platform names for a schema file, in lookup order: the
// canonical key, the lower-cased name, "xiaohongshu" for xhs, the Chinese
// name (and its lower-cased form) and the name as typed; no empty names and
// no repeats.
std::vector<std::string> SchemaPlatformKeys(std::string_view platform);

struct SchemaFile {
  std::string content;  // the raw bytes
  std::string path;     // full path of the file read; empty when none was tried
};

// Reads <schemaDir>/platforms/<candidate>.<publishType>.schema.json for the
// first candidate whose file can be read. Fails with the error of the last
// attempt; with no candidate at all, returns empty content and no error.
core::Result<SchemaFile> ReadSchema(const std::string& schemaDir, std::string_view platform,
                                    std::string_view publishType);

// The text without a leading UTF-8 byte-order mark.
std::string_view StripBOM(std::string_view text);

// Removes "$schema" and "$id" from the object and from every object below
// it, entering objects held by members and object elements of member arrays
// (arrays nested in arrays are not entered).
void SanitizeSchemaDocument(core::Json& document);

// Parses schema file content: byte-order mark skipped, top level an object
// (nested no deeper than the JSON reader accepts), "$schema" and "$id" removed.
core::Result<core::Json> ParseSchemaDocument(std::string_view content);

}  // namespace vmer::schema
