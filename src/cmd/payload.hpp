// Payload files and the positional arguments of publish and validate:
// reading a payload file, telling a payload path from other words, and
// refusing a publish type and a platform given in each other's place.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/next_command.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vmer::cmd {

// Usage orders named by the swapped-argument error.
inline constexpr std::string_view kPublishUsageOrder = core::next::kPublish.substr(5);
inline constexpr std::string_view kValidateUsageOrder = core::next::kValidate.substr(5);

// Largest payload file read. Real payloads (a long article and thousands of
// uploaded resources) stay far below it.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{32} << 20;

// The payload file at path (relative to the working directory) as a JSON
// object. A file that cannot be read is a plain error; content that is not
// one JSON object is "Invalid JSON payload". A leading byte-order mark is
// skipped. The file is only read.
core::Result<core::Json> ReadPayload(const std::string& path);
// The content of a payload file as ReadPayload reads it.
core::Result<core::Json> ParsePayload(std::string_view content);

// True for a word that ends in ".json" (letter case and surrounding white
// space ignored) and is longer than four bytes.
bool LooksLikePayloadArg(std::string_view value);

// True for video, imageText and article, letter case ignored.
bool KnownPublishType(std::string_view value);

// Fails when a known platform stands where the type belongs and a known
// publish type where the platform belongs; usageOrder is the command's
// usage text (kPublishUsageOrder or kValidateUsageOrder).
core::Status DetectSwappedPublishArgs(std::string_view typeArg, std::string_view platformArg,
                                      std::string_view usageOrder);

}  // namespace vmer::cmd
