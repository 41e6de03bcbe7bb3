// The cost of reading a JSON text, measured in one pass before anything is
// built: ParseJSON refuses a text nested past kMaxJsonDepth or whose tree
// would take more than kMaxJsonTreeBytes of memory, and the service client
// refuses such an answer as too large.
#pragma once

#include <cstddef>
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

// The tree a message or file read as input may take: eight times its text,
// at most kMaxInputTreeBytes, and never less than kMinInputTreeBytes (a few
// small values take more than eight times their text). Readers of untrusted
// input (MCP messages, payload and plan files) refuse a text over it before
// any tree is built, so many of them at once stay within memory.
inline constexpr std::uint64_t kInputTreeFactor = 8;
inline constexpr std::uint64_t kMaxInputTreeBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMinInputTreeBytes = std::uint64_t{1} << 20;
std::uint64_t InputTreeBudget(std::size_t textBytes);

// Whether text, read as JSON, stays within InputTreeBudget of its size (one
// pass over the text; no tree is built). A text nested past kMaxJsonDepth
// passes: the reader refuses it for its depth.
bool FitsInputTreeBudget(std::string_view text);

}  // namespace vmer::core
