/*
 * Builds publish payload skeletons from a parsed schema document, with defaults or placeholder
 * text in the slots to be edited. Both payload builders turn schema properties into JSON through
 * BuildTemplateValue and BuildTemplateObject, which call each other for nested objects, then add
 * media placeholders by publish type and wrap the account form in a common envelope. An
 * official-account article takes a different route: its fields go under publishArgs.platformForms
 * instead of the account's contentPublishForm. Each call builds fresh JSON and leaves the document
 * unchanged.
 */
#include "schema/template.hpp"

#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "schema/field_tree.hpp"

namespace vmer::schema {
namespace {

using platform::PublishType;

constexpr const char* kUploadKey = "<从 vmer upload 获取>";
constexpr const char* kCoverKey = "<与 cover.key 一致>";

core::Json ImageObject() {
  return core::Json{{"key", kUploadKey},
                    {"size", 0},
                    {"width", 0},
                    {"height", 0},
                    {"format", "<png|jpg|jpeg|webp>"}};
}

core::Json VideoObject() {
  return core::Json{{"key", kUploadKey},     {"size", 0},    {"width", 0}, {"height", 0},
                    {"format", "<mp4|mov>"}, {"duration", 0}};
}

core::Json Envelope(const Document& doc, core::Json accountForm) {
  core::Json payload = core::Json::object();
  payload["action"] = "publish";
  payload["publishType"] = doc.type;
  payload["platforms"] = core::Json::array({platform::ChineseName(doc.platform)});
  // Both builders later add "platformForms" or "content" beside this list, so publishArgs has to
  // be an object by the time this returns.
  payload["publishArgs"] =
      core::Json{{"accountForms", core::Json::array({std::move(accountForm)})}};
  return payload;
}

// An uploaded resource the form requires: a required object with a key.
bool IsRequiredResource(const PropertyView& view) {
  return view.required && view.type == "object" && view.properties.count("key") > 0;
}

// One element for each required list of objects that the template left
// empty (an official-account article package needs one article to fill),
// with an uploaded-image placeholder for each resource the element needs.
void AddListElements(core::Json& object, const PropertyViews& properties) {
  for (const auto& [name, view] : properties) {
    if (!view.required || !view.items || view.items->type != "object") continue;
    auto it = object.find(name);
    // BuildTemplateValue leaves the list empty when its item schema yields no value, for instance
    // when the item is an object not marked required. A list that already has an element keeps it.
    if (it == object.end() || !it->is_array() || !it->empty()) continue;
    core::Json element = BuildTemplateObject(view.items->properties);
    for (const auto& [field, sub] : view.items->properties) {
      // Replaces the generic object built from the resource's own required properties with the
      // full image placeholder.
      if (IsRequiredResource(sub)) element[field] = ImageObject();
    }
    // The placeholder text refers to cover.key, so it is added only when the element really has a
    // cover.
    if (view.items->properties.count("coverKey") && element.contains("cover")) {
      element["coverKey"] = kCoverKey;
    }
    it->push_back(std::move(element));
  }
}

}  // namespace

std::string TemplateFillStep(const Document& doc) {
  if (IsOfficialAccountArticle(doc)) {
    const std::string official(platform::kWeixinAccountName);
    return "填写 platformAccountId 和 publishArgs.platformForms[\"" + official +
           "\"] 的文章字段（articles、pubType）；accountForms[] 只声明目标账号，不填 "
           "contentPublishForm";
  }
  return "填写 platformAccountId 和 contentPublishForm 业务字段";
}

std::optional<core::Json> BuildTemplateValue(const std::string& name, const PropertyView& view) {
  // The order of these checks matters. An explicit value wins over everything, and the required
  // test comes after const, default and enum, so an optional property with default 1 still appears
  // as 1, while an optional one with none of the three is dropped. A null const or default counts
  // as absent.
  if (view.constValue && !view.constValue->is_null()) return *view.constValue;
  if (view.defaultValue && !view.defaultValue->is_null()) return *view.defaultValue;
  if (!view.enumValues.empty()) return view.enumValues.front();
  if (!view.required) return std::nullopt;
  if (view.type == "number" || view.type == "integer") return core::Json(0);
  if (view.type == "boolean") return core::Json(false);
  if (view.type == "object") return BuildTemplateObject(view.properties);
  if (view.type == "array") {
    core::Json list = core::Json::array();
    if (view.items) {
      // The element is built under the list's own name: a required plain string item of "tags"
      // gives ["<tags>"].
      if (auto element = BuildTemplateValue(name, *view.items)) list.push_back(std::move(*element));
    }
    return list;
  }
  return core::Json("<" + name + ">");
}

core::Json BuildTemplateObject(const PropertyViews& properties) {
  core::Json object = core::Json::object();
  for (const auto& [name, view] : properties) {
    if (auto value = BuildTemplateValue(name, view)) object[name] = std::move(*value);
  }
  return object;
}

void AddRequiredAccountResources(core::Json& accountForm, const Document& doc) {
  const PublishType type = platform::ParsePublishType(doc.type);
  if (type == PublishType::kVideo) {
    accountForm["video"] = VideoObject();
    accountForm["cover"] = ImageObject();
    accountForm["coverKey"] = kCoverKey;
    // Unlike the video and cover, this one depends on the platform, so it is added only when the
    // schema declares it.
    if (doc.properties.count("horizontalCover")) accountForm["horizontalCover"] = ImageObject();
  } else if (type == PublishType::kImageText) {
    accountForm["images"] = core::Json::array({ImageObject()});
    accountForm["cover"] = ImageObject();
    accountForm["coverKey"] = kCoverKey;
  }
}

core::Json BuildPayloadTemplate(const Document& doc) {
  const bool official = IsOfficialAccountArticle(doc);
  const bool article = platform::ParsePublishType(doc.type) == PublishType::kArticle;
  // A copy, because keys are erased below and the official-account branch still needs the full
  // set.
  PropertyViews business = doc.properties;
  // For these articles the body is written once, in publishArgs.content, and not repeated in the
  // account form.
  if (article && !official) business.erase("content");
  for (const auto& name : AccountLevelResourceKeys(doc.type)) business.erase(name);

  core::Json accountForm = core::Json::object();
  accountForm["platformAccountId"] = "<platformAccountId>";
  // An official-account article's fields live in its platform form only;
  // the account form just names the account.
  if (!official) accountForm["contentPublishForm"] = BuildTemplateObject(business);
  AddRequiredAccountResources(accountForm, doc);

  core::Json payload = Envelope(doc, std::move(accountForm));
  payload["publishChannel"] = "cloud";
  if (official) {
    core::Json form = BuildTemplateObject(doc.properties);
    // Must follow BuildTemplateObject, since it fills only lists already present in the form.
    AddListElements(form, doc.properties);
    payload["publishArgs"]["platformForms"] =
        core::Json{{platform::kWeixinAccountName, std::move(form)}};
  } else if (article) {
    payload["publishArgs"]["content"] = "<content>";
  }
  if (article) payload["desc"] = "<desc>";
  return payload;
}

core::Json BuildMinimalPayloadTemplate(const Document& doc) {
  const bool official = IsOfficialAccountArticle(doc);
  const bool article = platform::ParsePublishType(doc.type) == PublishType::kArticle;
  core::Json requiredFields = core::Json::object();
  for (const auto& [name, view] : doc.properties) {
    // Optional properties are skipped even when they have a default, which is what keeps this
    // skeleton smaller than the full template.
    if (!view.required || (article && name == "content")) continue;
    if (auto value = BuildTemplateValue(name, view)) requiredFields[name] = std::move(*value);
  }

  core::Json accountForm = core::Json::object();
  accountForm["platformAccountId"] = "<从 accounts list 获取>";
  if (official) {
    accountForm["platformName"] = platform::kWeixinAccountName;
  } else {
    accountForm["contentPublishForm"] = requiredFields;
  }
  AddRequiredAccountResources(accountForm, doc);

  core::Json payload = Envelope(doc, std::move(accountForm));
  if (official) {
    payload["publishArgs"]["platformForms"] =
        core::Json{{platform::kWeixinAccountName, std::move(requiredFields)}};
  } else if (article) {
    payload["publishArgs"]["content"] = "<从正文生成>";
  }
  if (article) payload["desc"] = "<任务描述>";
  return payload;
}

}  // namespace vmer::schema
