/*
 * Checks how JSON is read, written and turned into plain text. The writer tests pin exact output:
 * number forms, escapes, indentation and key order. The parser tests hold the reader to the
 * library's results and error texts while adding its own rules: numbers become doubles, depth is
 * bounded, and a tree that would be too large is refused up front. The last tests cover the text
 * forms and running out of memory halfway through a document.
 */
#include "core/envelope.hpp"
#include "core/json.hpp"

#include "support/limited_child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <sstream>

using vmer::core::Json;
using vmer::core::OrderedJson;

namespace {

// Dereferences the result unchecked, so it is meant for values that can be written.
std::string Indented(const Json& v) { return *vmer::core::WriteJSON(v); }

TEST(JsonNumbers, EnvelopeFormat) {
  // Plain notation reaches from 0.000001 to just below 1e21, and exponents are not padded. The
  // last literal is 2^53 + 1, which no double can hold; it has already become ...992 before
  // formatting.
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {100, "100"},
      {2.5, "2.5"},
      {-3.25, "-3.25"},
      {1e6, "1000000"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vmer::core::FormatJSONNumber(c.value), c.want) << c.want;
  }
}

TEST(JsonNumbers, ShortTextForm) {
  // Here the exponent form starts at 1e6 and below 0.0001, with at least two exponent digits.
  // Digits are not cut off: 1234567 becomes 1.234567e+06.
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {401, "401"},        {5, "5"},
      {2.5, "2.5"},        {123456, "123456"},
      {1e6, "1e+06"},      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},  {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"}, {1.7e9, "1.7e+09"},
      {-1e100, "-1e+100"}, {0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vmer::core::FormatShortNumber(c.value), c.want) << c.want;
  }
}

TEST(JsonWriter, IndentationEscapingAndKeyOrder) {
  // The members are added in another order than they are written: Json keeps its keys sorted.
  // Chinese text stays as it is, while control characters and U+2028 are escaped.
  Json v = Json::object();
  v["size"] = 3.0;
  v["items"] = Json::array({"<a & b>", Json::object(), Json::array()});
  v["hasNext"] = false;
  v["中文"] = "引号\"\\\n\t\x01\u2028";
  EXPECT_EQ(Indented(v),
            "{\n"
            "  \"hasNext\": false,\n"
            "  \"items\": [\n"
            "    \"<a & b>\",\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"size\": 3,\n"
            "  \"中文\": \"引号\\\"\\\\\\n\\t\\u0001\\u2028\"\n"
            "}");
}

TEST(JsonWriter, CompactWithHTMLEscapes) {
  Json v = {{"b", "<x>&"}, {"a", Json::array({1.0, nullptr, true})}};
  // The options are no indentation and HTML escapes on; the test above shows <, > and & left alone
  // by default.
  EXPECT_EQ(*vmer::core::WriteJSON(v, {0, true}),
            "{\"a\":[1,null,true],\"b\":\"\\u003cx\\u003e\\u0026\"}");
}

TEST(JsonWriter, InvalidUTF8BecomesReplacementCharacter) {
  // The literal is split because \xff directly followed by b would be read as one longer hex
  // escape.
  Json v = std::string(
      "a\xff"
      "b");
  EXPECT_EQ(Indented(v), "\"a\\ufffdb\"");
}

TEST(JsonWriter, RecordsKeepFieldOrder) {
  OrderedJson r = OrderedJson::object();
  r["zeta"] = 1;
  // The record keeps "zeta" before "alpha", but the inner value was built as a Json and had its
  // keys sorted before the conversion.
  r["alpha"] = OrderedJson(Json{{"y", 1.0}, {"x", 2.0}});
  EXPECT_EQ(*vmer::core::WriteJSON(r, {0, false}), "{\"zeta\":1,\"alpha\":{\"x\":2,\"y\":1}}");
}

TEST(JsonWriter, NonFiniteNumberFails) {
  auto r = vmer::core::WriteJSON(Json(std::numeric_limits<double>::infinity()));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("unsupported value"), std::string::npos);
}

TEST(JsonParse, NumbersBecomeDoubles) {
  // The value of "b" would fit an unsigned 64-bit integer. Read as a double it loses its last
  // digits, which is why it is written back ending in 567000.
  auto v = vmer::core::ParseJSON(R"({"a": 1, "b": 12345678901234567890, "c": -2})");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE((*v)["a"].is_number_float());
  EXPECT_TRUE((*v)["b"].is_number_float());
  EXPECT_EQ(Indented(*v), "{\n  \"a\": 1,\n  \"b\": 12345678901234567000,\n  \"c\": -2\n}");
}

TEST(JsonParse, RejectsBrokenAndHostileInput) {
  // The last text is balanced, so its depth of 1001 is the one thing wrong with it; 1e400 is valid
  // syntax but too large for a double.
  for (std::string text : {std::string(""), std::string("{"), std::string("[1,]"),
                           std::string("1e400"), std::string(1001, '[') + std::string(1001, ']')}) {
    EXPECT_FALSE(vmer::core::ParseJSON(text).ok()) << text.substr(0, 20);
  }
  std::string deepButFine = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(vmer::core::ParseJSON(deepButFine).ok());
}

// Large answers, configuration files and schemas read in time linear in
// their size: many small containers and wide objects used to take minutes.
TEST(JsonParse, LargeInputsReadInLinearTime) {
  std::string manyObjects = "[";
  for (int i = 0; i < 400000; ++i) manyObjects += i == 0 ? "{\"a\":1}" : ",{\"a\":1}";
  manyObjects += "]";
  std::string emptyObjects = "[";
  for (int i = 0; i < 400000; ++i) emptyObjects += i == 0 ? "{}" : ",{}";
  emptyObjects += "]";
  std::string wideObject = "{";
  for (int i = 0; i < 200000; ++i) {
    wideObject += (i == 0 ? "\"p" : ",\"p") + std::to_string(i) + "\":{\"type\":\"string\"}";
  }
  wideObject += "}";
  struct Case {
    const char* name;
    // A reference, so the large texts are not copied; they have to outlive the table.
    const std::string& text;
    std::size_t size;
  } cases[] = {
      {"400k small objects", manyObjects, 400000},
      {"400k empty objects", emptyObjects, 400000},
      {"200k properties", wideObject, 200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    auto v = vmer::core::ParseJSON(c.text);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ(v->size(), c.size);
    // Linear reading takes well under a second here; the quadratic reading
    // took close to a minute. The bound leaves room for sanitizers and a
    // loaded machine.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
  }
}

// A text of many small values needs many times its size in memory: it is
// refused before any of the tree is built.
TEST(JsonParse, TreeTooLargeForMemoryIsRefusedBeforeReading) {
  // Each further object takes 3 bytes, so 34 MiB hold nearly 12 million of them. At that count,
  // about 90 bytes per object already exceed 1 GiB.
  std::string flood = "[{}";
  flood.reserve(36u << 20);
  while (flood.size() < (34u << 20)) flood += ",{}";
  flood += "]";
  auto start = std::chrono::steady_clock::now();
  auto refused = vmer::core::ParseJSON(flood);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "document too large: its tree would take more than 1 GiB of memory");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(JsonParse, TreeMatchesTheLibraryReading) {
  const char* text =
      R"({"z":[1,-2.5,1e300,true,null,"s\u00e9\n",{}],"a":{"b":{"c":[[],[{}]]}},"a":0,"n":12345678901})";
  auto v = vmer::core::ParseJSON(text);
  ASSERT_TRUE(v.ok());
  // The library keeps whole numbers as integers where ParseJSON makes doubles, so the two trees
  // are compared by their written form.
  Json want = Json::parse(text, nullptr, true, false);
  EXPECT_EQ(Indented(*v), Indented(want));
  EXPECT_TRUE((*v)["a"].is_number_float());
  // "a" appears twice in the text, and the later value replaces the whole earlier object.
  EXPECT_EQ((*v)["a"], 0.0);
  EXPECT_TRUE((*v)["z"][0].is_number_float());
}

TEST(JsonParse, ErrorTextsAreTheLibrarys) {
  for (std::string text : {std::string("{\"a\":}"), std::string("[1] x"), std::string("1e400"),
                           std::string("\"\xff\"")}) {
    SCOPED_TRACE(text);
    auto v = vmer::core::ParseJSON(text);
    ASSERT_FALSE(v.ok());
    std::string want;
    try {
      // The expected text comes from the library itself at run time, so the test does not depend
      // on one version's wording.
      Json parsed = Json::parse(text);
      ADD_FAILURE() << "the library read it: " << parsed.dump();
    } catch (const Json::exception& e) {
      want = e.what();
    }
    EXPECT_EQ(v.error().message, want);
  }
  // The depth bound is checked before syntax.
  auto deep = vmer::core::ParseJSON("x" + std::string(1001, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "exceeded max depth");
}

TEST(TextForms, ValidatorAndGenericForms) {
  auto v = vmer::core::ParseJSON(R"({"b": [1, "x", null], "a": {"k": true}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(vmer::core::TextForm(*v), "map[a:map[k:true] b:[1 x <nil>]]");
  EXPECT_EQ(vmer::core::TextForm(Json(nullptr)), "<nil>");
  // The two forms differ on null: TextForm writes <nil>, GenericText an empty string. Strings pass
  // through with their spaces.
  EXPECT_EQ(vmer::core::GenericText(Json(nullptr)), "");
  EXPECT_EQ(vmer::core::GenericText(Json(1e6)), "1e+06");
  EXPECT_EQ(vmer::core::GenericText(Json("  keep  ")), "  keep  ");
  EXPECT_EQ(vmer::core::TextForm(Json::array({"public", "private"})), "[public private]");
}

// A document whose tree does not fit: reading it fails with std::bad_alloc
// and the half-built tree goes without ending the program (the library's
// own destructor would allocate to take it apart, and abort).
TEST(JsonParse, ATreeThatDoesNotFitThrowsInsteadOfAborting) {
  if (vmer::testing::UnderSanitizer())
    GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
  // Members of an object are small allocations: reading fails on one of
  // them, with too little memory left for the library to take the tree
  // apart its own way.
  std::string text = "{";
  // Three million members with an array each need far more than the 200 MiB allowed below. The
  // text is finished before the limited run begins, so the shortage falls on the parsing.
  for (int i = 0; i < 3'000'000; ++i) text += "\"" + std::to_string(i) + "\":[1],";
  text += "\"end\":[1]}";
  // The codes tell the outcomes apart: 20 for a document that was read, 21 for a returned error
  // and 0 for the expected exception.
  int code = vmer::testing::InLimitedChild(std::size_t{200} << 20, [&text] {
    try {
      auto parsed = vmer::core::ParseJSON(text);
      return parsed.ok() ? 20 : 21;
    } catch (const std::bad_alloc&) {
      // The half-built tree has been destroyed by the time this handler runs, so getting here
      // proves that the cleanup did not abort.
      return 0;
    }
  });
  EXPECT_EQ(code, 0) << "128 + 6 is an abort";
}

}  // namespace
