/*
 * Provides the depth-first walk that payload rules use to look at nested values, and the check of
 * a single uploaded resource built on it. RequireUploadedResource tests the key, then walks the
 * whole resource for web addresses.
 */
#include "publish/resource.hpp"

#include <re2/re2.h>

namespace vmer::publish {

void Walk(const core::Json& value, const std::string& path,
          const std::function<void(const core::Json& value, const std::string& path)>& visit) {
  struct Frame {
    const core::Json* node;
    size_t pathLength;
    core::Json::const_iterator next;
    size_t index;
  };
  // One buffer serves every visit, so a visitor must copy the path if it needs it after returning.
  std::string current = path;
  visit(value, current);
  if (!value.is_structured() || value.empty()) return;
  std::vector<Frame> stack{{&value, current.size(), value.cbegin(), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.node->cend()) {
      stack.pop_back();
      continue;
    }
    // Cuts off the previous sibling's name: after "$.a[1]", the frame of "$" resets it to "$"
    // before adding ".b".
    current.resize(f.pathLength);
    if (f.node->is_object()) {
      current += '.';
      current += f.next.key();
    } else {
      current += '[';
      current += std::to_string(f.index);
      current += ']';
    }
    const core::Json& child = *f.next;
    // Advance before the push below, which may reallocate the stack and leave f dangling.
    ++f.next;
    ++f.index;
    visit(child, current);
    if (child.is_structured() && !child.empty()) {
      stack.push_back({&child, current.size(), child.cbegin(), 0});  // f is stale from here on
    }
  }
}

bool IsExternalURL(std::string_view text) {
  static const RE2 pattern("(?i)^https?://");
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

void RequireUploadedResource(const core::Json* resource, const std::string& label,
                             std::vector<std::string>& errors) {
  if (resource == nullptr || !resource->is_object()) {
    errors.push_back(label + ": missing uploaded resource object");
    return;
  }
  auto key = resource->find("key");
  // A key of another type, such as a number, counts as present.
  bool noKey = key == resource->end() || key->is_null() ||
               (key->is_string() && key->get_ref<const std::string&>().empty());
  if (noKey) {
    errors.push_back(label + ": missing uploaded resource field \"key\"");
  }
  // No path is exempt here, unlike in the account form's own scan.
  Walk(*resource, "$", [&](const core::Json& value, const std::string& path) {
    if (value.is_string() && IsExternalURL(value.get_ref<const std::string&>())) {
      errors.push_back(
          label + path.substr(1) +
          ": external URL is not allowed; run \"vmer upload\" and use the returned key");
    }
  });
}

}  // namespace vmer::publish
