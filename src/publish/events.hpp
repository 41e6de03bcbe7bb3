// The record of the automatic rewrites of a payload that a dry run shows the
// agent: each rewrite of a dynamic object or of a description is one event.
#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace vmer::publish {

// One automatic rewrite of a payload, shown to the agent by a dry run.
struct NormalizationEvent {
  std::string field;         // the payload field concerned ("location", "description")
  std::string path;          // dotted path of the rewritten value, relative to publishArgs
  std::string action;        // fixed code of the rewrite
  std::string message;       // fixed English sentence
  std::string queryCommand;  // the query that yields the right object; may be empty

  bool operator==(const NormalizationEvent&) const = default;
};

// Where events go; a null pointer to it records nothing.
using NormalizationEvents = std::vector<NormalizationEvent>;

// Keys field, path, action, message, then queryCommand when not empty.
core::OrderedJson ToJson(const NormalizationEvent& event);
core::OrderedJson ToJson(const NormalizationEvents& events);

}  // namespace vmer::publish
