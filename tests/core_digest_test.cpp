#include "core/digest.hpp"

#include <gtest/gtest.h>

namespace vmer::core {
namespace {

// The published test vectors of both digests.
TEST(Digest, KnownAnswers) {
  struct Case {
    std::string_view bytes;
    const char* sha1;
    const char* sha256;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(Sha1Hex(c.bytes), c.sha1);
    EXPECT_EQ(Sha256Hex(c.bytes), c.sha256);
  }
  // Bytes are bytes: a zero byte counts, it ends nothing.
  EXPECT_NE(Sha256Hex(std::string_view("a\0b", 3)), Sha256Hex("a"));
}

}  // namespace
}  // namespace vmer::core
