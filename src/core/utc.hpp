// Times as the program writes them: UTC, RFC 3339.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vmer::core {

// "2026-12-19T19:03:52Z" for a time in seconds since 1970; with millis (0
// to 999), "2026-12-19T19:03:52.123Z".
std::string FormatUTC(std::int64_t epoch, std::optional<int> millis = std::nullopt);

}  // namespace vmer::core
