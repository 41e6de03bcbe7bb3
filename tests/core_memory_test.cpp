#include "core/memory.hpp"

#include "core/json.hpp"
#include "core/json_measure.hpp"
#include "support/limited_child.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace vmer::core {
namespace {

using vmer::testing::InLimitedChild;
using vmer::testing::UnderSanitizer;

TEST(ReleaseTreeTest, EmptiesNestedTreesOfBothKinds) {
  Json tree = *ParseJSON(R"({"a":[1,{"b":[[],[2,3],{"c":null}]}],"d":"x","e":{}})");
  ReleaseTree(tree);
  EXPECT_TRUE(tree.is_null());

  OrderedJson ordered = {{"z", {1, 2, {{"y", {3}}}}}, {"a", "b"}};
  ReleaseTree(ordered);
  EXPECT_TRUE(ordered.is_null());

  Json deep = Json::array();
  Json* at = &deep;
  for (int i = 0; i < kMaxJsonDepth; ++i) {
    at->push_back(Json::array());
    at = &at->back();
  }
  ReleaseTree(deep);
  EXPECT_TRUE(deep.is_null());
}

// The first failed allocation spends the reserve and throws; the reserve can
// be set aside again for the next operation.
TEST(MemoryReserveTest, FailedAllocationSpendsTheReserveAndThrows) {
  if (UnderSanitizer()) GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
  int code = InLimitedChild(std::size_t{256} << 20, [] {
    if (!ArmMemoryReserve() || !MemoryReserveArmed()) return 10;
    try {
      std::vector<char> huge(std::size_t{1} << 30);
      return 11;
    } catch (const std::bad_alloc&) {
    }
    if (MemoryReserveArmed()) return 12;
    // The room the reserve gave back is there for the error document.
    std::string room(kMemoryReserveBytes / 2, 'x');
    if (!ArmMemoryReserve()) return 13;
    return room.size() == kMemoryReserveBytes / 2 ? 0 : 14;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vmer::core
