// The MCP message reader: arbitrary bytes, delivered in chunks of a size
// the input picks, are cut into lines under a small limit, and every line
// is read as a JSON-RPC message. The lines handed out must be exactly the
// input's lines (a line over the limit reported as too long, never handed
// out), and every answer written for a message must read back as JSON,
// naming an integer id with its exact value. Each message's params are also
// read as a resources/read request: only a listed document is ever read,
// and every other request is refused with an error the protocol defines.
#include "mcp/line_reader.hpp"
#include "mcp/message.hpp"
#include "mcp/resources.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Expected {
  bool tooLong;
  std::string text;
};

std::vector<Expected> SplitLines(std::string_view input, std::size_t max) {
  std::vector<Expected> lines;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t nl = input.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? input.size() : nl;
    std::string_view line = input.substr(at, end - at);
    if (line.size() > max) {
      lines.push_back({true, ""});
    } else {
      std::string text(line);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      lines.push_back({false, text});
    }
    at = end + 1;
  }
  return lines;
}

// Two listed documents, neither of which exists: reading a listed one
// fails as an internal error, an unlisted one is not found.
const std::vector<vmer::mcp::Resource>& Listed() {
  static const std::vector<vmer::mcp::Resource> resources = {
      vmer::mcp::DocumentResource("skills/mivora/SKILL.md", "/nonexistent/vmer-fuzz/SKILL.md"),
      vmer::mcp::DocumentResource("workflows/a.md", "/nonexistent/vmer-fuzz/a.md"),
  };
  return resources;
}

void CheckResourceRead(const vmer::core::Json& params) {
  vmer::mcp::ReadOutcome read = vmer::mcp::ReadResource(Listed(), params);
  if (read.result) std::abort();  // nothing listed can be read
  const vmer::core::Json* uri = vmer::core::Member(params, "uri");
  const bool listed = uri != nullptr && uri->is_string() &&
                      std::any_of(Listed().begin(), Listed().end(),
                                  [&](const auto& r) { return r.uri == uri->get<std::string>(); });
  const int expected = uri == nullptr || !uri->is_string() ? vmer::mcp::kInvalidParams
                       : listed                            ? vmer::mcp::kInternalError
                                                           : vmer::mcp::kResourceNotFound;
  if (read.code != expected) std::abort();
  if (!vmer::core::ParseJSON(vmer::mcp::ErrorLine(nullptr, read.code, read.message)).ok()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = data[0] % 64 + 1;
  const std::size_t max = data[1] * 4 + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t pos = 0;
  vmer::mcp::LineReader reader(
      [&](char* buf, std::size_t n) -> ssize_t {
        std::size_t k = std::min({n, chunk, input.size() - pos});
        std::memcpy(buf, input.data() + pos, k);
        pos += k;
        return static_cast<ssize_t>(k);
      },
      max);

  const std::vector<Expected> expected = SplitLines(input, max);
  std::size_t i = 0;
  for (;;) {
    vmer::mcp::Line line = reader.Next();
    if (line.kind == vmer::mcp::Line::Kind::End) break;
    if (i >= expected.size()) std::abort();
    const bool tooLong = line.kind == vmer::mcp::Line::Kind::TooLong;
    if (tooLong != expected[i].tooLong || line.text != expected[i].text) std::abort();
    ++i;
    if (tooLong) continue;
    vmer::mcp::Parsed parsed = vmer::mcp::ParseMessage(line.text);
    std::string answer;
    if (parsed.error) {
      answer = vmer::mcp::ErrorLine(parsed.error->id, parsed.error->code, parsed.error->message);
    } else if (parsed.message) {
      CheckResourceRead(parsed.message->params);
      answer = vmer::mcp::ResultLine(parsed.message->id,
                                     parsed.message->params.is_null()
                                         ? vmer::core::OrderedJson::object()
                                         : vmer::core::OrderedJson(parsed.message->params));
    }
    if (!answer.empty()) {
      if (answer.back() != '\n' || answer.find('\n') != answer.size() - 1) std::abort();
      if (!vmer::core::ParseJSON(answer).ok()) std::abort();
      // An integer id comes back with the value it was sent with, also
      // past 2^53; the answer names it as a reader that keeps integers
      // exact sees it.
      auto sent = nlohmann::json::parse(line.text, nullptr, false);
      auto echoed = nlohmann::json::parse(answer, nullptr, false);
      if (sent.is_object() && sent.contains("id") && sent["id"].is_number_integer() &&
          parsed.message && !(echoed["id"] == sent["id"])) {
        std::abort();
      }
    }
    // The id read without a tree is the one the message carries.
    if (parsed.message && parsed.message->kind != vmer::mcp::Message::Kind::Notification &&
        (parsed.message->id.is_string() || parsed.message->id.is_number_integer()) &&
        !(vmer::mcp::PeekId(line.text) == parsed.message->id)) {
      std::abort();
    }
  }
  if (i != expected.size()) std::abort();
  return 0;
}
