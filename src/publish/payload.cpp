/*
 * Reads and checks the standard publish payload. RequireStandardPayload is the gate on the overall
 * shape and stops at the first problem with a hint for the user. ValidateAndExtractPublishArgs
 * goes through the top-level fields and gathers its findings in a list. Both rest on small lookups
 * that return a null pointer or empty text for what is absent, so the checks need no separate
 * presence tests.
 */
#include "publish/payload.hpp"

#include "platform/platform.hpp"
#include "publish/resource.hpp"

namespace vmer::publish {
namespace {

using core::Member;

core::Error StandardPayloadError(const char* message, const char* detail, const char* hint) {
  return core::Error::Usage(message, core::Json::array({detail})).WithHint(hint);
}

const core::Json* ObjectValueOf(const core::Json& object, std::string_view key) {
  const core::Json* value = Member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

}  // namespace

std::string NormalizePublishType(std::string_view publishType) {
  return core::TrimSpace(publishType);
}

// Surrounding spaces are ignored but case is not: " video " equals "video", while "Video" does
// not.
bool SamePublishType(std::string_view left, std::string_view right) {
  return core::TrimSpace(left) == core::TrimSpace(right);
}

// The pointer leads into payload, so edits through it change the payload itself. It must not be
// used after publishArgs is replaced or removed.
core::Json* ExtractPublishArgs(core::Json& payload) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find("publishArgs");
  return it != payload.end() && it->is_object() ? &*it : nullptr;
}

const core::Json* ExtractPublishArgs(const core::Json& payload) {
  const auto* args = Member(payload, "publishArgs");
  return args && args->is_object() ? args : nullptr;
}

std::string Indexed(std::string_view path, size_t i) {
  return std::string(path) + "[" + std::to_string(i) + "]";
}

// The form under the account name is preferred. If that entry is missing or not an object, the one
// under the account key is tried, and null means neither fits.
const core::Json* WeixinAccountPlatformForm(const core::Json& publishArgs) {
  const core::Json* forms = Member(publishArgs, "platformForms");
  if (forms == nullptr) return nullptr;
  if (const core::Json* form = ObjectValueOf(*forms, platform::kWeixinAccountName)) return form;
  return ObjectValueOf(*forms, platform::kWeixinAccountKey);
}

// An absent member and an empty string look the same to the caller, which is how the checks below
// treat an empty value as missing.
std::string StringField(const core::Json& object, std::string_view key) {
  const auto* value = Member(object, key);
  return value ? core::GenericText(*value) : "";
}

core::Status RequireStandardPayload(const core::Json* payload) {
  if (payload == nullptr || payload->is_null()) {
    return StandardPayloadError(
        "Standard publish payload is required", "missing payload body",
        "请使用标准请求体：顶层包含 action、publishType、platforms、publishArgs。");
  }
  // Tested before publishArgs, so a payload that has both accountForms at the top level and a
  // publishArgs object is still turned away with the hint on where to move the account data.
  if (Member(*payload, "accountForms")) {
    return StandardPayloadError(
        "Legacy publish payload is not supported", "top-level accountForms is deprecated",
        "请改用标准请求体：顶层保留 action、publishType、platforms、publishArgs，账号数据放到 "
        "publishArgs.accountForms[]。");
  }
  // A publishArgs object without an accountForms array gets its own detail, so the user is not
  // told that publishArgs itself is missing.
  if (const auto* args = ExtractPublishArgs(*payload)) {
    const auto* forms = Member(*args, "accountForms");
    if (forms && forms->is_array()) return std::nullopt;
    return StandardPayloadError(
        "Standard publish payload is required",
        "publishArgs.accountForms must be a non-empty array",
        "请将账号发布数据放到 publishArgs.accountForms[] 下，不再支持顶层 accountForms "
        "或直接内层表单结构。");
  }
  return StandardPayloadError(
      "Standard publish payload is required", "missing publishArgs object",
      "请使用标准请求体：顶层包含 action、publishType、platforms、publishArgs，业务字段放在 "
      "publishArgs.accountForms[].contentPublishForm。");
}

// Only a missing publishArgs ends the checks early with null. Other problems are appended to
// errors and the pointer is still returned, so the caller must look at errors as well as at the
// result.
core::Json* ValidateAndExtractPublishArgs(std::string_view publishType,
                                          const std::vector<std::string>& /*platforms*/,
                                          core::Json& payload, std::vector<std::string>& errors) {
  core::Json* publishArgs = ExtractPublishArgs(payload);
  if (publishArgs == nullptr) {
    errors.emplace_back("publishArgs: missing required object");
    return nullptr;
  }

  if (StringField(payload, "action") != "publish") {
    errors.emplace_back("action: must equal \"publish\"");
  }

  std::string type = StringField(payload, "publishType");
  if (type.empty()) {
    errors.emplace_back("publishType: missing required field");
  } else if (!SamePublishType(type, publishType)) {
    errors.push_back("publishType: got " + core::Quote(type) + ", expected " +
                     core::Quote(publishType));
  }

  const auto* platforms = Member(payload, "platforms");
  if (!platforms || !platforms->is_array() || platforms->empty()) {
    errors.emplace_back("platforms: must be a non-empty array");
  } else {
    // Each bad entry is reported by its index: ["a", " "] gives one error, for platforms[1].
    for (size_t i = 0; i < platforms->size(); ++i) {
      const auto& name = (*platforms)[i];
      if (!name.is_string() || core::TrimSpace(name.get_ref<const std::string&>()).empty()) {
        errors.push_back("platforms[" + std::to_string(i) + "]: must be a non-empty string");
      }
    }
  }

  std::string channel = StringField(payload, "publishChannel");
  // An empty or absent channel is accepted; clientId is demanded only when the channel is
  // explicitly local.
  if (!channel.empty() && channel != "cloud" && channel != "local") {
    errors.emplace_back("publishChannel: must be \"cloud\" or \"local\"");
  }
  if (channel == "local" && StringField(payload, "clientId").empty()) {
    errors.emplace_back("clientId: required when publishChannel is local");
  }

  if (const auto* cover = Member(payload, "cover")) {
    if (!cover->is_object()) {
      errors.emplace_back("cover: expected object");
    } else {
      RequireUploadedResource(cover, "cover", errors);
      // The two keys are compared only when both are given: coverKey "a" with cover.key "b" is an
      // error, while either one alone passes.
      std::string coverKey = StringField(payload, "coverKey");
      std::string key = StringField(*cover, "key");
      if (!coverKey.empty() && !key.empty() && coverKey != key) {
        errors.emplace_back("coverKey: must match cover.key");
      }
    }
  }

  // These fields are optional here, so only a present value of another type is an error.
  for (const char* key : {"coverKey", "taskSetId", "desc", "clientId"}) {
    const auto* value = Member(payload, key);
    if (value && !value->is_string()) errors.push_back(std::string(key) + ": expected string");
  }
  if (const auto* draft = Member(payload, "isDraft"); draft && !draft->is_boolean()) {
    errors.emplace_back("isDraft: expected boolean");
  }
  return publishArgs;
}

}  // namespace vmer::publish
