/*
 * Loads the C library at run time, calls a function bound from it by name, then tries a symbol and
 * a library that do not exist.
 */
#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace vmer::core {
namespace {

TEST(SharedLibrary, OpensBindsAndSaysWhyNot) {
  auto libc = OpenSharedLibrary("libc.so.6", "libc");
  ASSERT_TRUE(libc.ok()) << libc.error().message;
  std::size_t (*length)(const char*) = nullptr;
  ASSERT_TRUE(BindSymbol(*libc, "strlen", length));
  EXPECT_EQ(length("vmer"), 4u);
  void (*none)() = nullptr;
  EXPECT_FALSE(BindSymbol(*libc, "vmer_no_such_function", none));
  EXPECT_EQ(none, nullptr);

  auto missing = OpenSharedLibrary("libvmer-none.so.9", "libvmer-none");
  ASSERT_FALSE(missing.ok());
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(missing.error().message.rfind("load libvmer-none: ", 0), 0u) << missing.error().message;
  EXPECT_NE(missing.error().message.find("libvmer-none.so.9"), std::string::npos);
}

}  // namespace
}  // namespace vmer::core
