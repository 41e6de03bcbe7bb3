// Runs a piece of a test in a child process whose address space is held
// close to what it uses, to show how code behaves when memory runs out.
#pragma once

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vmer::testing {

// Runs body in a child whose address space is held to what it uses now
// plus room bytes; the child's exit code, or 128 + the signal that ended it.
inline int InLimitedChild(std::size_t room, const std::function<int()>& body) {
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

// Sanitizers reserve far more address space than any limit here allows.
inline bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace vmer::testing
