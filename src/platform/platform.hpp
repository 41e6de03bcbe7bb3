// The registry of supported platforms: canonical keys, Chinese display
// names (the names the service expects) and the aliases users type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vmer::platform {

struct Platform {
  std::string_view key;          // canonical lower-case key, e.g. "weixin.account"
  std::string_view chineseName;  // display name the service uses, e.g. "微信公众号"
};

// Every platform in registry order.
const std::vector<Platform>& All();

// The canonical key of a platform name, key or alias. Unknown names come back
// trimmed and lower-cased; a blank value gives "".
std::string CanonicalKey(std::string_view value);

// The Chinese display name of a platform name, key or alias. Unknown names
// come back trimmed with their letter case kept; a blank value gives "".
std::string ChineseName(std::string_view value);

// True when the value names a platform of the registry.
bool IsKnown(std::string_view value);

}  // namespace vmer::platform
