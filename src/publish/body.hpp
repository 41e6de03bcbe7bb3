// The body of the task-set request: the resolved payload with the type, the
// one platform, the channel and the client pinned, and the task set's outer
// fields (cover, coverKey, desc, isDraft, isAppContent) filled from the
// account forms when the payload left them empty. Every filled value is
// reported with the payload path it came from.
#pragma once

#include "core/json.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

// A value put into the body and the payload path it was taken from
// ("default" for a fixed default).
struct InferredField {
  core::Json value;
  std::string sourcePath;
};
core::OrderedJson ToJson(const InferredField& f);

using InferredFields = std::map<std::string, InferredField>;
// The fields by name (names in byte order), each as its record.
core::OrderedJson ToJson(const InferredFields& fields);

struct PublishBody {
  core::Json body;
  InferredFields inferred;
};

// Builds the request body from the resolved payload and its normalised
// publishArgs (copied into the body; nullptr gives null). Article content
// inside the account forms is left out of the body.
PublishBody BuildPublishBodyWithInferred(const core::Json& payload, const core::Json* publishArgs,
                                         std::string_view publishType,
                                         const std::vector<std::string>& platforms,
                                         std::string_view channel, std::string_view clientId);
core::Json BuildPublishBody(const core::Json& payload, const core::Json* publishArgs,
                            std::string_view publishType, const std::vector<std::string>& platforms,
                            std::string_view channel, std::string_view clientId);

// True when the body saves a draft on the platform itself (pubType 0 on the
// WeChat official account form, else on the first account form).
bool IsPlatformDraftPublish(const core::Json& body);
// True when the body marks the task set as a Mivora draft (isDraft true).
bool InferMivoraDraft(const core::Json& body);

}  // namespace vmer::publish
