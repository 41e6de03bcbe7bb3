// Fuzzes the payload rewrites and the preflight rules with arbitrary
// payloads.
//
// Input: one byte choosing the platform, the publish type and the topic
// policy, then the payload text. Invariants: nothing throws; a second
// normalisation of the same payload records no rewrite the first one
// recorded (only a "data" envelope nested in another is unwrapped one level
// per pass); the preflight gives the same lines for equal payloads; the
// rewritten payload can still be written.
//
// Local media sources are not inspected here: the target links a stand-in
// for the media inspection that fails without touching files or the network.
#include "check.hpp"
#include "core/json.hpp"
#include "publish/dynamic.hpp"
#include "publish/normalize.hpp"
#include "publish/preflight.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using vmer::publish::NormalizationEvents;

using vmer::fuzz::Check;

// Rewrites of the second pass must not repeat one of the first pass.
void CheckNothingRepeated(const NormalizationEvents& first, const NormalizationEvents& second) {
  std::set<std::pair<std::string, std::string>> done;
  for (const auto& event : first) done.emplace(event.path, event.action);
  for (const auto& event : second) {
    if (event.action == "unwrap_data") continue;
    if (done.count({event.path, event.action}) > 0) {
      std::fprintf(stderr, "repeated rewrite: %s at %s\n", event.action.c_str(),
                   event.path.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kPlatforms[] = {"抖音",           "douyin", "快手",     "视频号",
                                     "weixin.account", "douban", " 小红书 ", ""};
  static const char* kTypes[] = {"video", "imageText", "article", " video "};
  const std::string platform = kPlatforms[data[0] & 0x07];
  const std::string type = kTypes[(data[0] >> 3) & 0x03];
  std::vector<std::string> platforms;
  if (!platform.empty()) platforms.push_back(platform);
  vmer::publish::TopicHTMLPolicy policy;
  if (data[0] & 0x20)
    policy[vmer::core::TrimSpace(platform)].hasDescription = (data[0] & 0x40) != 0;

  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = vmer::core::ParseJSON(text);
  if (!parsed) return 0;
  vmer::core::Json payload = std::move(parsed).value();

  // Before schema validation, twice.
  NormalizationEvents first;
  NormalizationEvents second;
  vmer::publish::NormalizeStandardPayloadForSchemaValidation(type, platforms, payload, &first);
  vmer::publish::NormalizeStandardPayloadForSchemaValidation(type, platforms, payload, &second);
  CheckNothingRepeated(first, second);

  // The preflight, on two equal copies, then once more on the first.
  vmer::core::Json copy = payload;
  NormalizationEvents preflightEvents;
  auto result = vmer::publish::PreflightWithTopicHTMLPolicy(type, platforms, payload, policy,
                                                            &preflightEvents);
  auto same = vmer::publish::PreflightWithTopicHTMLPolicy(type, platforms, copy, policy);
  Check(result.errors == same.errors, "preflight lines repeat for equal payloads");
  Check(result.accountIDs == same.accountIDs, "account identifiers repeat for equal payloads");
  Check(payload == copy, "equal payloads are rewritten alike");
  for (const auto& line : result.errors) Check(!line.empty(), "no empty line");

  NormalizationEvents again;
  vmer::publish::PreflightWithTopicHTMLPolicy(type, platforms, payload, policy, &again);
  CheckNothingRepeated(preflightEvents, again);

  Check(vmer::core::WriteJSON(payload).ok(), "rewritten payload writes");
  Check(vmer::core::WriteJSON(vmer::publish::ToJson(preflightEvents)).ok(), "events write");
  return 0;
}
