#include "core/utc.hpp"

#include <gtest/gtest.h>

namespace vmer::core {
namespace {

TEST(Utc, SecondsAndMilliseconds) {
  EXPECT_EQ(FormatUTC(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUTC(1'800'000'000), "2027-01-15T08:00:00Z");
  EXPECT_EQ(FormatUTC(1'800'000'000, 7), "2027-01-15T08:00:00.007Z");
  EXPECT_EQ(FormatUTC(951'782'400, 999), "2000-02-29T00:00:00.999Z");  // a leap day
  // An explicit 0 still prints .000; leaving the argument out prints no fraction.
  EXPECT_EQ(FormatUTC(59, 0), "1970-01-01T00:00:59.000Z");
}

TEST(Utc, ParseReadsWhatFormatWritesAndNothingElse) {
  EXPECT_EQ(ParseUTC("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(ParseUTC("2027-01-15T08:00:00Z"), 1'800'000'000);
  EXPECT_EQ(ParseUTC("2000-02-29T23:59:59Z"), 951'868'799);  // a leap day of a 400th year
  // Every day of a few years reads back as written.
  for (std::int64_t t = 1'700'000'000; t < 1'900'000'000; t += 86'399) {
    ASSERT_EQ(ParseUTC(FormatUTC(t)), t) << FormatUTC(t);
  }
  for (const char* bad :
       {"2027-01-15 08:00:00Z", "2027-01-15T08:00:00", "2027-13-15T08:00:00Z",
        "2027-00-15T08:00:00Z", "2027-01-15T08:00:0xZ", "2027-01-15T08:00:00+08:00",
        "2027-02-29T00:00:00Z", "2100-02-29T00:00:00Z", "2027-04-31T00:00:00Z",
        "2027-01-00T00:00:00Z", "1969-12-31T23:59:59Z", "2027-01-15T24:00:00Z",
        "2027-01-15T08:60:00Z", "2027-01-15T08:00:00.007Z", "-027-01-15T08:00:00Z", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseUTC(bad).has_value());
  }
}

// The clock alone, for a reader that knows the day: the date is not read,
// the clock and the length are.
TEST(Utc, ParseClockReadsTheTimeOfDay) {
  EXPECT_EQ(ParseUTCClock("2027-01-15T00:00:00Z"), 0);
  EXPECT_EQ(ParseUTCClock("2027-01-15T08:00:01Z"), 8 * 3600 + 1);
  EXPECT_EQ(ParseUTCClock("not a date T23:59:59Z"), std::nullopt);  // 21 bytes
  EXPECT_EQ(ParseUTCClock("xxxx-xx-xxT23:59:59Z"), 86'399);
  for (const char* bad : {"2027-01-15T08:00:01", "2027-01-15T08:00:01Z ", "2027-01-15T23:59:60Z",
                          "2027-01-15T23:5a:00Z", "2027-01-15 08:00:01Z", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseUTCClock(bad).has_value());
  }
}

}  // namespace
}  // namespace vmer::core
