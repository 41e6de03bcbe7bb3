// The last local gate before a publish payload reaches the service: the
// payload is rewritten in place (shared resources, dynamic objects, topic
// HTML, scheduled times) and every remaining problem is collected as one
// line of text, together with the target account identifiers.
#pragma once

#include "core/json.hpp"
#include "publish/events.hpp"
#include "publish/normalize.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

struct PreflightResult {
  std::vector<std::string>
      accountIDs;                   // one per account form that names its account, in form order
  std::vector<std::string> errors;  // the problem lines; empty when the payload may be sent
};

// Runs every preflight rule over payload (changed in place) for the publish
// type and the platform names the caller holds; topicPolicy decides where
// topic HTML goes; inspect reads the resources that name a local source.
// Rewrites are recorded in events when given. Never fails:
// the caller turns non-empty errors into one error.
PreflightResult PreflightWithTopicHTMLPolicy(std::string_view publishType,
                                             const std::vector<std::string>& platforms,
                                             core::Json& payload,
                                             const TopicHTMLPolicy& topicPolicy,
                                             NormalizationEvents* events = nullptr,
                                             const ResourceInspector& inspect = {});

// True for an article when a platform is the WeChat official account.
bool IsWeixinAccountArticlePublish(const std::vector<std::string>& platforms,
                                   std::string_view publishType);
// Lines for a dynamic platform object (or a list of them, or one wrapped in
// "data") that lacks the "raw" data of its query result.
void AssertRawObject(const core::Json& value, const std::string& label,
                     std::vector<std::string>& errors);

// True when a web address at this walk path is copied query data that may
// keep it (raw records, music links, cart pictures, goods pictures).
bool ShouldIgnoreExternalURLPath(std::string_view path);

}  // namespace vmer::publish
