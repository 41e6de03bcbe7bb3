// Running out of memory ends one operation with an error, never the
// program. Two things stand in the way of that: the JSON library's
// destructor (noexcept) allocates while it takes a large tree apart, and
// the error document itself needs memory. A reserve of address space, given
// back the moment an allocation first fails, leaves room for both while the
// failure unwinds; ReleaseTree takes a tree apart without allocating at all.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>

namespace vmer::core {

// Size of the reserve: room for the unwinding and for printing the error.
inline constexpr std::size_t kMemoryReserveBytes = std::size_t{32} << 20;

// Sets the reserve aside (again, after it was spent) and installs the
// handler that spends it: on the first failed allocation the reserve is
// freed and std::bad_alloc thrown, so the failure unwinds with room to spare.
// Returns false when the reserve could not be had (the handler is then not
// installed and a failed allocation throws as usual).
bool ArmMemoryReserve() noexcept;
// True while the reserve is set aside.
bool MemoryReserveArmed() noexcept;

// Empties value and frees every node it held, innermost first, without
// allocating. The value is null afterwards. Recursion follows the tree's
// depth, which the reader holds to kMaxJsonDepth.
template <class J>
void ReleaseTree(J& value) noexcept {
  if (value.is_array()) {
    auto& array = value.template get_ref<typename J::array_t&>();
    while (!array.empty()) {
      ReleaseTree(array.back());
      array.pop_back();
    }
  } else if (value.is_object()) {
    auto& object = value.template get_ref<typename J::object_t&>();
    while (!object.empty()) {
      auto last = std::prev(object.end());
      ReleaseTree(last->second);
      object.erase(last);
    }
  }
  value = nullptr;
}

}  // namespace vmer::core
