// Fuzzes the distribute plan reader: any input is either a plan of 1 to 50
// items, each with a type, a platform and exactly one payload (a path or
// an object) and a key of at most 255 printable ASCII characters, or the
// one usage error that names a field; an item's label never exceeds 80
// characters and always prints.
#include "check.hpp"
#include "cmd/distribute_plan.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "publish/guard.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using vmer::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto plan = vmer::cmd::ParsePlan(text);
  if (!plan.ok()) {
    const vmer::core::Error& err = plan.error();
    Check(err.message == "Invalid distribute plan", "error message");
    Check(err.ProcessExitCode() == 2, "usage exit code");
    Check(err.details && (*err.details)["field"].is_string(), "error names a field");
    Check(vmer::core::WriteJSON(*err.details).ok(), "error details print");
    return 0;
  }
  Check(!plan->items.empty() && plan->items.size() <= vmer::cmd::kMaxPlanItems, "item count");
  for (const auto& item : plan->items) {
    Check(!vmer::core::TrimSpace(item.type).empty(), "type");
    Check(!vmer::core::TrimSpace(item.platform).empty(), "platform");
    Check(item.payload.has_value() != !item.payloadPath.empty(), "exactly one payload");
    Check(item.idempotencyKey.size() <= vmer::cmd::kMaxIdempotencyKeyBytes, "key length");
    for (char c : item.idempotencyKey) Check(c >= 0x20 && c < 0x7f, "key characters");
    if (item.payload) {
      Check(item.payload->is_object(), "inline payload is an object");
      std::string label = vmer::publish::PublishLabel(*item.payload);
      Check(vmer::core::RuneCount(label) <= 80, "label length");
      Check(vmer::core::WriteJSON(vmer::core::Json(label)).ok(), "label prints");
    }
  }
  return 0;
}
