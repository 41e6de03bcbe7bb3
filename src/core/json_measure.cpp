#include "core/json_measure.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vmer::core {

JsonTextCost MeasureJSON(std::string_view text) {
  // Bytes each part of a tree takes in memory (64-bit, heap block overhead
  // included): an array's vector and, per element, its 16-byte slot with
  // room for the growth of the vector; an object's map and, per member, the
  // map node holding the key and the value; a string value's heap object;
  // the characters of a string longer than the 15 kept inline.
  constexpr std::uint64_t kArray = 32, kElement = 32, kObject = 64, kMember = 96, kString = 48;
  JsonTextCost cost;
  cost.treeBytes = 16;         // the root
  std::vector<bool> inObject;  // kind of each open container, innermost last
  int depth = 0;               // as the brackets count, also in a malformed text
  char prev = 0;               // last character outside strings that is not white space
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const bool object = !inObject.empty() && inObject.back();
    const bool key = object && (prev == '{' || prev == ',');
    const bool valueStart = (prev == 0 || prev == '[' || prev == ',' || prev == ':') && c != ']';
    if (valueStart && !inObject.empty() && !object) cost.treeBytes += kElement;
    if (c == '"') {
      // The closing quote is the first one behind an even number of
      // backslashes; memchr finds the candidates fast.
      const size_t start = ++i;
      for (;;) {
        const void* quote = std::memchr(text.data() + i, '"', text.size() - i);
        if (quote == nullptr) {
          i = text.size();
          break;
        }
        i = static_cast<size_t>(static_cast<const char*>(quote) - text.data());
        size_t slashes = 0;
        while (i - slashes > start && text[i - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) break;
        ++i;
      }
      const size_t length = i - start;
      if (key) cost.treeBytes += kMember;
      if (!key) cost.treeBytes += kString;
      if (length > 15) cost.treeBytes += (length + 1 + 8 + 15) / 16 * 16;
    } else if (c == '[' || c == '{') {
      cost.treeBytes += c == '[' ? kArray : kObject;
      inObject.push_back(c == '{');
      cost.depth = std::max(cost.depth, ++depth);
      if (cost.depth > kMaxJsonDepth) return cost;
    } else if (c == ']' || c == '}') {
      --depth;
      if (!inObject.empty()) inObject.pop_back();
    }
    prev = c;
  }
  return cost;
}

std::uint64_t InputTreeBudget(std::size_t textBytes) {
  const std::uint64_t scaled = kInputTreeFactor * static_cast<std::uint64_t>(textBytes);
  return std::clamp(scaled, kMinInputTreeBytes, kMaxInputTreeBytes);
}

bool FitsInputTreeBudget(std::string_view text) {
  // Texts this small fit whatever they hold: a tree costs at most 96 bytes
  // per byte of text.
  if (text.size() * 96 + 16 <= kMinInputTreeBytes) return true;
  return MeasureJSON(text).treeBytes <= InputTreeBudget(text.size());
}

}  // namespace vmer::core
