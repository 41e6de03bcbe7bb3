/*
 * Holds the quick measurement of a JSON text against the tree that parsing it really builds. The
 * depth cases count brackets outside strings. The byte test measures a generated text first, then
 * parses it between two readings of the allocator's in-use count, so the growth is the tree's own.
 */
#include "core/json_measure.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <string>

namespace {

using vmer::core::MeasureJSON;

TEST(JsonMeasure, DepthAsTheBracketsCount) {
  EXPECT_EQ(MeasureJSON("1").depth, 0);
  // The object, the array under "a" and either of its elements make 3; the four brackets inside
  // the string add nothing.
  EXPECT_EQ(MeasureJSON(R"({"a":[[],{"b":"[[[["}]})").depth, 3);
  EXPECT_EQ(MeasureJSON(R"(["\"[[", [[]]])").depth, 3);
  // Counting stops past the bound.
  EXPECT_EQ(MeasureJSON(std::string(5000, '[')).depth, vmer::core::kMaxJsonDepth + 1);
}

// The measure follows what the heap really gives out for the tree, for
// texts of very different shapes.
TEST(JsonMeasure, TreeBytesFollowTheHeap) {
  std::string records = "[";
  for (int i = 0; i < 20000; ++i) {
    records +=
        (i ? "," : "") + std::string(R"({"platformAccountId":"acc-)") + std::to_string(i) +
        R"(","name":"账号 )" + std::to_string(i) +
        R"(","status":1,"proxy":{"enabled":true,"host":"10.0.0.1","port":8080},"groups":[1,2],"remark":""})";
  }
  records += "]";
  std::string longStrings = "[";
  for (int i = 0; i < 20000; ++i) longStrings += (i ? ",\"" : "\"") + std::string(100, 'x') + "\"";
  longStrings += "]";
  std::string emptyObjects = "[{}";
  for (int i = 0; i < 20000; ++i) emptyObjects += ",{}";
  emptyObjects += "]";
  std::string wideObject = "{";
  for (int i = 0; i < 20000; ++i)
    wideObject += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":null";
  wideObject += "}";
  for (const std::string* text : {&records, &longStrings, &emptyObjects, &wideObject}) {
    SCOPED_TRACE(text->substr(0, 40));
    std::uint64_t measured = MeasureJSON(*text).treeBytes;
    std::size_t before = mallinfo2().uordblks;
    auto tree = vmer::core::ParseJSON(*text);
    std::size_t after = mallinfo2().uordblks;
    ASSERT_TRUE(tree.ok());
    // Both readings are unsigned, so without growth the difference below would be zero or wrap
    // round to a huge number and the ratio would mean nothing.
    if (after <= before) GTEST_SKIP() << "the allocator does not report its use";
    double ratio = static_cast<double>(measured) / static_cast<double>(after - before);
    // An estimate may fall short by a fifth or run over by three fifths.
    EXPECT_GT(ratio, 0.8);
    EXPECT_LT(ratio, 1.6);
  }
}

}  // namespace
