// Payload files: reading the JSON payload that publish, validate, material
// create and draft save take.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::cmd {

// Largest payload file read. Real payloads (a long article and thousands of
// uploaded resources) stay far below it.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{32} << 20;

// The payload file at path (relative to the working directory) as a JSON
// object. A file that cannot be read is a plain error; content that is not
// one JSON object is "Invalid JSON payload". One leading byte-order mark is
// skipped; a second one is invalid. The file is only read.
core::Result<core::Json> ReadPayload(const std::string& path);
// The payload handed in by the caller when there is one (checked as the
// content of a file is: it must be one JSON object), otherwise the file at
// path; a handed-in payload never touches the file system.
core::Result<core::Json> ReadPayload(const std::string& path, const core::Json* given);
// The content of a payload file as ReadPayload reads it.
core::Result<core::Json> ParsePayload(std::string_view content);

}  // namespace vmer::cmd
