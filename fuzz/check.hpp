// The fuzz targets' invariant check: a broken invariant aborts, which
// libFuzzer keeps as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vmer::fuzz {

inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace vmer::fuzz
