// Times as the program writes them: UTC, RFC 3339.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vmer::core {

// "2026-12-19T19:03:52Z" for a time in seconds since 1970; with millis (0
// to 999), "2026-12-19T19:03:52.123Z".
std::string FormatUTC(std::int64_t epoch, std::optional<int> millis = std::nullopt);

// The time in seconds since 1970 of a text as FormatUTC writes it without
// milliseconds ("2026-12-19T19:03:52Z", a real date from 1970 on); nothing
// for any other text.
std::optional<std::int64_t> ParseUTC(std::string_view text);

// Seconds since midnight of the clock ("THH:MM:SSZ") that ends such a text,
// the date not looked at: for a reader that already knows the day. Nothing
// unless the text has that length and ends in a valid clock.
std::optional<std::int64_t> ParseUTCClock(std::string_view text);

// The wall clock: seconds since 1970 now.
std::int64_t NowSeconds();

}  // namespace vmer::core
