/*
 * Brings a publish payload, in place, into the shape the service takes. NormalizeStandardPayload
 * runs the steps in a fixed order: shared values go down into the account forms first, so that the
 * metadata walk and the platform rewrites find them there. The copying steps test whether a key is
 * present, not what it holds, so a value the form already has wins, even null. Topic HTML is built
 * from a description's hashtags when a policy names a field for it. NormalizeScheduledTimes is a
 * separate walk that the caller runs itself.
 */
#include "publish/normalize.hpp"

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "publish/dynamic.hpp"
#include "publish/metadata.hpp"
#include "publish/payload.hpp"
#include "schema/validator.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vmer::publish {
namespace {

using core::Json;
using core::Member;
using platform::PublishType;

constexpr const char* kScheduledTimeProblem = "must be a 13-digit Unix timestamp in milliseconds";
// The range from 1e12 up to but not including 1e13 is exactly the 13-digit integers, 1000000000000
// to 9999999999999. All of them lie below 2^53, so a double holds each one without rounding.
constexpr double kMinScheduledTime = 1e12;
constexpr double kMaxScheduledTime = 1e13;  // exclusive

// dst[key] becomes a copy of src[key] when dst lacks the key and src has it
// (null included).
void CopyIfMissing(Json& dst, const Json& src, const char* key) {
  if (Member(dst, key) != nullptr) return;
  if (const Json* value = Member(src, key)) dst[key] = *value;
}

// A property whose type is empty counts as not defined.
bool HasProperty(const std::map<std::string, schema::PropertyView>& properties, const char* name) {
  auto it = properties.find(name);
  return it != properties.end() && !it->second.type.empty();
}

// Gives nullptr for forms that are absent, not an array or empty, so callers need a single check
// before they loop.
Json* NonEmptyAccountForms(Json& publishArgs) {
  Json* forms = Member(publishArgs, "accountForms");
  return forms != nullptr && forms->is_array() && !forms->empty() ? forms : nullptr;
}

// A prefix test that ignores ASCII case: it looks for the opening of a topic element and does not
// check that the element is complete.
bool ContainsTopicElement(std::string_view text) {
  return core::AsciiLower(text).find("<topic") != std::string::npos;
}

}  // namespace

// The name is trimmed here because TopicHTMLTargetField trims its names before the lookup; both
// sides have to agree.
TopicHTMLPolicy TopicHTMLPolicyFromSchema(
    std::string_view platform, const std::map<std::string, schema::PropertyView>& properties) {
  TopicHTMLFields fields;
  fields.hasTopics = HasProperty(properties, "topics");
  fields.hasDescription = HasProperty(properties, "description");
  fields.hasContent = HasProperty(properties, "content");
  return {{core::TrimSpace(platform), fields}};
}

TopicHTMLPolicy TopicHTMLPolicyForPlatforms(const std::string& schemaDir,
                                            const std::vector<std::string>& platforms,
                                            std::string_view publishType) {
  TopicHTMLPolicy policy;
  const schema::Validator validator = schema::NewValidator(schemaDir);
  for (const auto& name : platforms) {
    auto document = validator.Schema(name, publishType);
    // A schema that does not load is skipped. If none loads, the policy stays empty, which
    // TopicHTMLTargetField reads as "description", not as "no field".
    if (!document.ok()) continue;
    // std::map::merge keeps the entry already there, so a platform listed twice keeps its first
    // one.
    policy.merge(TopicHTMLPolicyFromSchema(name, document->properties));
  }
  return policy;
}

// One answer serves all forms of the payload: a single platform with a description field is
// enough. A policy that has entries, but none with a description for these platforms, gives "" and
// so turns topic HTML off.
std::string TopicHTMLTargetField(const std::vector<std::string>& platforms,
                                 const TopicHTMLPolicy& policy) {
  if (policy.empty()) return "description";
  for (const auto& name : platforms) {
    auto it = policy.find(core::TrimSpace(name));
    if (it != policy.end() && it->second.hasDescription) return "description";
  }
  return "";
}

core::Json* NormalizeStandardPayload(std::string_view publishType,
                                     const std::vector<std::string>& platforms, core::Json& payload,
                                     const NormalizeOptions& options, NormalizationEvents* events) {
  Json* publishArgs = ExtractPublishArgs(payload);
  if (publishArgs == nullptr) return nullptr;
  // This has to come before the article step, which falls back on a form's cover that may only now
  // have been lifted out of contentPublishForm.
  NormalizeStandardPublishArgs(*publishArgs, publishType, platforms);
  if (options.copyArticleContent &&
      platform::ParsePublishType(core::TrimSpace(publishType)) == PublishType::kArticle) {
    CopyArticleContentIntoForms(*publishArgs, platforms);
  }
  // Stands in when no inspector is given. The walk still runs and removes the source keys; each
  // inspection then fails, and the null error list drops the failure.
  static const ResourceInspector kNoInspector;
  // Failures are reported by the preflight.
  ResolveResourceMetadata(payload, options.inspect ? *options.inspect : kNoInspector, nullptr);
  NormalizePlatformSpecificFields(publishType, platforms, *publishArgs, options.topicHTML, events);
  return publishArgs;
}

core::Json* NormalizeStandardPayloadForSchemaValidation(std::string_view publishType,
                                                        const std::vector<std::string>& platforms,
                                                        core::Json& payload,
                                                        NormalizationEvents* events,
                                                        const ResourceInspector& inspect) {
  // The options hold the address of inspect, which is good only for this call. topicHTML stays
  // nullptr, so descriptions are not rewritten.
  return NormalizeStandardPayload(publishType, platforms, payload,
                                  {.copyArticleContent = true, .inspect = &inspect}, events);
}

void NormalizeStandardPublishArgs(core::Json& publishArgs, std::string_view publishType,
                                  const std::vector<std::string>& platforms) {
  Json* forms = NonEmptyAccountForms(publishArgs);
  if (forms == nullptr) return;
  // Covers are held back only when an article goes to douban; CopyArticleContentIntoForms removes
  // them from the forms in that case. One douban entry among the platforms decides for every form.
  const bool contentCovers =
      !(platform::ParsePublishType(core::TrimSpace(publishType)) == PublishType::kArticle &&
        platform::AnyResolvesTo(platforms, platform::kDoubanKey));
  for (Json& form : *forms) {
    if (!form.is_object()) continue;
    // Shared values are copied before the form's own content is looked at, so they win over it:
    // with cover A in publishArgs, cover B in contentPublishForm and none in the form, the form
    // gets A.
    for (const char* key : {"video", "images", "cover", "coverKey"})
      CopyIfMissing(form, publishArgs, key);
    Json* content = Member(form, "contentPublishForm");
    if (content == nullptr || !content->is_object()) continue;
    if (contentCovers) CopyIfMissing(*content, publishArgs, "covers");
    for (const char* key : {"images", "cover", "coverKey"}) CopyIfMissing(form, *content, key);
  }
}

void CopyArticleContentIntoForms(core::Json& publishArgs,
                                 const std::vector<std::string>& platforms) {
  // A non-empty covers array is preferred; otherwise a single cover object is wrapped into an
  // array of one. An empty covers array counts as none and lets cover take over.
  Json sharedCovers;  // null: none
  if (const Json* covers = Member(publishArgs, "covers");
      covers != nullptr && covers->is_array() && !covers->empty()) {
    sharedCovers = *covers;
  } else if (const Json* cover = Member(publishArgs, "cover");
             cover != nullptr && cover->is_object()) {
    sharedCovers = Json::array({*cover});
  }
  Json* forms = NonEmptyAccountForms(publishArgs);
  if (forms == nullptr) return;
  const bool douban = platform::AnyResolvesTo(platforms, platform::kDoubanKey);
  const bool hasContent = !StringField(publishArgs, "content").empty();
  for (Json& form : *forms) {
    Json* content = Member(form, "contentPublishForm");
    if (content == nullptr || !content->is_object()) continue;
    // An empty body in publishArgs is not copied, while a content key the form already has is kept
    // even when it is empty.
    if (hasContent && Member(*content, "content") == nullptr)
      (*content)["content"] = publishArgs["content"];
    // For douban even the form's own covers are erased. Otherwise the shared covers fill the gap,
    // and the form's own cover is used only when there are no shared ones.
    if (douban) {
      content->erase("covers");
    } else if (!sharedCovers.is_null()) {
      if (Member(*content, "covers") == nullptr) (*content)["covers"] = sharedCovers;
    } else if (const Json* cover = Member(form, "cover");
               cover != nullptr && cover->is_object() && Member(*content, "covers") == nullptr) {
      (*content)["covers"] = Json::array({*cover});
    }
  }
}

void NormalizePlatformSpecificFields(std::string_view publishType,
                                     const std::vector<std::string>& platforms,
                                     core::Json& publishArgs, const TopicHTMLPolicy* topicHTML,
                                     NormalizationEvents* events) {
  Json* forms = NonEmptyAccountForms(publishArgs);
  if (forms == nullptr) return;
  const PlatformSet platformSet = BuildPlatformSet(platforms);
  // Without a policy the field is "", which skips the topic HTML step for all forms below.
  const std::string targetField =
      topicHTML != nullptr ? TopicHTMLTargetField(platforms, *topicHTML) : "";
  const PublishType type = platform::ParsePublishType(core::TrimSpace(publishType));
  // The Douyin cart rewrites need both a video or image-text type and a Douyin platform set; every
  // other combination takes the flat cart rewrite.
  const bool douyinCommerce = (type == PublishType::kVideo || type == PublishType::kImageText) &&
                              IsDouyinPlatformSet(platformSet);
  for (size_t i = 0; i < forms->size(); ++i) {
    Json* content = Member((*forms)[i], "contentPublishForm");
    if (content == nullptr || !content->is_object()) continue;
    // Paths in events start at accountForms, without the publishArgs prefix that the metadata
    // errors carry.
    const std::string formPath = "accountForms[" + std::to_string(i) + "].contentPublishForm";
    NormalizeDynamicObjectFields(*content, formPath, publishType, platformSet, events);
    if (!targetField.empty()) NormalizeTopicHTML(*content, targetField, formPath, events);
    if (douyinCommerce) {
      NormalizeDouyinShoppingCart(*content, formPath, events);
      NormalizeDouyinGroupShopping(*content, formPath, events);
    } else {
      NormalizeFlatShoppingCart(*content, formPath, events);
    }
  }
}

// Reads description whatever the target field is. A description without hashtags or topic elements
// gives an empty result and leaves the form untouched, surrounding blanks included.
void NormalizeTopicHTML(core::Json& contentPublishForm, const std::string& targetField,
                        const std::string& formPath, NormalizationEvents* events) {
  if (!contentPublishForm.is_object()) return;
  const std::string description = core::TrimSpace(StringField(contentPublishForm, "description"));
  if (description.empty()) return;
  // Text that already holds a topic element is taken as it is. Otherwise a second pass would find
  // the "#" inside the element and wrap the tag again.
  std::string result =
      ContainsTopicElement(description) ? description : BuildTopicHTMLFromDescription(description);
  if (result.empty()) return;
  const Json* current = Member(contentPublishForm, targetField);
  // Compared before the assignment below, which overwrites the value current points to. An
  // unchanged field records no event, so repeating the rewrite adds none.
  const bool same = current != nullptr && current->is_string() &&
                    current->get_ref<const std::string&>() == result;
  contentPublishForm[targetField] = std::move(result);
  if (same || events == nullptr) return;
  events->push_back({"description", formPath + "." + targetField, "description_topic_html",
                     "Normalized description hashtags into platform topic HTML.", ""});
}

std::string BuildTopicHTML(std::string_view description, const std::vector<std::string>& tags) {
  std::string elements;
  for (const auto& raw : tags) {
    std::string tag = core::TrimSpace(raw);
    if (tag.empty()) continue;
    // Tags may come with or without the "#": both "a" and "#a" give a topic named a and shown as
    // #a. A lone "#" has no name and is skipped.
    if (tag[0] != '#') tag = "#" + tag;
    std::string_view name = std::string_view(tag).substr(1);
    if (name.empty()) continue;
    elements += "<topic text=\"";
    elements += name;
    elements += "\">";
    elements += tag;
    elements += "</topic>";
  }
  std::string text = core::TrimSpace(description);
  // Without any topic the text is returned bare, not wrapped in a paragraph.
  if (elements.empty()) return text;
  if (text.empty()) return "<p>" + elements + "</p>";
  return "<p>" + text + "</p><p>" + elements + "</p>";
}

// Cuts each hashtag out of the text, then appends them all as topics after what is left. A tag
// ends at whitespace, "#" or an opening angle bracket, so "#a#b" is two tags and following markup
// is not swallowed.
std::string BuildTopicHTMLFromDescription(std::string_view description) {
  static const RE2 hashtag("#([^\\s#<]+)");
  const std::string text = core::TrimSpace(description);
  re2::StringPiece input(text);
  re2::StringPiece name;
  std::vector<std::string> tags;
  std::string remaining;
  // copied marks the end of the last tag. It and the match views point into text, which must
  // therefore stay unchanged until the loop and the final append are done.
  const char* copied = text.data();
  while (RE2::FindAndConsume(&input, hashtag, &name)) {
    const char* matchStart = name.data() - 1;  // the "#"
    remaining.append(copied, matchStart);
    copied = name.data() + name.size();
    tags.emplace_back("#").append(core::TrimSpaceView(std::string_view(name.data(), name.size())));
  }
  if (tags.empty()) return "";
  remaining.append(copied, text.data() + text.size());
  // Cutting a tag leaves the blanks on both sides: "Go #a now" becomes "Go", two spaces and "now".
  remaining = core::CollapseSpace(remaining);
  // Text that already opens with a paragraph tag is not wrapped in another; the topics follow it
  // as a paragraph of their own.
  if (core::AsciiLower(remaining.substr(0, 2)) == "<p") return remaining + BuildTopicHTML("", tags);
  return BuildTopicHTML(remaining, tags);
}

ScheduledTime NormalizeScheduledTime(const core::Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    // Fractions are refused before the range check, so they get their own message. A time in
    // seconds, such as 1700000000, passes here but fails the range.
    if (std::trunc(number) != number)
      return {std::nullopt, "must be an integer 13-digit Unix timestamp in milliseconds"};
    if (number < kMinScheduledTime || number >= kMaxScheduledTime)
      return {std::nullopt, kScheduledTimeProblem};
    return {number, ""};
  }
  if (!value.is_string()) return {std::nullopt, kScheduledTimeProblem};
  const std::string text = core::TrimSpace(value.get_ref<const std::string&>());
  // The length is taken after trimming. Thirteen characters cannot exceed 9999999999999, so only
  // the lower bound is left to check below, for input such as "0999999999999".
  if (text.size() != 13) return {std::nullopt, kScheduledTimeProblem};
  double number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {std::nullopt, "must contain digits only"};
    number = number * 10 + (c - '0');
  }
  if (number < kMinScheduledTime) return {std::nullopt, kScheduledTimeProblem};
  return {number, ""};
}

void NormalizeScheduledTimes(core::Json& value, std::vector<std::string>& errors) {
  // Depth first with an explicit stack, members in byte order of their keys.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    // Marks where this node's children begin on the stack, so that only they are reversed below.
    const size_t firstChild = pending.size();
    if (node->is_object()) {
      for (auto it = node->begin(); it != node->end(); ++it) {
        if (it.key() == "scheduledTime") {
          // A value that fails is reported and left unchanged. Even when it is an object or array,
          // the walk does not go into it.
          ScheduledTime time = NormalizeScheduledTime(it.value());
          if (time.millis) {
            it.value() = *time.millis;
          } else {
            errors.push_back("scheduledTime: " + time.problem);
          }
        } else if (it.value().is_structured()) {
          // Pointers on the stack stay valid because the walk replaces scheduledTime values in
          // place and neither adds nor removes members or elements.
          pending.push_back(&it.value());
        }
      }
    } else if (node->is_array()) {
      for (Json& element : *node) {
        if (element.is_structured()) pending.push_back(&element);
      }
    }
    // The stack is popped from the back: children pushed as A, B, C are turned into C, B, A so
    // that A is visited first and errors come in document order of the nested nodes.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
  }
}

}  // namespace vmer::publish
