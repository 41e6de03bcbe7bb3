// Access to the platform schema files of one schema folder: listings, the
// compact document views and the local payload check against a schema.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "schema/document.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::schema {

struct ValidationResult {
  bool valid = false;
  std::vector<std::string> errors;  // one message per violation
};

// Reads the schema folder afresh on every call and holds nothing else.
struct Validator {
  std::string schemaDir;

  // Every platform schema file, sorted by type, then platform.
  core::Result<std::vector<Entry>> List() const;
  // The schema folder, the root schemas and List().
  core::Result<schema::Catalog> Catalog() const;
  // The document view of the schema file for a platform (any name the
  // registry knows) and a publish type (used as given).
  core::Result<Document> Schema(std::string_view platform, std::string_view publishType) const;
  // Schema(...).properties.
  core::Result<std::map<std::string, PropertyView>> Fields(std::string_view platform,
                                                           std::string_view publishType) const;

  // Checks the payload against the platform's schema file. Fails only when
  // the schema cannot be read or is not a JSON object. For articles the
  // payload's account forms may gain a copy of publishArgs.content.
  core::Result<ValidationResult> ValidateStrict(std::string_view platform,
                                                std::string_view publishType,
                                                core::Json& payload) const;
};

Validator NewValidator(std::string schemaDir);

// The checks of ValidateStrict against an already loaded schema object.
std::vector<std::string> ValidatePayload(const core::Json& schema, std::string_view platform,
                                         std::string_view publishType, core::Json& payload);

}  // namespace vmer::schema
