/*
 * Parses the head of one HTTP request out of a byte buffer that may still be filling, without
 * doing any input or output. ReadRequestHead cuts the head at its blank line, then checks the
 * request line and each header line in turn, and the first violation ends the work with a Bad
 * result and its status. The body is not copied here: the caller learns from headBytes and
 * bodyBytes where it lies. No state survives a call, so a caller with an incomplete head calls
 * again with the longer buffer.
 */
#include "mcp/http_request.hpp"

#include "core/text.hpp"

#include <charconv>

namespace vmer::mcp {
namespace {

bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

HeadRead Bad(int status, std::string reason) {
  HeadRead r;
  r.kind = HeadRead::Kind::Bad;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

const std::string* HttpRequest::Header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return &value;
  }
  return nullptr;
}

HeadRead ReadRequestHead(std::string_view bytes, std::size_t maxHeadBytes, std::size_t maxBodyBytes,
                         HttpRequest& request) {
  // Empty lines before a request line are ignored (RFC 9112, 2.2).
  std::size_t skipped = 0;
  while (bytes.substr(skipped, 2) == "\r\n") skipped += 2;
  const std::size_t end = bytes.find("\r\n\r\n", skipped);
  if (end == std::string_view::npos) {
    // An unfinished head is refused as soon as the buffer passes the limit, so a client that never
    // sends the blank line cannot make it grow without end.
    if (bytes.size() > maxHeadBytes) return Bad(431, "request head too large");
    return {};
  }
  // The offset counts from the start of bytes, skipped empty lines included, so headBytes is what
  // the caller must drop to reach the body.
  const std::size_t headBytes = end + 4;
  if (headBytes > maxHeadBytes) return Bad(431, "request head too large");
  std::string_view head = bytes.substr(skipped, end - skipped);

  // Calls may reuse one request object; headers left from an earlier call would otherwise be
  // joined with the new ones below.
  request = HttpRequest{};
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  head = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);

  const std::size_t sp1 = line.find(' ');
  // Exactly two spaces are required: sp2 stays npos when the first is missing, and a third one is
  // refused too.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return Bad(400, "malformed request line");
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty()) return Bad(400, "malformed request line");
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return Bad(400, "malformed request target");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    if (version.rfind("HTTP/", 0) == 0) return Bad(505, "only HTTP/1.1 is served");
    return Bad(400, "malformed request line");
  }
  request.method = std::string(method);
  request.target = std::string(target);

  bool haveLength = false;
  std::size_t length = 0;
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    line = head.substr(0, lineEnd);
    head = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
    const std::size_t colon = line.find(':');
    // No folded lines, no space before the colon (RFC 9112, 5.1 and 5.2).
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return Bad(400, "malformed header line");
    }
    std::string_view value = TrimOws(line.substr(colon + 1));
    for (char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) return Bad(400, "malformed header value");
    }
    std::string name = core::AsciiLower(line.substr(0, colon));
    if (name == "transfer-encoding") return Bad(501, "transfer encodings are not accepted");
    if (name == "content-length") {
      std::size_t n = 0;
      // from_chars stops at the first character it cannot use, so the end pointer must be compared
      // as well: "12" passes, while "12x", "+12" and a number too large for size_t do not.
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
        return Bad(400, "malformed Content-Length");
      }
      // Repeated lengths that agree are accepted; two different ones would leave it open where the
      // body ends.
      if (haveLength && n != length) return Bad(400, "conflicting Content-Length");
      haveLength = true;
      length = n;
    }
    bool joined = false;
    for (auto& [have, existing] : request.headers) {
      if (have == name) {
        existing += ", ";
        existing += value;
        joined = true;
        break;
      }
    }
    if (!joined) request.headers.emplace_back(std::move(name), std::string(value));
  }
  if (request.Header("host") == nullptr && version == "HTTP/1.1") {
    return Bad(400, "a Host header is required");
  }
  if (length > maxBodyBytes) return Bad(413, "request body too large");
  HeadRead r;
  r.kind = HeadRead::Kind::Done;
  r.headBytes = headBytes;
  r.bodyBytes = length;
  return r;
}

}  // namespace vmer::mcp
