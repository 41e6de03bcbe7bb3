/*
 * Reads the whole file as bytes, drops one leading UTF-8 byte-order mark and parses the rest. Only
 * a JSON object is returned; otherwise the usage error carries the parser's message, or "not an
 * object" for other valid JSON.
 */
#include "cmd/payload_pending.hpp"

#include <fstream>
#include <sstream>

namespace vmer::cmd {

core::Result<core::Json> ReadPayloadPending(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error::Plain("open " + path + ": no such file or directory");
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  auto parsed = core::ParseJSON(text);
  if (!parsed || !parsed->is_object()) {
    return core::Error::Usage("Invalid JSON payload",
                              core::Json(parsed ? "not an object" : parsed.error().message))
        .WithHint("请检查 JSON 文件格式，确认没有多余逗号、注释或截断内容。");
  }
  return std::move(*parsed);
}

}  // namespace vmer::cmd
