#include "core/memory.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vmer::core {
namespace {

// Runs body in a child whose address space is held to what it uses now
// plus room bytes; the child's exit code, or 128 + the signal that ended it.
int InLimitedChild(std::size_t room, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t kib = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) kib = std::stoul(line.substr(7));
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = kib * 1024 + room;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

TEST(ReleaseTreeTest, EmptiesNestedTreesOfBothKinds) {
  Json tree = *ParseJSON(R"({"a":[1,{"b":[[],[2,3],{"c":null}]}],"d":"x","e":{}})");
  ReleaseTree(tree);
  EXPECT_TRUE(tree.is_null());

  OrderedJson ordered = {{"z", {1, 2, {{"y", {3}}}}}, {"a", "b"}};
  ReleaseTree(ordered);
  EXPECT_TRUE(ordered.is_null());

  Json deep = Json::array();
  Json* at = &deep;
  for (int i = 0; i < kMaxJsonDepth; ++i) {
    at->push_back(Json::array());
    at = &at->back();
  }
  ReleaseTree(deep);
  EXPECT_TRUE(deep.is_null());
}

// The first failed allocation spends the reserve and throws; the reserve can
// be set aside again for the next operation.
TEST(MemoryReserveTest, FailedAllocationSpendsTheReserveAndThrows) {
  if (UnderSanitizer()) GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
  int code = InLimitedChild(std::size_t{256} << 20, [] {
    if (!ArmMemoryReserve() || !MemoryReserveArmed()) return 10;
    try {
      std::vector<char> huge(std::size_t{1} << 30);
      return 11;
    } catch (const std::bad_alloc&) {
    }
    if (MemoryReserveArmed()) return 12;
    // The room the reserve gave back is there for the error document.
    std::string room(kMemoryReserveBytes / 2, 'x');
    if (!ArmMemoryReserve()) return 13;
    return room.size() == kMemoryReserveBytes / 2 ? 0 : 14;
  });
  EXPECT_EQ(code, 0);
}

// A document whose tree does not fit: reading it fails with std::bad_alloc
// and the half-built tree goes without ending the program.
TEST(MemoryReserveTest, ReadingATreeThatDoesNotFitThrowsInsteadOfAborting) {
  if (UnderSanitizer()) GTEST_SKIP() << "address-space limits do not apply under a sanitizer";
  std::string text = "[";
  for (int i = 0; i < 4'000'000; ++i) text += "[1],";
  text += "[1]]";
  int code = InLimitedChild(std::size_t{200} << 20, [&text] {
    try {
      auto parsed = ParseJSON(text);
      return parsed.ok() ? 20 : 21;
    } catch (const std::bad_alloc&) {
      return 0;
    }
  });
  EXPECT_EQ(code, 0) << "128 + 6 is an abort";
}

}  // namespace
}  // namespace vmer::core
