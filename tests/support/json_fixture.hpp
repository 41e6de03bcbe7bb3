// Reading JSON fixtures the way the program reads documents.
#pragma once

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vmer::testing {

// The parsed text (numbers as doubles); a fixture that does not parse fails
// the test and gives null.
inline core::Json ParseFixture(const std::string& text) {
  auto parsed = core::ParseJSON(text);
  if (!parsed) {
    ADD_FAILURE() << "bad fixture: " << parsed.error().message << "\n" << text.substr(0, 200);
    return core::Json();
  }
  return std::move(parsed).value();
}

// A standard publish payload of the type for the platform "x" around the
// publishArgs text.
inline core::Json PublishPayload(const std::string& type, const std::string& publishArgs) {
  return ParseFixture(R"({"action":"publish","publishType":")" + type +
                      R"(","platforms":["x"],"publishArgs":)" + publishArgs + "}");
}

}  // namespace vmer::testing
