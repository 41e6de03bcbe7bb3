// The standard publish payload: its shape tests and the text of its values.
#pragma once

#include "core/error.hpp"
#include "core/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

// The publish type without surrounding white space (letter case kept).
std::string NormalizePublishType(std::string_view publishType);
// The same value, used as a comparison key.
inline std::string TypeKey(std::string_view publishType) {
  return NormalizePublishType(publishType);
}

// True when both types are equal after trimming.
bool SamePublishType(std::string_view left, std::string_view right);

// The payload's publishArgs when it is an object, else nullptr.
core::Json* ExtractPublishArgs(core::Json& payload);
const core::Json* ExtractPublishArgs(const core::Json& payload);

// The WeChat official account's form in publishArgs.platformForms: under its
// Chinese name, else under its key (platform::kWeixinAccountName,
// kWeixinAccountKey), whichever is first an object; nullptr when neither is.
const core::Json* WeixinAccountPlatformForm(const core::Json& publishArgs);
// The text of object[key]: "" when the object lacks the key or holds null,
// otherwise the generic text form of the value (not trimmed).
std::string StringField(const core::Json& object, std::string_view key);

// path + "[" + i + "]": the path of one element of an array in a problem line.
std::string Indexed(std::string_view path, size_t i);

// Refuses payloads that are not in the standard form (nullptr means no
// payload); stops at the first problem.
core::Status RequireStandardPayload(const core::Json* payload);

// Appends one line per shape problem of the payload's top level to errors
// and returns publishArgs (nullptr when it is not an object, after the one
// line that says so). publishType is the command's type, already trimmed;
// platforms is not read.
core::Json* ValidateAndExtractPublishArgs(std::string_view publishType,
                                          const std::vector<std::string>& platforms,
                                          core::Json& payload, std::vector<std::string>& errors);

}  // namespace vmer::publish
