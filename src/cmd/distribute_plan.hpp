// Distribute plans: one piece of content for several platforms, as a JSON
// document {"items": [...]} of 1 to 50 items, each naming its publish type,
// its platform and its payload (a file path or the payload object itself)
// and, optionally, its channel, client id and idempotency key. Reading a
// plan only checks its shape; the items' payloads are checked the way
// validate checks them before anything is sent.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::cmd {

inline constexpr std::size_t kMaxPlanItems = 50;
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 255;

struct PlanItem {
  std::string type;      // as written
  std::string platform;  // as written
  // Exactly one of the two: the payload object written in the plan, or the
  // path of its file as written (relative paths are resolved by the reader
  // of the payload, see LoadPlanPayload).
  std::optional<core::Json> payload;
  std::string payloadPath;
  std::string publishChannel;  // empty: the payload's or the default
  std::string clientId;        // empty: the payload's or the configured one
  std::string idempotencyKey;  // empty: none
  // Send again if its publish's outcome is not known and the records show
  // nothing of it (as --again does for every item).
  bool again = false;
};

struct Plan {
  std::vector<PlanItem> items;
};

// The plan in text, read as payload files are read (size bound, one
// byte-order mark, invalid UTF-8 replaced). Anything that is not such a
// document is the usage error "Invalid distribute plan" whose details name
// the field ("items[2].platform") and what is wrong with it.
core::Result<Plan> ParsePlan(std::string_view text);
// The same for a plan handed in as a value (a host's inline plan).
core::Result<Plan> PlanFromJSON(const core::Json& doc);

// The plan file at path (relative to the working directory).
core::Result<Plan> ReadPlanFile(const std::string& path);

// The payload of an item: its inline object, or the payload file read with
// a relative path taken from baseDir (the plan file's folder, or the
// working directory for a plan given inline).
core::Result<core::Json> LoadPlanPayload(const PlanItem& item, const std::string& baseDir);

}  // namespace vmer::cmd
