// The MCP server over streamable HTTP: one endpoint, /mcp. A POST carries
// one JSON-RPC message (a request is answered as JSON, or as an event
// stream when its call sends progress first), a GET opens the session's
// own event stream, a DELETE ends the session. Each session has its own
// state (mcp/session); a dropped connection never cancels a call, and the
// events of a stream can be read again after Last-Event-ID.
#pragma once

#include "core/error.hpp"
#include "mcp/server.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::mcp {

struct ListenAddress {
  std::string host = "127.0.0.1";  // an IPv4 or IPv6 literal
  int port = 0;                    // 0: any free port
};

// Reads "[<host>:]<port>" ("8080", "0.0.0.0:8080", "[::1]:8080",
// "localhost:8080").
core::Result<ListenAddress> ParseListenAddress(std::string_view text);
// True for 127.0.0.0/8 and ::1.
bool IsLoopback(const std::string& host);

struct HttpOptions {
  ListenAddress address;
  // Origins allowed besides the loopback ones ("https://agent.example").
  std::vector<std::string> allowOrigins;
  std::string token;  // the bearer token clients must send; empty: none
  std::size_t maxSessions = 16;
  std::size_t maxConnections = 64;
  std::size_t maxHeadBytes = 16 << 10;
  std::chrono::milliseconds readTimeout{10000};       // to read one request
  std::chrono::milliseconds keepAlive{60000};         // between requests
  std::chrono::milliseconds sessionIdle{30 * 60000};  // an unused session ends
  std::chrono::milliseconds jsonWait{5000};           // answer as JSON if it comes this soon
  std::size_t streamEvents = 1024;                    // kept per stream for replay
  // Readable (or closed at its other end): the server stops. -1: never.
  int stopFd = -1;
  // Told the address served once it listens ("http://127.0.0.1:PORT/mcp").
  std::function<void(const std::string& url)> ready;
};

// Serves until stopFd is readable; the sessions' calls are cancelled and
// waited for at the end.
core::Status ServeHttp(const ServerOptions& options, const HttpOptions& http);

}  // namespace vmer::mcp
