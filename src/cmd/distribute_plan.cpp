/*
 * Turns a distribute plan into a Plan and later fetches the payload of each item. A plan file is
 * read, parsed as text and handed on as JSON to PlanFromJSON, where a plan given inline enters
 * directly, so both meet the same checks. Reading stops at the first fault, and faults in the
 * plan's shape come back through PlanError with the field's name. Payload files are not opened
 * while parsing: an item holds either the payload object or a path, which LoadPlanPayload resolves
 * against a folder the caller chooses.
 */
#include "cmd/distribute_plan.hpp"

#include "cmd/payload.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "publish/guard.hpp"

#include <algorithm>
#include <array>

namespace vmer::cmd {
namespace {

// ReadItem refuses keys outside this list, so a new item field has to be added here as well as
// read there. The array size must match the names: a spare slot would be an empty name and would
// let the key "" through.
constexpr std::array<std::string_view, 7> kItemKeys = {
    "type", "platform", "payload", "publishChannel", "clientId", "idempotencyKey", "again"};

// An empty field name stands for the document as a whole.
core::Error PlanError(std::string field, std::string reason) {
  core::Json details = {{"field", std::move(field)}, {"reason", std::move(reason)}};
  return core::Error::Usage("Invalid distribute plan", std::move(details))
      .WithHint(
          "计划文件格式为 {\"items\": [{\"type\", \"platform\", \"payload\"}]}，1 到 50 项；"
          "payload 为 payload 文件路径（相对计划文件所在目录）或 payload 对象本身，"
          "可选 publishChannel、clientId、idempotencyKey。");
}

// Indexes count from zero: (2, "platform") gives "items[2].platform", and an empty key gives
// "items[2]" for the item itself.
std::string Field(std::size_t index, std::string_view key) {
  return "items[" + std::to_string(index) + "]" + (key.empty() ? "" : "." + std::string(key));
}

// A required text member: present, a string, not blank.
core::Result<std::string> RequiredText(const core::Json& item, std::size_t index,
                                       std::string_view key) {
  const core::Json* v = core::Member(item, key);
  if (v == nullptr) return PlanError(Field(index, key), "is required");
  if (!v->is_string()) return PlanError(Field(index, key), "must be a string");
  std::string text = v->get<std::string>();
  // Trimming serves only this test; the text is returned as written, with any blanks around it.
  if (core::TrimSpace(text).empty()) return PlanError(Field(index, key), "must not be empty");
  return text;
}

// An optional text member: absent, or a string.
core::Result<std::string> OptionalText(const core::Json& item, std::size_t index,
                                       std::string_view key) {
  const core::Json* v = core::Member(item, key);
  // JSON null counts as absent. Both give an empty string, so a caller that must tell them from a
  // written "" has to look at the member again.
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return PlanError(Field(index, key), "must be a string");
  return v->get<std::string>();
}

// Checks the keys first, then the members one by one, and returns at the first error, so an item
// is either complete or not produced.
core::Result<PlanItem> ReadItem(const core::Json& value, std::size_t index) {
  if (!value.is_object()) return PlanError(Field(index, ""), "must be an object");
  for (const auto& [key, member] : value.items()) {
    (void)member;
    // A misspelt optional field is thus an error instead of being silently ignored.
    if (std::find(kItemKeys.begin(), kItemKeys.end(), key) == kItemKeys.end()) {
      return PlanError(Field(index, key), "is not a plan item field");
    }
  }
  PlanItem item;
  auto type = RequiredText(value, index, "type");
  if (!type.ok()) return std::move(type).error();
  item.type = std::move(*type);
  auto platform = RequiredText(value, index, "platform");
  if (!platform.ok()) return std::move(platform).error();
  item.platform = std::move(*platform);

  const core::Json* payload = core::Member(value, "payload");
  if (payload == nullptr) return PlanError(Field(index, "payload"), "is required");
  // Exactly one of payload and payloadPath is filled; LoadPlanPayload relies on this to choose its
  // source.
  if (payload->is_object()) {
    item.payload = *payload;
  } else if (payload->is_string() && !core::TrimSpace(payload->get<std::string>()).empty()) {
    item.payloadPath = payload->get<std::string>();
  } else {
    return PlanError(Field(index, "payload"),
                     "must be the path of a payload file or the payload object");
  }

  auto channel = OptionalText(value, index, "publishChannel");
  if (!channel.ok()) return std::move(channel).error();
  item.publishChannel = std::move(*channel);
  auto client = OptionalText(value, index, "clientId");
  if (!client.ok()) return std::move(client).error();
  item.clientId = std::move(*client);
  auto key = OptionalText(value, index, "idempotencyKey");
  if (!key.ok()) return std::move(key).error();
  // An absent or null key has become "" and must skip this check, while a key written as "" must
  // not, hence the second look at the member.
  if (core::Member(value, "idempotencyKey") != nullptr &&
      !core::Member(value, "idempotencyKey")->is_null() && !publish::IsIdempotencyKey(*key)) {
    return PlanError(Field(index, "idempotencyKey"), "must be 1 to 255 printable ASCII characters");
  }
  item.idempotencyKey = std::move(*key);
  // Absent or null leaves the value PlanItem starts with; strings and numbers such as "true" or 1
  // are refused.
  if (const core::Json* again = core::Member(value, "again"); again && !again->is_null()) {
    if (!again->is_boolean()) return PlanError(Field(index, "again"), "must be true or false");
    item.again = again->get<bool>();
  }
  return item;
}

// The first non-blank string under a "title" key, depth first, members in
// key order (accountForms come before platformForms).
}  // namespace

core::Result<Plan> ParsePlan(std::string_view text) {
  auto parsed = ParsePayload(text);
  if (!parsed.ok()) {
    const core::Error& err = parsed.error();
    // The parser's own reason is used when it is text in the details, otherwise its message, so
    // the cause survives under the plan error.
    std::string cause =
        err.details && err.details->is_string() ? err.details->get<std::string>() : err.message;
    return PlanError("", std::move(cause));
  }
  return PlanFromJSON(*parsed);
}

core::Result<Plan> PlanFromJSON(const core::Json& doc) {
  if (!doc.is_object()) return PlanError("", "must be a JSON object");
  for (const auto& [key, member] : doc.items()) {
    (void)member;
    if (key != "items") return PlanError(key, "is not a plan field");
  }
  const core::Json* items = core::Member(doc, "items");
  if (items == nullptr) return PlanError("items", "is required");
  if (!items->is_array()) return PlanError("items", "must be an array");
  if (items->empty()) return PlanError("items", "must hold at least one item");
  // Tested before any item is read, so an oversized plan costs no further work.
  if (items->size() > kMaxPlanItems) {
    return PlanError("items", "must hold at most " + std::to_string(kMaxPlanItems) +
                                  " items, found " + std::to_string(items->size()));
  }
  Plan plan;
  plan.items.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto item = ReadItem((*items)[i], i);
    if (!item.ok()) return std::move(item).error();
    // Order is kept, so an item's position in the Plan equals the index its errors name.
    plan.items.push_back(std::move(*item));
  }
  return plan;
}

core::Result<Plan> ReadPlanFile(const std::string& path) {
  auto absolute = core::AbsPath(path);
  if (!absolute.ok()) return std::move(absolute).error();
  // The plan file has the same size limit as a payload file, and payloads written inline count
  // towards it.
  auto content = core::ReadFile(*absolute, kMaxPayloadBytes);
  if (!content.ok()) return std::move(content).error();
  return ParsePlan(*content);
}

core::Result<core::Json> LoadPlanPayload(const PlanItem& item, const std::string& baseDir) {
  if (item.payload) return *item.payload;
  std::string path = item.payloadPath;
  // Only a leading slash makes a path absolute: with baseDir "/a/plans", "x.json" is read from
  // "/a/plans/x.json", and "~/x.json" is also taken as relative.
  if (!path.starts_with('/')) path = core::JoinPath(baseDir, path);
  return ReadPayload(path);
}

}  // namespace vmer::cmd
