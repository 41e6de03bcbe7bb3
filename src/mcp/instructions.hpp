// What the server tells a host when a session starts: the publishing
// workflow in the tools' names, what only the person can do, and the rules
// that keep posts safe.
#pragma once

#include <string>

namespace vmer::mcp {

// The initialize answer's instructions.
const std::string& Instructions();

}  // namespace vmer::mcp
