// Waits of a follow-up that take no time: the clock moves only by what is
// slept, so a test sees how long the program would have waited.
#pragma once

#include "publish/follow.hpp"

#include <cstdint>

namespace vmer::testing {

struct InstantWaits {
  std::int64_t sleptMs = 0;
  publish::ScopedFollowClock clock{
      {[this] { return sleptMs; }, [this](std::int64_t ms) { sleptMs += ms; }}};
};

}  // namespace vmer::testing
