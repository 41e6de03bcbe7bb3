// The documents a server offers as MCP resources (resources/list and
// resources/read), for hosts whose model reads resources.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vmer::mcp {

inline constexpr int kResourceNotFound = -32002;
// Largest document read; a bigger one is refused rather than sent.
inline constexpr std::uint64_t kMaxResourceBytes = 4u << 20;

struct Resource {
  std::string uri;   // "vmer://docs/skills/mivora/SKILL.md"
  std::string name;  // the path after the scheme
  std::string file;  // the file read
};

// A resource for a document path relative to the project folder.
Resource DocumentResource(const std::string& path, const std::string& file);

// The result of resources/list.
core::OrderedJson ResourceList(const std::vector<Resource>& resources);

struct ReadOutcome {
  std::optional<core::OrderedJson> result;  // the result of resources/read
  int code = 0;                             // else the error
  std::string message;
};

// Answers resources/read for params {"uri": ...}: only a listed uri is read.
ReadOutcome ReadResource(const std::vector<Resource>& resources, const core::Json& params);

}  // namespace vmer::mcp
