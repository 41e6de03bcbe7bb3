#include "cmd/payload.hpp"

#include "core/file.hpp"
#include "core/text.hpp"

namespace vmer::cmd {

core::Result<core::Json> ReadPayload(const std::string& path) {
  // Absolute against the working directory and cleaned, so "a/../p.json"
  // names the file the user sees and messages show a plain path.
  auto absolute = core::AbsPath(path);
  if (!absolute.ok()) return std::move(absolute).error();
  auto content = core::ReadFile(*absolute, kMaxPayloadBytes);
  if (!content.ok()) return std::move(content).error();
  return ParsePayload(*content);
}

core::Result<core::Json> ParsePayload(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = core::ParseJSONReplacingInvalidUTF8(text);
  std::string cause;
  if (!parsed.ok()) {
    cause = parsed.error().message;
  } else if (!parsed->is_object()) {
    cause = std::string("payload must be a JSON object, found ") +
            (parsed->is_null() ? "null" : parsed->type_name());
  } else {
    return std::move(parsed).value();
  }
  return core::Error::Usage("Invalid JSON payload", core::Json(cause))
      .WithHint("请检查 JSON 文件格式，确认没有多余逗号、注释或截断内容。");
}

}  // namespace vmer::cmd
