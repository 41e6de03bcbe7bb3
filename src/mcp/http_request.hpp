// The request side of HTTP/1.1 as the MCP server reads it: a request head
// and a body of a declared length, both bounded. No chunked bodies: a
// client of the protocol sends one JSON message with its length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vmer::mcp {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The value of a header (repeated ones joined by ", "); null when absent.
  const std::string* Header(std::string_view lowerName) const;
};

struct HeadRead {
  enum class Kind {
    Incomplete,  // more bytes are needed
    Done,        // the head is read; headBytes and bodyBytes are set
    Bad,         // not a request this server takes: answer status, close
  };
  Kind kind = Kind::Incomplete;
  std::size_t headBytes = 0;  // bytes of the head, up to its blank line
  std::size_t bodyBytes = 0;  // its Content-Length
  int status = 400;
  std::string reason;
};

// Reads the head at the start of bytes into request. A head longer than
// maxHeadBytes is refused (431), a body longer than maxBodyBytes too (413);
// a transfer encoding (501), another protocol version (505) and anything
// malformed (400) likewise.
HeadRead ReadRequestHead(std::string_view bytes, std::size_t maxHeadBytes, std::size_t maxBodyBytes,
                         HttpRequest& request);

}  // namespace vmer::mcp
