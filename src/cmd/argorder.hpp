// The positional arguments of publish and validate: telling a payload path
// from other words, and refusing a publish type and a platform given in each
// other's place.
#pragma once

#include "core/error.hpp"
#include "core/next_command.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vmer::cmd {

// Usage orders named by the swapped-argument error.
inline constexpr std::string_view kPublishUsageOrder = core::next::kPublish.substr(5);
inline constexpr std::string_view kValidateUsageOrder = core::next::kValidate.substr(5);

// True for a word that ends in ".json" (letter case and surrounding white
// space ignored) and is longer than four bytes.
bool LooksLikePayloadArg(std::string_view value);

// The publish types, as tools for agent hosts list them.
inline const std::vector<std::string> kPublishTypes = {"video", "imageText", "article"};

// True for video, imageText and article, letter case ignored.
bool KnownPublishType(std::string_view value);

// Fails when a known platform stands where the type belongs and a known
// publish type where the platform belongs; usageOrder is the command's
// usage text (kPublishUsageOrder or kValidateUsageOrder).
core::Status DetectSwappedPublishArgs(std::string_view typeArg, std::string_view platformArg,
                                      std::string_view usageOrder);

}  // namespace vmer::cmd
