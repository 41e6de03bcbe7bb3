#include "cmd/payload.hpp"

#include "core/file.hpp"
#include "core/text.hpp"

#include <filesystem>
#include <system_error>

namespace vmer::cmd {

core::Result<core::Json> ReadPayload(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return core::Error::Plain("abs " + path + ": " + ec.message());
  auto content = core::ReadFile(absolute.string(), kMaxPayloadBytes);
  if (!content.ok()) return std::move(content).error();
  return ParsePayload(*content);
}

core::Result<core::Json> ParsePayload(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Invalid UTF-8 inside strings reads as U+FFFD, so every value read can
  // be printed again.
  auto parsed = core::IsValidUTF8(text) ? core::ParseJSON(text)
                                        : core::ParseJSON(core::ToValidUTF8(text));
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
