// Checks of uploaded resource objects and the walk over payload values that
// several payload rules share.
#pragma once

#include "core/json.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

// Visits value with path, then every member of an object (path + "." +
// name, names in byte order) and every element of an array (path + "[i]"),
// depth first. Works without recursion, so any nesting depth is safe.
void Walk(const core::Json& value, const std::string& path,
          const std::function<void(const core::Json& value, const std::string& path)>& visit);

// True when the text starts with a web address scheme ("http://" or
// "https://", letter case ignored).
bool IsExternalURL(std::string_view text);

// Lines for a resource that is not an uploaded resource object: missing
// (nullptr or not an object), without a key, or holding web addresses.
void RequireUploadedResource(const core::Json* resource, const std::string& label,
                             std::vector<std::string>& errors);

}  // namespace vmer::publish
