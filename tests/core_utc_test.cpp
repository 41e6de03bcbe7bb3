/*
 * Pins UTC timestamps made from seconds since 1970, with optional milliseconds.
 */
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

}  // namespace
}  // namespace vmer::core
