// Settings that hold for the tests, which run on the main thread.
#include "core/call.hpp"

#include "support/temp_env.hpp"

namespace {

// The test binary is built inside the checkout, whose root is a project
// folder with the skill package; a command run in a test would find both by
// walking up from the executable's folder. Every test runs as if the
// executable lived in an empty folder of its own, so each test decides where
// the project folder and the skill package are. The settings are those of
// the main thread's calls; an MCP server started there hands them to its
// worker.
struct ExecutableOutsideTheCheckout {
  vmer::testing::TempDir dir;
  vmer::core::CallSettingsScope scope{{.serviceURL = "", .executableDir = dir / "bin"}};
};

const ExecutableOutsideTheCheckout kExecutable;

}  // namespace
