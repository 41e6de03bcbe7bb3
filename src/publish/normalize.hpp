// Rewrites of a standard publish payload into the one shape the service
// expects: shared resources and covers copied into the account forms,
// article content and covers, dynamic platform objects, hashtags turned into
// topic HTML, and scheduled times turned into numbers. Everything changes in
// place; visible rewrites are recorded as NormalizationEvents.
#pragma once

#include "core/json.hpp"
#include "publish/events.hpp"
#include "publish/metadata.hpp"
#include "schema/document.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

// Which of the fields a platform's schema defines (with a type).
struct TopicHTMLFields {
  bool hasTopics = false;
  bool hasDescription = false;
  bool hasContent = false;
};

// Platform name (trimmed, as the caller spells it) to its fields. An empty
// policy means no schema was available: every platform takes topic HTML in
// its description.
using TopicHTMLPolicy = std::map<std::string, TopicHTMLFields>;

// The one-entry policy of a platform from the properties of its schema.
TopicHTMLPolicy TopicHTMLPolicyFromSchema(
    std::string_view platform, const std::map<std::string, schema::PropertyView>& properties);
// The policy of the platforms whose schema for the type loads from the
// schema folder; platforms without a readable schema are left out.
TopicHTMLPolicy TopicHTMLPolicyForPlatforms(const std::string& schemaDir,
                                            const std::vector<std::string>& platforms,
                                            std::string_view publishType);
// "description" when topic HTML goes there, "" when no platform takes it.
std::string TopicHTMLTargetField(const std::vector<std::string>& platforms,
                                 const TopicHTMLPolicy& policy);

// The optional rewrites of NormalizeStandardPayload.
struct NormalizeOptions {
  // Topic HTML from a description's hashtags, into the field this policy
  // names (an empty policy: the description); nullptr turns it off.
  const TopicHTMLPolicy* topicHTML = nullptr;
  // The article's body and covers copied into every contentPublishForm.
  bool copyArticleContent = false;
  // Reads the metadata of resources that name a local source; nullptr: none
  // is read.
  const ResourceInspector* inspect = nullptr;
};

// Every rewrite step: shared resources, article content (when asked),
// resource metadata from local sources, then the platform fields (with
// topic HTML when asked). Rewrites are recorded in events when given.
// Returns publishArgs, or nullptr when the payload has no publishArgs object.
core::Json* NormalizeStandardPayload(std::string_view publishType,
                                     const std::vector<std::string>& platforms, core::Json& payload,
                                     const NormalizeOptions& options,
                                     NormalizationEvents* events = nullptr);

// The rewrites done before schema validation: no topic HTML, article
// content copied into the forms.
core::Json* NormalizeStandardPayloadForSchemaValidation(std::string_view publishType,
                                                        const std::vector<std::string>& platforms,
                                                        core::Json& payload,
                                                        NormalizationEvents* events = nullptr,
                                                        const ResourceInspector& inspect = {});

// Copies publishArgs' shared video, images, cover and cover key into every
// account form lacking them, shared article covers into the forms'
// contentPublishForm, and lifts images, cover and cover key out of
// contentPublishForm. Values are copied, never moved.
void NormalizeStandardPublishArgs(core::Json& publishArgs, std::string_view publishType,
                                  const std::vector<std::string>& platforms);

// Article body and covers into each contentPublishForm (covers removed for
// douban targets).
void CopyArticleContentIntoForms(core::Json& publishArgs,
                                 const std::vector<std::string>& platforms);

// Dynamic objects, topic HTML (by the policy, when one is given) and the
// Douyin or flat shopping cart rewrites of every account form's
// contentPublishForm.
void NormalizePlatformSpecificFields(std::string_view publishType,
                                     const std::vector<std::string>& platforms,
                                     core::Json& publishArgs, const TopicHTMLPolicy* topicHTML,
                                     NormalizationEvents* events = nullptr);

// Sets the target field of the form to the topic HTML of its description.
void NormalizeTopicHTML(core::Json& contentPublishForm, const std::string& targetField,
                        const std::string& formPath, NormalizationEvents* events);
// "<p>description</p><p><topic ...>...</p>" from a description and tags.
std::string BuildTopicHTML(std::string_view description, const std::vector<std::string>& tags);
// The topic HTML of a description's hashtags; "" when it has none.
std::string BuildTopicHTMLFromDescription(std::string_view description);

// Replaces every scheduledTime value below value by its number of
// milliseconds; appends "scheduledTime: <problem>" for values that are not a
// 13-digit Unix timestamp in milliseconds.
void NormalizeScheduledTimes(core::Json& value, std::vector<std::string>& errors);

// One scheduled time: the milliseconds, or the problem text.
struct ScheduledTime {
  std::optional<double> millis;
  std::string problem;
};
ScheduledTime NormalizeScheduledTime(const core::Json& value);

}  // namespace vmer::publish
