#include "cmd/payload.hpp"

#include "core/file.hpp"
#include "core/json_measure.hpp"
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

namespace {
core::Error InvalidPayload(std::string cause) {
  return core::Error::Usage("Invalid JSON payload", core::Json(std::move(cause)))
      .WithHint("请检查 JSON 文件格式，确认没有多余逗号、注释或截断内容。");
}

std::string NotAnObject(const core::Json& value) {
  return std::string("payload must be a JSON object, found ") +
         (value.is_null() ? "null" : value.type_name());
}
}  // namespace

core::Result<core::Json> ReadPayload(const std::string& path, const core::Json* given) {
  if (given == nullptr) return ReadPayload(path);
  if (!given->is_object()) return InvalidPayload(NotAnObject(*given));
  return *given;
}

core::Result<core::Json> ParsePayload(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string cause;
  // The JSON reader skips a leading mark by itself: a second one must not pass.
  if (text.starts_with(kByteOrderMark)) {
    cause = "invalid character U+FEFF (byte-order mark) looking for beginning of value";
  } else if (!core::FitsInputTreeBudget(text)) {
    cause = "document too large: its tree would take more than " +
            std::to_string(core::InputTreeBudget(text.size())) + " bytes of memory";
  } else if (auto parsed = core::ParseJSONReplacingInvalidUTF8(text); !parsed.ok()) {
    cause = parsed.error().message;
  } else if (!parsed->is_object()) {
    cause = NotAnObject(*parsed);
  } else {
    return std::move(parsed).value();
  }
  return InvalidPayload(std::move(cause));
}

}  // namespace vmer::cmd
