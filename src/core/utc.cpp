/*
 * Converts between seconds since 1970 and UTC text, with the calendar arithmetic for reading done
 * by hand. ParseUTC checks the date itself and leaves the time of day to ParseUTCClock, which can
 * also be used alone; both accept one fixed layout of 20 characters and return nothing otherwise.
 * No state is kept between calls.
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
  // strftime returns the count of characters written without the terminator, so n is where the
  // milliseconds or the final Z are appended.
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  if (millis)
    n += static_cast<std::size_t>(std::snprintf(buf + n, sizeof buf - n, ".%03d", *millis));
  std::snprintf(buf + n, sizeof buf - n, "Z");
  return buf;
}

namespace {

constexpr std::size_t kUTCLength = 20;  // YYYY-MM-DDTHH:MM:SSZ

// The number written in s[at, at + n), or -1 unless those are all digits.
int UTCDigits(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    // A character below '0' wraps round to a large unsigned value, so the one test against 9
    // refuses both sides of the digit range.
    unsigned digit = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
    if (digit > 9) return -1;
    v = v * 10 + static_cast<int>(digit);
  }
  return v;
}

}  // namespace

std::optional<std::int64_t> ParseUTCClock(std::string_view s) {
  if (s.size() != kUTCLength || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z') {
    return std::nullopt;
  }
  int hour = UTCDigits(s, 11, 2), minute = UTCDigits(s, 14, 2), second = UTCDigits(s, 17, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> ParseUTC(std::string_view s) {
  if (s.size() != kUTCLength || s[4] != '-' || s[7] != '-') return std::nullopt;
  std::optional<std::int64_t> clock = ParseUTCClock(s);
  int year = UTCDigits(s, 0, 4), month = UTCDigits(s, 5, 2), day = UTCDigits(s, 8, 2);
  if (!clock || year < 1970 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  // Days since 1970-01-01 of the civil date (proleptic Gregorian), without
  // the time zone machinery of timegm: the journal reads one a line.
  std::int64_t y = month <= 2 ? year - 1 : year;
  std::int64_t era = y / 400;
  std::int64_t yoe = y - era * 400;
  // Years are counted from March here, so a leap day falls at the end: March has index 0 and
  // January index 10 of the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and
  // doe 135080, and 4 * 146097 + 135080 - 719468 gives day 0.
  std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + *clock;
}

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace vmer::core
