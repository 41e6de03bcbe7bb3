// Resource metadata from local sources: resource objects of a payload that
// point at a file or URL ("source", "path", "localPath", "filePath") get the
// size, dimensions, duration and format they lack. The payload changes in
// place; nothing is uploaded. What a source holds is asked of the
// inspector the caller gives (the media module's, in the program).
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vmer::publish {

// What an inspection of a local file or URL found; 0 or empty: not known.
struct ResourceFacts {
  std::int64_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double duration = 0;
  std::string format;
};

// Reads the facts of one source. Without one, no source is read and each
// fails as not inspected.
using ResourceInspector = std::function<core::Result<ResourceFacts>(const std::string& source)>;

// Walks the payload's resources, appending one line per resource that could
// not be inspected to errors; with no list, failures are dropped.
void ResolveResourceMetadata(core::Json& payload, const ResourceInspector& inspect,
                             std::vector<std::string>* errors);

// The walk with its failures raised as one validation error listing them.
core::Status ResolveStandardPayloadResourceMetadata(core::Json& payload,
                                                    const ResourceInspector& inspect);

}  // namespace vmer::publish
