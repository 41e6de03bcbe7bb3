/*
 * Formats epoch seconds as UTC text in one stack buffer; n tracks the end, so each part overwrites
 * the previous terminator.
 */
#include "core/utc.hpp"

#include <cstdio>
#include <ctime>

namespace vmer::core {

std::string FormatUTC(std::int64_t epoch, std::optional<int> millis) {
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // Zero-padded to three digits: 7 becomes .007.
  if (millis) n += static_cast<std::size_t>(std::snprintf(buf + n, sizeof buf - n, ".%03d", *millis));
  std::snprintf(buf + n, sizeof buf - n, "Z");
  return buf;
}

}  // namespace vmer::core
