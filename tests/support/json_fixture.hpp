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

}  // namespace vmer::testing
