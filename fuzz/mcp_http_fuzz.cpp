// The HTTP request reader of the MCP server: arbitrary bytes are read as a
// request head under small bounds. A head that is read must end at its
// blank line within the bound, name a method that is a token, keep header
// names in lower case and no line break in any name or value, and declare
// a body within its bound; every shorter prefix must read as incomplete or
// refused, never as another request, and the prefix up to the blank line
// must read as the same request. A refusal of a prefix stays a refusal of
// the whole.
#include "check.hpp"
#include "mcp/http_request.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using vmer::fuzz::Check;
using vmer::mcp::HeadRead;
using vmer::mcp::HttpRequest;
using vmer::mcp::ReadRequestHead;

constexpr std::size_t kMaxHead = 512;
constexpr std::size_t kMaxBody = 1000;

bool IsLower(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

bool NoBreak(std::string_view s) {
  return s.find('\r') == std::string_view::npos && s.find('\n') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  HttpRequest req;
  const HeadRead whole = ReadRequestHead(input, kMaxHead, kMaxBody, req);
  if (whole.kind == HeadRead::Kind::Done) {
    Check(whole.headBytes >= 4 && whole.headBytes <= size, "head inside the input");
    Check(whole.headBytes <= kMaxHead, "head within its bound");
    Check(input.substr(whole.headBytes - 4, 4) == "\r\n\r\n", "head ends at a blank line");
    Check(whole.bodyBytes <= kMaxBody, "body within its bound");
    Check(!req.method.empty() && NoBreak(req.method) && req.method.find(' ') == std::string::npos,
          "method is one word");
    Check(!req.target.empty() && NoBreak(req.target), "target is one word");
    for (const auto& [name, value] : req.headers) {
      Check(!name.empty() && IsLower(name) && NoBreak(name), "header name");
      Check(NoBreak(value), "header value");
      Check(name != "transfer-encoding", "no transfer encoding");
    }
    HttpRequest again;
    const HeadRead exact =
        ReadRequestHead(input.substr(0, whole.headBytes), kMaxHead, kMaxBody, again);
    Check(exact.kind == HeadRead::Kind::Done && exact.headBytes == whole.headBytes &&
              exact.bodyBytes == whole.bodyBytes && again.method == req.method &&
              again.target == req.target && again.headers == req.headers,
          "the head alone reads the same");
  } else if (whole.kind == HeadRead::Kind::Bad) {
    Check(whole.status >= 400 && whole.status < 600, "a refusal is an error status");
  } else {
    Check(size <= kMaxHead, "an incomplete head is within its bound");
  }
  // Every prefix before the end of the head is incomplete or refused; a
  // refused prefix means the whole is refused.
  const std::size_t upTo = whole.kind == HeadRead::Kind::Done ? whole.headBytes : size;
  for (std::size_t n = 0; n < upTo; n += 1 + n / 8) {
    HttpRequest part;
    const HeadRead r = ReadRequestHead(input.substr(0, n), kMaxHead, kMaxBody, part);
    Check(r.kind != HeadRead::Kind::Done, "a prefix is no request");
    if (r.kind == HeadRead::Kind::Bad) Check(whole.kind == HeadRead::Kind::Bad, "a refused prefix");
  }
  return 0;
}
