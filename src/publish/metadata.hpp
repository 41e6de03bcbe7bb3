// Resource metadata from local sources: resource objects of a payload that
// point at a file or URL ("source", "path", "localPath", "filePath") get the
// size, dimensions, duration and format they lack. The payload changes in
// place; nothing is uploaded.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <string>
#include <vector>

namespace vmer::publish {

// Walks the payload's resources, appending one line per resource that could
// not be inspected to errors; with no list, failures are dropped.
void ResolveResourceMetadata(core::Json& payload, std::vector<std::string>* errors);

// The walk with its failures raised as one validation error listing them.
core::Status ResolveStandardPayloadResourceMetadata(core::Json& payload);

}  // namespace vmer::publish
