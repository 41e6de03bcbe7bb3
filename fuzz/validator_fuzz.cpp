// Fuzzes the payload check against a schema, the schema document views and
// the payload shape checks with arbitrary schema and payload bytes.
//
// Input: one byte choosing the platform and publish type, then the schema
// text, a NUL byte and the payload text. Without a NUL byte the same text
// serves as schema and payload.
#include "core/json.hpp"
#include "publish/payload.hpp"
#include "schema/catalog.hpp"
#include "schema/document.hpp"
#include "schema/validator.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool WellFormed(const std::string& message) {
  static const std::string kWeixin = "publishArgs.platformForms.微信公众号: /";
  if (message.starts_with("/")) return true;
  if (message.starts_with(kWeixin)) return true;
  if (!message.starts_with("accountForms[")) return false;
  return message.find("].contentPublishForm: /") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kPlatforms[] = {"douyin", "weixin.account", "微信公众号", "toutiaohao",
                                     " XHS ", ""};
  static const char* kTypes[] = {"video", "imageText", "article", "article "};
  const char* platform = kPlatforms[(data[0] & 0x0F) % 6];
  const char* type = kTypes[(data[0] >> 4) % 4];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto nul = rest.find('\0');
  std::string_view schemaText = nul == std::string_view::npos ? rest : rest.substr(0, nul);
  std::string_view payloadText = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

  auto schema = vmer::schema::ParseSchemaDocument(schemaText);
  if (schema.ok()) {
    auto doc = vmer::schema::BuildDocument(vmer::schema::BuildEntry("x.video.schema.json"), *schema);
    auto text = vmer::core::WriteJSON(ToJson(doc));
    Check(text.ok(), "document view writes");
  }

  auto payload = vmer::core::ParseJSON(payloadText);
  if (!payload.ok()) return 0;

  auto status = vmer::publish::RequireStandardPayload(&*payload);
  std::vector<std::string> lines;
  auto* args = vmer::publish::ValidateAndExtractPublishArgs(type, {platform}, *payload, lines);
  Check(!lines.empty() || args != nullptr, "publishArgs or a line");
  Check(status.ok() || !status.error().message.empty(), "shape error has a message");

  if (!schema.ok()) return 0;
  auto first = vmer::schema::ValidatePayload(*schema, platform, type, *payload);
  for (const auto& message : first) Check(WellFormed(message), "message format");
  // The article copy happened in the first run; a second run sees the same.
  auto second = vmer::schema::ValidatePayload(*schema, platform, type, *payload);
  Check(first == second, "repeatable result");
  return 0;
}
