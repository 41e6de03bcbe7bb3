/*
 * Pins the exact JSON text of a normalization event and of a list of them by comparing dump()
 * output, so field order counts as well as content, and an empty queryCommand must be left out
 * rather than printed as an empty string.
 */
#include "publish/events.hpp"

#include <gtest/gtest.h>

namespace {

using vmer::publish::NormalizationEvent;

TEST(PublishEvents, EventJSONLeavesOutAnEmptyQueryCommand) {
  NormalizationEvent withQuery{"location", "p", "a", "m", "q"};
  NormalizationEvent without{"description", "p", "a", "m", ""};
  EXPECT_EQ(vmer::publish::ToJson(withQuery).dump(),
            R"({"field":"location","path":"p","action":"a","message":"m","queryCommand":"q"})");
  EXPECT_EQ(vmer::publish::ToJson(without).dump(),
            R"({"field":"description","path":"p","action":"a","message":"m"})");
}

TEST(PublishEvents, ListKeepsTheOrderOfTheRewrites) {
  // The fields run b before a, so a list that got sorted on the way would fail here.
  vmer::publish::NormalizationEvents events = {{"b", "p2", "a", "m", ""},
                                               {"a", "p1", "a", "m", "q"}};
  EXPECT_EQ(vmer::publish::ToJson(events).dump(),
            R"([{"field":"b","path":"p2","action":"a","message":"m"},)"
            R"({"field":"a","path":"p1","action":"a","message":"m","queryCommand":"q"}])");
  EXPECT_EQ(vmer::publish::ToJson(vmer::publish::NormalizationEvents{}).dump(), "[]");
}

}  // namespace
