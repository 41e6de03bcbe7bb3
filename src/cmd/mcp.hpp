// "vmer mcp": the commands an agent uses, served as Model Context Protocol
// tools over standard input and output.
#pragma once

#include "core/call.hpp"
#include "core/error.hpp"
#include "mcp/http_server.hpp"

#include <string>
#include <vector>

namespace vmer::cmd {

// Serves the tools of groups (all when empty) to the client on in and out
// until in ends. Calls run in process against a command tree of their own.
// An unknown group fails before anything is served. Every call runs with
// settings (where it finds the service and its installation).
core::Status ServeMcp(int in, int out, const std::vector<std::string>& groups,
                      const core::CallSettings& settings = {});

// The same over streamable HTTP, until http.stopFd is readable.
core::Status ServeMcpHttp(const mcp::HttpOptions& http, const std::vector<std::string>& groups,
                          const core::CallSettings& settings = {});

}  // namespace vmer::cmd
