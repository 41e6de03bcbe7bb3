/*
 * Rewrites a publish payload in place and then checks the result, collecting problem lines rather
 * than stopping at the first. PreflightWithTopicHTMLPolicy sets the order: shape test, resource
 * metadata, normalization, placeholder scan, type and platform checks, then one pass per account
 * form. The later checks depend on this order because they read what the rewrites left. The
 * helpers append to one shared error list and take a null pointer to mean that the cover, video or
 * content form is absent. Only a payload out of standard form, or one without account forms, ends
 * the run early.
 */
#include "publish/preflight.hpp"

#include "core/next_command.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "publish/metadata.hpp"
#include "publish/payload.hpp"
#include "publish/resource.hpp"

#include <re2/re2.h>

#include <cmath>
#include <cstdio>

namespace vmer::publish {
namespace {

using core::Json;
using core::Member;
using Lines = std::vector<std::string>;
using platform::PublishType;

// The limit itself is allowed: 524288 bytes pass and 524289 do not.
constexpr double kShipinhaoImageLimit = 524288;  // 512 KB

// A member of the wrong type counts as absent, so callers need only a null test before they read
// its fields.
const Json* ObjectMember(const Json& object, std::string_view key) {
  const Json* value = Member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

// The object in first wins. A value there that is not an object does not block the fallback: a
// text "cover" on the form still lets the content form's cover object be used.
const Json* FirstObjectMember(const Json& first, const Json* second, std::string_view key) {
  if (const Json* value = ObjectMember(first, key)) return value;
  return second != nullptr ? ObjectMember(*second, key) : nullptr;
}

// The whole string must be one pair of angle brackets around at least one character that is not a
// bracket, so text with an opening and a closing HTML tag does not match.
bool IsPlaceholder(const std::string& trimmed) {
  static const RE2 placeholder("<[^<>]+>");
  return RE2::FullMatch(trimmed, placeholder);
}

bool EndsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The dots and the bracket keep the match to a member named exactly "music": "$.music.url" and
// "$.music[0].playUrl" match, "$.bgmusic.url" does not.
bool IsMusicMetadataURLPath(std::string_view path) {
  return (EndsWith(path, ".url") || EndsWith(path, ".playUrl")) &&
         (Contains(path, ".music.") || Contains(path, ".music["));
}

// The whole-number size of a resource above the Shipinhao limit, as digits;
// "" when the size is missing, fractional or within the limit.
std::string OversizeBytes(const Json& resource) {
  const Json* size = Member(resource, "size");
  if (size == nullptr || !size->is_number()) return "";
  const double bytes = size->get<double>();
  // The empty string doubles as "no problem" for the callers: 600000.5 and 524288 both give "",
  // while 600000 gives "600000".
  if (std::trunc(bytes) != bytes || bytes <= kShipinhaoImageLimit) return "";
  // The largest finite double has 309 digits in this form, so the buffer holds it without cutting
  // it short.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", bytes);
  return digits;
}

void RequireUploadedVideoResource(const Json* video, const std::string& label, Lines& errors) {
  RequireUploadedResource(video, label, errors);
  // A video that is absent or not an object is left to the resource check above; only an object is
  // asked for its duration.
  if (video == nullptr || !video->is_object()) return;
  const Json* duration = Member(*video, "duration");
  // The duration must be a JSON number above zero: 0 or the text "12" is reported as missing.
  if (duration != nullptr && duration->is_number() && duration->get<double>() > 0) return;
  errors.push_back(
      label +
      ": missing uploaded video field \"duration\"; run \"vmer upload <file_path_or_url>\" with "
      "--auto-meta enabled and keep the returned duration");
}

void RequireCoverKey(const Json& form, const Json* content, const Json* cover,
                     const std::string& formPath, Lines& errors) {
  // The form's own key comes first, and an empty or null one falls back to the content form's. The
  // cover passed in may come from the other level, and the two are still compared.
  std::string coverKey = StringField(form, "coverKey");
  if (coverKey.empty() && content != nullptr) coverKey = StringField(*content, "coverKey");
  if (coverKey.empty()) {
    errors.push_back(formPath + ": missing coverKey");
    return;
  }
  if (cover == nullptr) return;
  const std::string key = StringField(*cover, "key");
  // A cover without a key adds no mismatch line. With coverKey "a" and cover.key "b" the line is
  // added.
  if (!key.empty() && key != coverKey)
    errors.push_back(formPath + ".coverKey: must match cover.key");
}

void RequireShipinhaoCoverSize(const Json* cover, const std::string& formPath, Lines& errors) {
  if (cover == nullptr) return;
  if (std::string bytes = OversizeBytes(*cover); !bytes.empty()) {
    errors.push_back(formPath + ".cover.size: 视频号封面不能超过 512KB，当前为 " + bytes +
                     " bytes");
  }
}

// Expects images to be an array, which CheckResources ensures by putting an empty one in place of
// a missing list.
void RequireShipinhaoImageSizes(const Json& images, const std::string& formPath, Lines& errors) {
  for (size_t j = 0; j < images.size(); ++j) {
    if (!images[j].is_object()) continue;
    if (std::string bytes = OversizeBytes(images[j]); !bytes.empty()) {
      errors.push_back(Indexed(formPath + ".images", j) +
                       ".size: 视频号图片不能超过 512KB，当前为 " + bytes + " bytes");
    }
  }
}

// The test runs once per matching platform name, so two Shipinhao spellings in the list give the
// same line twice.
void RequirePlatformConstraints(const std::vector<std::string>& platforms, const Json* cover,
                                const std::string& formPath, Lines& errors) {
  for (const auto& name : platforms) {
    if (platform::IsShipinhaoSpelling(name)) RequireShipinhaoCoverSize(cover, formPath, errors);
  }
}

void RequirePlatformImageTextConstraints(const std::vector<std::string>& platforms,
                                         const Json& images, const Json* cover,
                                         const std::string& formPath, Lines& errors) {
  for (const auto& name : platforms) {
    if (!platform::IsShipinhaoSpelling(name)) continue;
    RequireShipinhaoImageSizes(images, formPath, errors);
    RequireShipinhaoCoverSize(cover, formPath, errors);
  }
}

// What a dynamic object at this label is and the query that yields it.
std::pair<std::string, std::string> DynamicObjectRepairCommand(std::string_view label) {
  // The first match wins and the whole label is searched, so a location inside a shopping cart is
  // sent to the goods query.
  if (Contains(label, "shopping_cart") || Contains(label, "group_shopping") ||
      Contains(label, "shoppingCart") || Contains(label, "groupShopping")) {
    return {"shopping cart goods", std::string(core::next::kQueryGoods)};
  }
  if (Contains(label, "location")) return {"location", std::string(core::next::kQueryLocations)};
  if (Contains(label, "music")) return {"music", std::string(core::next::kQueryMusic)};
  if (Contains(label, "challenge") || Contains(label, "topics")) {
    return {"topic/challenge", std::string(core::next::kQueryChallenges)};
  }
  // Names such as "collection" or "miniapp" match nothing above; the error line then ends without
  // naming a query.
  return {"", ""};
}

// Starts with the colon because the caller joins it straight to the label.
std::string DynamicRawErrorSuffix(std::string_view label) {
  const auto [what, command] = DynamicObjectRepairCommand(label);
  std::string suffix =
      ": dynamic platform object must include complete \"raw\" data from a vmer query command";
  if (!command.empty()) suffix += "; " + what + " must be copied from " + command;
  return suffix;
}

// A missing form or an absent or empty article list ends the check with one line. After that, each
// article is checked on its own, so a bad one does not hide problems in the next.
void PreflightWeixinAccountArticle(const Json* platformForm, Lines& errors) {
  const std::string form =
      "publishArgs.platformForms[\"" + std::string(platform::kWeixinAccountName) + "\"]";
  if (platformForm == nullptr) {
    errors.push_back(form + ": missing required platform form");
    return;
  }
  const Json* articles = Member(*platformForm, "articles");
  if (articles == nullptr || !articles->is_array() || articles->empty()) {
    errors.push_back(form + ".articles: must contain 1-8 articles");
    return;
  }
  for (size_t i = 0; i < articles->size(); ++i) {
    const Json& article = (*articles)[i];
    const std::string prefix = Indexed(form + ".articles", i);
    if (!article.is_object()) {
      errors.push_back(prefix + ": must be an object");
      continue;
    }
    // Trimming makes a title of blanks count as missing, just like an absent or null one.
    if (core::TrimSpace(StringField(article, "title")).empty())
      errors.push_back(prefix + ".title: missing required field");
    if (core::TrimSpace(StringField(article, "content")).empty()) {
      errors.push_back(prefix + ".content: missing required field");
    }
    RequireUploadedResource(Member(article, "cover"), prefix + ".cover", errors);
    // Categories are optional; when present, they must carry the raw data of their query result.
    if (const Json* categories = Member(article, "categories")) {
      AssertRawObject(*categories, prefix + ".categories", errors);
    }
  }
}

// What stays the same for all account forms of one run. The two references point at the caller's
// list and into the payload, so the context must not outlive them.
struct FormContext {
  PublishType type;
  const std::vector<std::string>& platforms;
  const Json& publishArgs;
  bool weixinArticle;
};

// Picks the rules by publish type; a type that is none of the three adds nothing here. Resources
// are looked up on the form first and then on content, which may be null, but the lines name the
// form's path in both cases.
void CheckResources(const FormContext& ctx, const Json& form, const Json* content,
                    const std::string& prefix, Lines& errors) {
  const Json* cover = FirstObjectMember(form, content, "cover");
  if (ctx.type == PublishType::kVideo) {
    RequireUploadedVideoResource(FirstObjectMember(form, content, "video"), prefix + ".video",
                                 errors);
    RequireUploadedResource(cover, prefix + ".cover", errors);
    RequireCoverKey(form, content, cover, prefix, errors);
    RequirePlatformConstraints(ctx.platforms, cover, prefix, errors);
  } else if (ctx.type == PublishType::kImageText) {
    const Json* images = Member(form, "images");
    // An empty list on the form counts as missing here, so the content form's images are used
    // instead.
    if (images == nullptr || !images->is_array() || images->empty()) {
      images = content != nullptr ? Member(*content, "images") : nullptr;
    }
    // Stands in for a missing or malformed list, so the code below needs no null test and reports
    // it as having no images.
    static const Json kNoImages = Json::array();
    if (images == nullptr || !images->is_array()) images = &kNoImages;
    if (images->empty())
      errors.push_back(prefix + ".images: imageText publish requires at least one uploaded image");
    for (size_t j = 0; j < images->size(); ++j) {
      RequireUploadedResource(&(*images)[j], Indexed(prefix + ".images", j), errors);
    }
    RequireUploadedResource(cover, prefix + ".cover", errors);
    RequireCoverKey(form, content, cover, prefix, errors);
    RequirePlatformImageTextConstraints(ctx.platforms, *images, cover, prefix, errors);
  } else if (ctx.type == PublishType::kArticle && !ctx.weixinArticle) {
    // The article text is read from publishArgs, which the forms share, not from the account form.
    if (StringField(ctx.publishArgs, "content").empty()) {
      errors.emplace_back("publishArgs.content: article publish requires content");
    }
    // The test covers the whole platform list, so one Douban target lifts the cover requirement
    // from each form in the payload.
    if (!platform::AnyResolvesTo(ctx.platforms, platform::kDoubanKey)) {
      RequireUploadedResource(cover, prefix + ".cover", errors);
      RequireCoverKey(form, content, cover, prefix, errors);
    }
  } else if (ctx.type == PublishType::kArticle && cover != nullptr) {
    // For a WeChat official account article the form's cover is optional, but one that is given
    // must still be complete. The covers of the articles themselves are checked in
    // PreflightWeixinAccountArticle.
    RequireUploadedResource(cover, prefix + ".cover", errors);
    RequireCoverKey(form, content, cover, prefix, errors);
  }
}

void CheckAccountForm(const FormContext& ctx, const Json& form, size_t index,
                      PreflightResult& result) {
  Lines& errors = result.errors;
  const std::string prefix = Indexed("accountForms", index);
  if (!form.is_object()) {
    errors.push_back(prefix + ": must be an object");
    return;
  }
  std::string account = StringField(form, "platformAccountId");
  if (account.empty()) account = StringField(form, "account_id");
  if (account.empty()) {
    errors.push_back(prefix + ": missing platformAccountId");
  } else {
    // Recorded even when the form has other problems. Forms without an account add nothing, so
    // positions can shift: if only forms 0 and 2 name one, accountIDs[1] belongs to form 2.
    result.accountIDs.push_back(std::move(account));
  }
  const Json* content = ObjectMember(form, "contentPublishForm");
  // The checks go on with a null content form, so the form's other problems are still reported in
  // the same run.
  if (content == nullptr && !ctx.weixinArticle)
    errors.push_back(prefix + ": missing contentPublishForm");

  CheckResources(ctx, form, content, prefix, errors);

  // The walk starts at this form, so its root sign is replaced by the form's prefix: "$.cover.url"
  // in form 0 is reported as "accountForms[0].cover.url".
  Walk(form, "$", [&](const Json& value, const std::string& path) {
    if (!value.is_string() || !IsExternalURL(value.get_ref<const std::string&>())) return;
    if (ShouldIgnoreExternalURLPath(path)) return;
    errors.push_back(prefix + path.substr(1) +
                     ": external URL is not allowed in publish payload; upload resources first");
  });

  static const char* const kDynamicFields[] = {
      "location", "music",  "collection", "collections", "challenge",     "challenges",  "goods",
      "group",    "groups", "miniapp",    "miniapps",    "shopping_cart", "shoppingCart"};
  // Each name is optional and is looked up on both the form and its content form. Lists and single
  // objects need no separate handling, because AssertRawObject descends into arrays.
  for (const char* field : kDynamicFields) {
    if (const Json* value = Member(form, field))
      AssertRawObject(*value, prefix + "." + field, errors);
    if (content != nullptr) {
      if (const Json* value = Member(*content, field)) {
        AssertRawObject(*value, prefix + ".contentPublishForm." + field, errors);
      }
    }
  }
}

}  // namespace

bool IsWeixinAccountArticlePublish(const std::vector<std::string>& platforms,
                                   std::string_view publishType) {
  // The type is trimmed here, so callers may pass it as they received it.
  return platform::ParsePublishType(core::TrimSpace(publishType)) == PublishType::kArticle &&
         platform::AnyResolvesTo(platforms, platform::kWeixinAccountKey);
}

void AssertRawObject(const core::Json& value, const std::string& label,
                     std::vector<std::string>& errors) {
  if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) AssertRawObject(value[i], Indexed(label, i), errors);
    return;
  }
  if (!value.is_object()) return;
  // Only the wrapped object is judged, not the wrapper's other members. A "data" member that is
  // not an object does not count as a wrapper.
  if (const Json* data = ObjectMember(value, "data")) {
    AssertRawObject(*data, label + ".data", errors);
    return;
  }
  // One non-null identifying member is enough to make the object a query result, which then needs
  // "raw" as an object. An "id" of 5 without "raw" gives a line; an "id" of null alone gives none.
  bool dynamic = false;
  for (const char* key : {"mivoraId", "mivoraName", "id", "name"}) {
    const Json* member = Member(value, key);
    dynamic = dynamic || (member != nullptr && !member->is_null());
  }
  if (dynamic && ObjectMember(value, "raw") == nullptr)
    errors.push_back(label + DynamicRawErrorSuffix(label));
}

bool ShouldIgnoreExternalURLPath(std::string_view path) {
  if (Contains(path, ".raw.") || EndsWith(path, ".raw")) return true;
  if (IsMusicMetadataURLPath(path)) return true;
  // Both parts are needed: "$.shopping_cart[0].images[1]" may keep its address, while
  // "$.images[1].url" may not.
  if (Contains(path, ".images[") &&
      (Contains(path, ".shopping_cart[") || Contains(path, ".shoppingCart["))) {
    return true;
  }
  return EndsWith(path, ".mivoraImageUrl") || EndsWith(path, ".mivoraImage");
}

PreflightResult PreflightWithTopicHTMLPolicy(std::string_view publishType,
                                             const std::vector<std::string>& platforms,
                                             core::Json& payload,
                                             const TopicHTMLPolicy& topicPolicy,
                                             NormalizationEvents* events,
                                             const ResourceInspector& inspect) {
  PreflightResult result;
  Lines& errors = result.errors;
  const std::string type = core::TrimSpace(publishType);
  // The steps below rely on the standard form, so nothing is rewritten or checked further when
  // this fails.
  if (auto shape = RequireStandardPayload(&payload); !shape.ok()) {
    errors.push_back(shape.error().message);
    return result;
  }
  ResolveResourceMetadata(payload, inspect, &errors);
  // On nullptr the problem is already in errors. The rewrites are skipped, but the type and
  // platform checks still run.
  Json* publishArgs = ValidateAndExtractPublishArgs(type, platforms, payload, errors);
  if (publishArgs != nullptr) {
    NormalizeStandardPublishArgs(*publishArgs, type, platforms);
    NormalizePlatformSpecificFields(type, platforms, *publishArgs, &topicPolicy, events);
    NormalizeScheduledTimes(*publishArgs, errors);
    // Scans after the rewrites, so it sees the values they leave behind.
    Walk(*publishArgs, "$", [&](const Json& value, const std::string& path) {
      if (!value.is_string()) return;
      const std::string trimmed = core::TrimSpace(value.get_ref<const std::string&>());
      if (!IsPlaceholder(trimmed)) return;
      // Drops the root sign and the dot after it, so "$.title" is reported as "title".
      errors.push_back(
          path.substr(path.size() > 1 ? 2 : 1) + ": unresolved template placeholder " +
          core::Quote(trimmed) +
          "; run prepare/schema fields (and schema get if needed) and replace template values "
          "before validate/publish");
    });
  }
  const PublishType kind = platform::ParsePublishType(type);
  // An unsupported type does not end the run, and neither does an empty platform list; the account
  // forms are still checked.
  if (kind == PublishType::kOther) {
    errors.push_back("publish type " + core::Quote(type) +
                     " is not supported; expected video, imageText, or article");
  }
  if (platforms.empty()) errors.emplace_back("at least one target platform is required");

  const bool weixinArticle = IsWeixinAccountArticlePublish(platforms, type);
  // Looked up only after the rewrites, which could replace the array and leave an earlier pointer
  // dangling.
  const Json* forms = publishArgs != nullptr ? Member(*publishArgs, "accountForms") : nullptr;
  // This return also covers a null publishArgs, which is why the lines below may dereference it.
  if (forms == nullptr || !forms->is_array() || forms->empty()) {
    errors.emplace_back("payload.accountForms must be a non-empty array");
    return result;
  }
  // Runs once per payload, outside the loop, because the platform form belongs to publishArgs and
  // not to one account.
  if (weixinArticle) PreflightWeixinAccountArticle(WeixinAccountPlatformForm(*publishArgs), errors);
  const FormContext ctx{kind, platforms, *publishArgs, weixinArticle};
  for (size_t i = 0; i < forms->size(); ++i) CheckAccountForm(ctx, (*forms)[i], i, result);
  return result;
}

}  // namespace vmer::publish
