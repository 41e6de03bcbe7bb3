// Fuzzes the payload file reader and the task-set request body built from
// whatever it accepts: the body never carries "action", always names the
// one platform, channel and type given, and always prints.
//
// Input: one byte choosing the publish type, platform and channel, then the
// payload file content.
#include "check.hpp"
#include "cmd/payload.hpp"
#include "core/json.hpp"
#include "publish/body.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using vmer::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kTypes[] = {"video", " imageText ", "article", "Video"};
  static const char* kPlatforms[] = {"抖音", "微信公众号", "豆瓣", "Instagram"};
  const char* type = kTypes[data[0] & 3];
  const std::string platform = kPlatforms[(data[0] >> 2) & 3];
  const bool local = (data[0] & 0x10) != 0;
  std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);

  auto payload = vmer::cmd::ParsePayload(content);
  if (!payload.ok()) {
    Check(payload.error().message == "Invalid JSON payload", "parse failures are invalid JSON");
    return 0;
  }
  Check(payload->is_object(), "payload is an object");
  Check(vmer::core::WriteJSON(*payload).ok(), "payload prints");

  const vmer::core::Json* args = vmer::core::Member(*payload, "publishArgs");
  auto built = vmer::publish::BuildPublishBodyWithInferred(
      *payload, args, type, {platform}, local ? "local" : "cloud", local ? "desk" : "");
  const auto& body = built.body;
  Check(!body.contains("action"), "no action");
  Check(body["platforms"] == vmer::core::Json::array({platform}), "one platform");
  Check(body["publishChannel"] == (local ? "local" : "cloud"), "channel pinned");
  Check(body.contains("clientId") == local, "client only for local");
  Check(body.contains("isDraft") && body.contains("isAppContent"), "draft flags present");
  for (const auto& [name, field] : built.inferred) {
    Check(body.contains(name) && body[name] == field.value, "inferred value is in the body");
    Check(!field.sourcePath.empty(), "inferred value has a source");
  }
  Check(vmer::core::WriteJSON(body).ok(), "body prints");
  Check(vmer::core::WriteJSON(vmer::publish::ToJson(built.inferred)).ok(), "inferred prints");
  (void)vmer::publish::IsPlatformDraftPublish(body);
  (void)vmer::publish::InferMivoraDraft(body);
  return 0;
}
