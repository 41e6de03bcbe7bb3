/*
 * Builds the answer line of a tool call by splicing text, with the printed JSON checked but not
 * turned into a tree on the usual path. CallResultLine picks the printed stream, compacts an
 * object with CompactJSONText, and writes it twice: escaped as the text block and raw as
 * structuredContent. Other output goes out as text alone.
 */
#include "mcp/result_line.hpp"

#include "mcp/message.hpp"

#include <utility>

namespace vmer::mcp {

std::string CompactJSONText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      out += c;
      // The escaped character is copied with its backslash, so the quote in \" does not end the
      // string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

std::string CallResultLine(const core::Json& id, CallOutcome outcome) {
  const int code = outcome.exitCode;
  const bool failed = code != 0;
  std::string printed = std::move(failed ? outcome.err : outcome.out);
  outcome = CallOutcome{};
  std::string_view trimmed = core::TrimSpaceView(printed);
  const bool object = !trimmed.empty() && trimmed.front() == '{' && core::Json::accept(printed);
  // An envelope that already names an exit code gets it replaced in place,
  // which only the tree can do; no envelope of this program has one.
  if (failed && object && printed.find("\"exitCode\"") != std::string::npos) {
    return ResultLine(id, CallResult(CallOutcome{code, "", std::move(printed)}));
  }
  std::string head = ResultLine(id, core::OrderedJson::object());
  // head is {"jsonrpc":"2.0","id":...,"result":{}}\n; the result goes in
  // place of its empty object.
  head.resize(head.size() - 4);

  std::string envelope;
  if (object) {
    envelope = CompactJSONText(trimmed);
    // trimmed is a view into printed, so it must not be used past this point.
    printed = std::string();
    if (failed) {
      envelope.pop_back();  // "}"
      // {} becomes {"exitCode":2} without a comma; {"ok":false} becomes {"ok":false,"exitCode":2}.
      if (envelope.size() > 1) envelope += ',';
      envelope += "\"exitCode\":" + std::to_string(code) + "}";
    }
  }
  std::string line;
  line.reserve(head.size() + 64 + (object ? envelope.size() * 2 + envelope.size() / 8
                                          : printed.size() + printed.size() / 8));
  line += head;
  line += "{\"content\":[{\"type\":\"text\",\"text\":";
  if (object) {
    core::AppendJSONString(line, envelope);
    line += "}],\"structuredContent\":";
    line += envelope;
  } else {
    core::AppendJSONString(line, printed);
    line += "}]";
  }
  // The first closing brace ends the result, the second the whole message.
  line += failed ? ",\"isError\":true}}\n" : ",\"isError\":false}}\n";
  return line;
}

}  // namespace vmer::mcp
