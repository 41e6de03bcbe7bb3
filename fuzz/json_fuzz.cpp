// Fuzzes the JSON reader against the JSON library's own plain reading of the
// same bytes: both accept or both refuse (apart from the nesting and memory
// bounds), the trees agree once the library's integers are read as doubles,
// and a refusal carries the library's message. The measure taken before
// reading never gives less than the tree's depth, and a cost that grows with
// the text alone.
#include "check.hpp"
#include "core/json.hpp"
#include "core/json_measure.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using vmer::core::Json;

using vmer::fuzz::Check;

// The library's tree with every number as a double, and its depth.
int AsDoubles(Json& v) {
  if (v.is_number()) {
    v = v.get<double>();
    return 0;
  }
  int deepest = 0;
  if (v.is_array() || v.is_object()) {
    for (auto& el : v) deepest = std::max(deepest, AsDoubles(el));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = vmer::core::ParseJSON(text);
  auto cost = vmer::core::MeasureJSON(text);
  // No byte adds more than an object inside an array does.
  Check(cost.treeBytes <= 16 + 96 * static_cast<std::uint64_t>(size), "cost out of proportion");

  Json theirs;
  std::string theirError;
  try {
    theirs = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    theirError = e.what();
  }

  if (ours.ok()) {
    Check(theirError.empty(), "accepted what the library refuses");
    int depth = AsDoubles(theirs);
    Check(depth <= vmer::core::kMaxJsonDepth, "accepted a document past the nesting bound");
    // Never less: the library stops reading at a NUL byte, the measure does not.
    Check(cost.depth >= depth, "measured depth below the tree's");
    Check(*ours == theirs, "tree differs from the library's");
    auto written = vmer::core::WriteJSON(*ours);
    if (written.ok()) {
      auto again = vmer::core::ParseJSON(*written);
      Check(again.ok() && *again == *ours, "written document does not read back the same");
    }
    return 0;
  }
  const std::string& message = ours.error().message;
  if (message == "exceeded max depth" || message.starts_with("document too large")) return 0;
  if (theirError.empty()) {
    // Only a non-finite number may be refused here, and the library refuses
    // those itself, so nothing else is expected.
    Check(message == "number out of range", "refused what the library accepts");
    return 0;
  }
  Check(message == theirError, "refusal message differs from the library's");
  return 0;
}
