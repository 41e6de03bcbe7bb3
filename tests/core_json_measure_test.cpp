/*
 * Checks the estimate of what a JSON text will cost once parsed, which is made from the text
 * before any tree exists. One test compares the estimate with the heap's real growth during
 * parsing. The others cover nesting depth, the budget granted for a text's length, and the verdict
 * that combines estimate and budget.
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
  // The object, the array of "a" and either of its two members make 3; the brackets inside the
  // string do not count. In the next text an escaped quote must not end the string early.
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
    // The heap's bytes in use are read before and after parsing, with the tree still alive at the
    // second reading, so the difference is what the tree holds.
    std::size_t before = mallinfo2().uordblks;
    auto tree = vmer::core::ParseJSON(*text);
    std::size_t after = mallinfo2().uordblks;
    ASSERT_TRUE(tree.ok());
    // Also keeps the division below from a zero or wrapped difference.
    if (after <= before) GTEST_SKIP() << "the allocator does not report its use";
    double ratio = static_cast<double>(measured) / static_cast<double>(after - before);
    EXPECT_GT(ratio, 0.8);
    EXPECT_LT(ratio, 1.6);
  }
}

TEST(JsonMeasure, InputTreeBudgetScalesWithTheTextWithinItsBounds) {
  using vmer::core::InputTreeBudget;
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  // The budget is eight times the text, held between 1 and 256 MiB. MiB / 8 lands exactly on the
  // floor and 32 MiB exactly on the ceiling.
  EXPECT_EQ(InputTreeBudget(0), MiB);
  EXPECT_EQ(InputTreeBudget(MiB / 8), MiB);
  EXPECT_EQ(InputTreeBudget(MiB), 8 * MiB);
  EXPECT_EQ(InputTreeBudget(32 * MiB), 256 * MiB);
  EXPECT_EQ(InputTreeBudget(64 * MiB), 256 * MiB);
}

TEST(JsonMeasure, TextsOverTheirTreeBudgetAreToldApart) {
  auto repeated = [](const std::string& head, const std::string& item, std::size_t bytes) {
    std::string s = head + item;
    while (s.size() < bytes) s += "," + item;
    return s + "]";
  };
  constexpr std::size_t MiB = std::size_t{1} << 20;
  // At 4 MiB the budget is 32 MiB, eight bytes per byte of text. An empty object with its comma
  // takes 3 bytes and so may cost 24, which its node exceeds. The 8 KiB text fits because the 1
  // MiB floor allows it far more per object.
  struct Case {
    std::string name;
    std::string text;
    bool fits;
  } cases[] = {
      {"a small message", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true},
      {"small values below the floor", repeated("[", "{}", 8 << 10), true},
      {"empty objects", repeated("[", "{}", 4 * MiB), false},
      {"empty arrays", repeated("[", "[]", 4 * MiB), false},
      {"small numbers", repeated("[", "1", 4 * MiB), false},
      {"short strings", repeated("[", R"("ab")", 4 * MiB), false},
      {"long strings", repeated("[", "\"" + std::string(1000, 'x') + "\"", 4 * MiB), true},
      {"records of a service",
       repeated("[",
                R"({"platformAccountId":"acc-123456","name":"账号名称","remark":"备注说明文字"})",
                4 * MiB),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vmer::core::FitsInputTreeBudget(c.text), c.fits);
    // A text that fits is read within the budget the check promised.
    if (c.fits) {
      EXPECT_LE(MeasureJSON(c.text).treeBytes, vmer::core::InputTreeBudget(c.text.size()));
    }
  }
}

}  // namespace
