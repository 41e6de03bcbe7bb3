/*
 * Assembles the task-set request body: payload keys are copied first, pinned fields overwrite
 * them, article content is stripped from the account forms, and the outer fields still lacking are
 * filled last from ordered candidate lists. The lookup helpers pass a null pointer on, so a chain
 * of lookups through a missing branch ends as an absent candidate instead of an error. Candidates
 * point into the body being built, and the chosen value is copied out before the body is written.
 * The draft checks at the end read a body without changing it.
 */
#include "publish/body.hpp"

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "publish/payload.hpp"

#include <cmath>
#include <optional>

namespace vmer::publish {
namespace {

using platform::PublishType;

constexpr const char* kFirstForm = "publishArgs.accountForms[0]";

// One place a value may come from. The pointer is borrowed from the body and may be null; the
// order of candidates in a list is their priority.
struct Candidate {
  const core::Json* value;
  std::string sourcePath;
};

// The trimmed text of a value; absent and null are empty.
std::string Text(const core::Json* value) {
  return value ? core::TrimSpace(core::GenericText(*value)) : "";
}

// A null object gives null, which lets calls nest without a check at each level.
const core::Json* Get(const core::Json* object, std::string_view key) {
  return object ? core::Member(*object, key) : nullptr;
}

// Elements that are not objects are skipped: for [null, {"title": "A"}] the second element is
// returned.
const core::Json* FirstObject(const core::Json* list) {
  if (list == nullptr || !list->is_array()) return nullptr;
  for (const auto& item : *list) {
    if (item.is_object()) return &item;
  }
  return nullptr;
}

// A value of the wrong type is treated like a missing one.
const core::Json* AsObject(const core::Json* value) {
  return value && value->is_object() ? value : nullptr;
}

const core::Json* WeixinAccountForm(const core::Json* publishArgs) {
  return publishArgs ? WeixinAccountPlatformForm(*publishArgs) : nullptr;
}

// Keeps the JSON type of the value, as a cover may be an object. Only absent and null are passed
// over: an empty string or empty object ends the search.
std::optional<InferredField> FirstNonNilCandidate(const std::vector<Candidate>& candidates) {
  for (const auto& c : candidates) {
    if (c.value != nullptr && !c.value->is_null()) return InferredField{*c.value, c.sourcePath};
  }
  return std::nullopt;
}

// Judges each candidate by its trimmed text and stores that text as a JSON string, not the
// original value. Blank strings are passed over.
std::optional<InferredField> FirstNonEmptyCandidate(const std::vector<Candidate>& candidates) {
  for (const auto& c : candidates) {
    std::string text = Text(c.value);
    if (!text.empty()) return InferredField{core::Json(std::move(text)), c.sourcePath};
  }
  return std::nullopt;
}

// Built by appending: g++ 12 reports a false -Warray-bounds for the
// temporaries of a + chain here when the file is compiled on its own.
std::string FormPath(const char* key) {
  std::string path(kFirstForm);
  path += '.';
  path += key;
  return path;
}
std::string ContentFormPath(const char* key) {
  std::string path(kFirstForm);
  path += ".contentPublishForm.";
  path += key;
  return path;
}
// The platform's name stands in the brackets in place of an index: "digest" gives
// publishArgs.platformForms[微信公众号].articles[0].digest.
std::string ArticlePath(const char* key) {
  return "publishArgs.platformForms[" + std::string(platform::kWeixinAccountName) +
         "].articles[0]." + key;
}

std::optional<InferredField> InferOuterDesc(std::string_view publishType,
                                            const core::Json* publishArgs,
                                            const core::Json* contentForm,
                                            const core::Json* article) {
  // An article prefers the WeChat article's own fields: with a blank digest and the title "A",
  // desc becomes "A" and its source path ends in "title". Account forms are read at "desc" for
  // articles but at "description" for the other types.
  if (platform::ParsePublishType(core::TrimSpace(publishType)) == PublishType::kArticle) {
    return FirstNonEmptyCandidate({
        {Get(article, "digest"), ArticlePath("digest")},
        {Get(article, "title"), ArticlePath("title")},
        {Get(article, "content"), ArticlePath("content")},
        {Get(contentForm, "desc"), ContentFormPath("desc")},
        {Get(contentForm, "title"), ContentFormPath("title")},
        {Get(publishArgs, "content"), "publishArgs.content"},
        {Get(contentForm, "content"), ContentFormPath("content")},
    });
  }
  return FirstNonEmptyCandidate({
      {Get(contentForm, "description"), ContentFormPath("description")},
      {Get(contentForm, "title"), ContentFormPath("title")},
      {Get(publishArgs, "content"), "publishArgs.content"},
      {Get(contentForm, "content"), ContentFormPath("content")},
  });
}

// Fills the task set's outer fields the body lacks; returns what it filled.
InferredFields NormalizePublishEnvelope(core::Json& body, std::string_view publishType) {
  InferredFields inferred;
  // These pointers reach into body and stay in use while keys are added to it, so publishArgs must
  // not be replaced or erased within this function.
  const core::Json* publishArgs = AsObject(Get(&body, "publishArgs"));
  const core::Json* form = FirstObject(Get(publishArgs, "accountForms"));
  const core::Json* contentForm = AsObject(Get(form, "contentPublishForm"));
  const core::Json* article = FirstObject(Get(WeixinAccountForm(publishArgs), "articles"));

  auto put = [&](const char* name, std::optional<InferredField> field) {
    if (!field) return;
    // Both the body and the report need the value, so it is copied before the field is moved into
    // the report.
    core::Json value = field->value;
    inferred[name] = std::move(*field);
    body[name] = std::move(value);
  };

  // Presence alone decides here, so an explicit null cover is kept. coverKey and desc below are
  // judged by their text, so null or blanks there are replaced.
  if (!body.contains("cover")) {
    put("cover", FirstNonNilCandidate({
                     {Get(publishArgs, "cover"), "publishArgs.cover"},
                     {Get(form, "cover"), FormPath("cover")},
                     {Get(contentForm, "cover"), ContentFormPath("cover")},
                     {Get(article, "cover"), ArticlePath("cover")},
                 }));
  }
  // Must follow the cover step, because the last candidate reads the outer cover that may just
  // have been filled. If only contentPublishForm.cover is set, to {"key": "k1"}, cover is copied
  // from there and coverKey becomes "k1" with the source "cover.key".
  if (Text(Get(&body, "coverKey")).empty()) {
    put("coverKey", FirstNonEmptyCandidate({
                        {Get(publishArgs, "coverKey"), "publishArgs.coverKey"},
                        {Get(form, "coverKey"), FormPath("coverKey")},
                        {Get(contentForm, "coverKey"), ContentFormPath("coverKey")},
                        {Get(article, "coverKey"), ArticlePath("coverKey")},
                        {Get(Get(article, "cover"), "key"), ArticlePath("cover.key")},
                        {Get(Get(&body, "cover"), "key"), "cover.key"},
                    }));
  }
  if (Text(Get(&body, "desc")).empty()) {
    put("desc", InferOuterDesc(publishType, publishArgs, contentForm, article));
  }
  // An existing flag keeps whatever value it has, even null; only a missing one becomes false.
  for (const char* flag : {"isDraft", "isAppContent"}) {
    if (!body.contains(flag)) put(flag, InferredField{core::Json(false), "default"});
  }
  return inferred;
}

// The article body travels in publishArgs.content, not in the forms.
void StripArticleContentFromForms(core::Json& body) {
  // The type is read from the body, so publishType must be set there before this runs.
  if (platform::ParsePublishType(StringField(body, "publishType")) != PublishType::kArticle) return;
  auto* forms = core::Member(body, "publishArgs");
  forms = forms ? core::Member(*forms, "accountForms") : nullptr;
  if (forms == nullptr || !forms->is_array()) return;
  for (auto& form : *forms) {
    auto* content = core::Member(form, "contentPublishForm");
    if (content && content->is_object()) content->erase("content");
  }
}

// pubType as a whole number when it is a number.
std::optional<double> PubType(const core::Json* object) {
  const auto* value = Get(object, "pubType");
  if (value == nullptr || !value->is_number()) return std::nullopt;
  // The fraction is cut off, so 0.5 counts as 0. A string such as "0" is not a number and gives no
  // result above.
  return std::trunc(value->get<double>());
}

}  // namespace

core::OrderedJson ToJson(const InferredField& f) {
  core::OrderedJson j = core::OrderedJson::object();
  j["value"] = core::OrderedJson(f.value);
  j["sourcePath"] = f.sourcePath;
  return j;
}

core::OrderedJson ToJson(const InferredFields& fields) {
  core::OrderedJson j = core::OrderedJson::object();
  for (const auto& [name, field] : fields) j[name] = ToJson(field);
  return j;
}

PublishBody BuildPublishBodyWithInferred(const core::Json& payload, const core::Json* publishArgs,
                                         std::string_view publishType,
                                         const std::vector<std::string>& platforms,
                                         std::string_view channel, std::string_view clientId) {
  PublishBody out;
  core::Json& body = out.body;
  body = core::Json::object();
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) {
      // publishArgs is left out because the normalised argument takes its place below, never the
      // payload's own copy.
      if (key != "action" && key != "publishArgs") body[key] = value;
    }
  }
  body["publishArgs"] = publishArgs ? *publishArgs : core::Json();
  body["publishType"] = core::TrimSpace(publishType);
  body["platforms"] = platforms;
  body["publishChannel"] = channel.empty() ? std::string("cloud") : std::string(channel);
  if (channel == "local" && !clientId.empty()) {
    // The payload loop may have copied a clientId, so it has to be removed here: channel "cloud"
    // with a payload clientId "c1" sends none.
    body["clientId"] = std::string(clientId);
  } else {
    body.erase("clientId");
  }
  // Runs after publishArgs was copied in, so the caller's forms keep their content, and before the
  // inference, so an article's desc is not drawn from the form content removed here.
  StripArticleContentFromForms(body);
  out.inferred = NormalizePublishEnvelope(body, publishType);
  return out;
}

core::Json BuildPublishBody(const core::Json& payload, const core::Json* publishArgs,
                            std::string_view publishType, const std::vector<std::string>& platforms,
                            std::string_view channel, std::string_view clientId) {
  return BuildPublishBodyWithInferred(payload, publishArgs, publishType, platforms, channel,
                                      clientId)
      .body;
}

bool IsPlatformDraftPublish(const core::Json& body) {
  const core::Json* publishArgs = AsObject(Get(&body, "publishArgs"));
  // A numeric pubType on the WeChat form decides alone: 1 there gives false even if the first
  // account form has 0. Without one, the account form is asked.
  if (const core::Json* weixin = WeixinAccountForm(publishArgs)) {
    if (auto pubType = PubType(weixin)) return *pubType == 0;
  }
  const core::Json* form = FirstObject(Get(publishArgs, "accountForms"));
  if (auto pubType = PubType(AsObject(Get(form, "contentPublishForm")))) return *pubType == 0;
  return false;
}

bool InferMivoraDraft(const core::Json& body) {
  const auto* draft = core::Member(body, "isDraft");
  // Only the boolean true counts; the string "true" or the number 1 gives false.
  return draft && draft->is_boolean() && draft->get<bool>();
}

}  // namespace vmer::publish
