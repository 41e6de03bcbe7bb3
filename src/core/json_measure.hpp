// The cost of reading a JSON text, measured in one pass before anything is
// built: ParseJSON refuses a text nested past kMaxJsonDepth or whose tree
// would take more than kMaxJsonTreeBytes of memory, and the service client
// refuses such an answer as too large.
#pragma once

#include <cstdint>
#include <string_view>

namespace vmer::core {

// Deepest nesting accepted when reading a document. Real payloads, schemas
// and answers stay far below it; the bound keeps every recursive walk over a
// parsed tree well inside the stack.
inline constexpr int kMaxJsonDepth = 1000;

// Most memory the tree read from one text may take. A text of many small
// values needs many times its size (an array of empty objects about thirty
// times), so the bound is on the tree, not on the text.
inline constexpr std::uint64_t kMaxJsonTreeBytes = std::uint64_t{1} << 30;

// What reading a text would build: the deepest nesting (counting stops past
// kMaxJsonDepth) and about how many bytes of memory the tree would take.
struct JsonTextCost {
  int depth = 0;
  std::uint64_t treeBytes = 0;
};
JsonTextCost MeasureJSON(std::string_view text);

}  // namespace vmer::core
