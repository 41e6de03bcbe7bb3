#include "cmd/root.hpp"

#include <csignal>

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) then fails with its error,
  // which the error document reports, instead of ending the program with
  // no document at all. Programs this one starts get the default back.
  std::signal(SIGXFSZ, SIG_IGN);
  return vmer::cmd::Execute(argc, argv);
}
