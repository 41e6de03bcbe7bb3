// The answer line of a tool call, written from the text the command printed
// without building a tree of it: a large answer costs the server a few times
// its size, not the tens of times a tree of it would.
#pragma once

#include "core/json.hpp"
#include "mcp/server.hpp"

#include <string>
#include <string_view>

namespace vmer::mcp {

// The compact form of a valid JSON text: white space outside strings left
// out, everything else as it is.
std::string CompactJSONText(std::string_view text);

// The line ResultLine(id, CallResult(outcome)) gives, built from the printed
// text. The outcome's texts are given up as the line is built.
std::string CallResultLine(const core::Json& id, CallOutcome outcome);

}  // namespace vmer::mcp
