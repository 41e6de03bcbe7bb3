// The MCP server over two file descriptors: the calling thread reads
// messages, one per line, and hands them to one session (mcp/session),
// whose worker threads run tool calls, so a running call can be cancelled
// and pings are answered meanwhile. Calls that may change something run one
// at a time, in the order received; calls of read-only tools run beside
// them on a few workers of their own. The reader only parses messages and
// sets flags; the work of a call (its command line, its files, the network)
// happens on a worker.
#pragma once

#include "mcp/server_options.hpp"

namespace vmer::mcp {

// Serves until the input ends; calls already received are finished first.
void Serve(const ServerOptions& options);

}  // namespace vmer::mcp
