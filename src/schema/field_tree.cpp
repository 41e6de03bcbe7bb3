/*
 * Derives the field tree of a whole publish payload from the document of one platform form. The
 * platform's own fields go under publishArgs.accountForms[].contentPublishForm, less those that
 * the payload carries at a higher level; an official account article lists them under
 * publishArgs.platformForms instead. IsOfficialAccountArticle and
 * ContentPublishFormFieldsForEnvelope decide that split for all the builders, so a change there
 * shows in each tree. The source document is only read; the trees are built from copies.
 */
#include "schema/field_tree.hpp"

#include "platform/platform.hpp"
#include "platform/publish_type.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace vmer::schema {
namespace {

using platform::PublishType;

PropertyView View(std::string type, bool required = false) {
  PropertyView v;
  v.type = std::move(type);
  v.required = required;
  return v;
}

// Both views are taken by value, so callers can pass temporaries or move into them without copying
// a subtree.
PropertyView WithItems(PropertyView array, PropertyView items) {
  array.items = std::make_unique<PropertyView>(std::move(items));
  return array;
}

// An uploaded resource object; the video variant has a required duration.
PropertyView MediaObjectView(bool video, bool required) {
  PropertyView v = View("object", required);
  // Required within the object, even where the object is optional: a cover may be left out, but
  // one that is given needs its key.
  v.properties["key"] = View("string", true);
  v.properties["size"] = View("integer");
  v.properties["width"] = View("integer");
  v.properties["height"] = View("integer");
  v.properties["format"] = View("string");
  if (video) v.properties["duration"] = View("number", true);
  return v;
}

bool HasProperty(const Document& doc, const char* name) {
  return doc.properties.find(name) != doc.properties.end();
}

// The account form's fields with their required flags and the images
// minimum for the document's type.
PropertyViews AccountFormProperties(const Document& doc) {
  const PublishType type = platform::ParsePublishType(doc.type);
  const bool video = type == PublishType::kVideo;
  const bool imageText = type == PublishType::kImageText;
  PropertyViews form;
  form["platformAccountId"] = View("string", true);
  form["account_id"] = View("string");
  // Every resource is listed whatever the type, and only the required flags change. For
  // image-text, images, cover and coverKey are required and video is optional; for an article all
  // of them are optional.
  form["video"] = MediaObjectView(true, video);
  PropertyView images = WithItems(View("array", imageText), MediaObjectView(false, false));
  // The required flag alone would still allow an empty array.
  if (imageText) images.minItems = 1;
  form["images"] = std::move(images);
  form["cover"] = MediaObjectView(false, video || imageText);
  form["coverKey"] = View("string", video || imageText);
  // Being named in the platform's schema is enough to make it required for a video; the flag it
  // has there is not consulted.
  form["horizontalCover"] = MediaObjectView(false, video && HasProperty(doc, "horizontalCover"));
  if (IsOfficialAccountArticle(doc)) {
    // Left without members, because PublishArgsProperties lists this form's fields under
    // platformForms.
    form["contentPublishForm"] = View("object");
  } else {
    PropertyView business = View("object", true);
    business.properties = ContentPublishFormFieldsForEnvelope(doc);
    form["contentPublishForm"] = std::move(business);
  }
  return form;
}

PropertyViews PublishArgsProperties(const Document& doc) {
  PropertyViews args;
  args["cover"] = View("object");
  args["coverKey"] = View("string");
  PropertyView form = View("object");
  form.properties = AccountFormProperties(doc);
  PropertyView accountForms = WithItems(View("array", true), std::move(form));
  accountForms.minItems = 1;
  args["accountForms"] = std::move(accountForms);
  if (IsOfficialAccountArticle(doc)) {
    PropertyView official = View("object", true);
    // Nothing is taken out here, so "content" stays among these fields, and no separate
    // publishArgs.content is listed for this form.
    official.properties = doc.properties;
    PropertyView platformForms = View("object");
    platformForms.properties[std::string(platform::kWeixinAccountName)] = std::move(official);
    args["platformForms"] = std::move(platformForms);
  } else {
    // For an article this is the field that ContentPublishFormFieldsForEnvelope takes out of the
    // form, so it appears once in the tree. For other types it is optional, and a "content" field
    // of the form stays where it is.
    args["content"] = View("string", platform::ParsePublishType(doc.type) == PublishType::kArticle);
  }
  return args;
}

}  // namespace

// The platform comes from a file name and may be an alias, so it is compared by its canonical key.
bool IsOfficialAccountArticle(const Document& doc) {
  return platform::ParsePublishType(doc.type) == PublishType::kArticle &&
         platform::CanonicalKey(doc.platform) == platform::kWeixinAccountKey;
}

// These names are removed from the form because AccountFormProperties lists them one level up. A
// new account-level resource has to be added in both places, or it appears twice or not at all.
// Articles and unrecognised types get an empty list, so nothing is removed for them on this
// account.
std::vector<std::string> AccountLevelResourceKeys(std::string_view publishType) {
  switch (platform::ParsePublishType(publishType)) {
    case PublishType::kVideo: return {"video", "cover", "coverKey", "horizontalCover"};
    case PublishType::kImageText: return {"images", "cover", "coverKey"};
    default: return {};
  }
}

// Only top-level names are removed; a nested field of the same name stays. Erasing a name that is
// absent does nothing, so callers may pass the full list for any platform.
PropertyViews ClonePropertyViewsWithoutKeys(const PropertyViews& fields,
                                            const std::vector<std::string>& names) {
  PropertyViews clone = fields;
  for (const auto& name : names) clone.erase(name);
  return clone;
}

PropertyViews ContentPublishFormFieldsForEnvelope(const Document& doc) {
  if (IsOfficialAccountArticle(doc)) return {};
  if (platform::ParsePublishType(doc.type) == PublishType::kArticle)
    return ClonePropertyViewsWithoutKeys(doc.properties, {"content"});
  // A video form with title, cover and tags keeps title and tags, as cover is already an
  // account-level field.
  return ClonePropertyViewsWithoutKeys(doc.properties, AccountLevelResourceKeys(doc.type));
}

PropertyViews BuildStandardPublishFieldView(const Document& doc) {
  PropertyViews top;
  PropertyView action = View("string", true);
  action.constValue = core::Json("publish");
  top["action"] = std::move(action);

  PropertyView publishType = View("string", true);
  publishType.constValue = core::Json(doc.type);
  top["publishType"] = std::move(publishType);

  PropertyView platformName = View("string");
  // The document holds the platform part of the file name, while the payload states the Chinese
  // name, so the one permitted value is translated.
  platformName.enumValues = {core::Json(platform::ChineseName(doc.platform))};
  PropertyView platforms = WithItems(View("array", true), std::move(platformName));
  platforms.minItems = 1;
  top["platforms"] = std::move(platforms);

  PropertyView publishArgs = View("object", true);
  publishArgs.properties = PublishArgsProperties(doc);
  top["publishArgs"] = std::move(publishArgs);

  PropertyView channel = View("string");
  channel.defaultValue = core::Json("cloud");
  channel.enumValues = {core::Json("cloud"), core::Json("local")};
  top["publishChannel"] = std::move(channel);

  top["clientId"] = View("string");
  top["cover"] = View("object");
  top["coverKey"] = View("string");
  top["desc"] = View("string");
  for (const char* flag : {"isDraft", "isAppContent"}) {
    PropertyView v = View("boolean");
    // A false default is still printed, since ToJson leaves out only null.
    v.defaultValue = core::Json(false);
    top[flag] = std::move(v);
  }
  return top;
}

Document BuildStandardPublishSchema(const Document& doc) {
  Document whole;
  whole.key = doc.key;
  whole.platform = doc.platform;
  whole.type = doc.type;
  whole.file = doc.file;
  whole.rootSchema = doc.rootSchema;
  whole.title = doc.title + " Payload";
  // The same four fields that BuildStandardPublishFieldView flags as required; the two must be
  // changed together.
  whole.required = {"action", "publishType", "platforms", "publishArgs"};
  whole.additionalProperties = true;
  whole.properties = BuildStandardPublishFieldView(doc);
  return whole;
}

// A shallower outline than AccountFormProperties: the resources appear as bare types, without
// members, required flags or minimum counts, and only the business form is spelled out.
PropertyView BuildAccountFormSchema(const Document& doc) {
  PropertyView form = View("object", true);
  form.properties["platformAccountId"] = View("string", true);
  form.properties["account_id"] = View("string");
  form.properties["video"] = View("object");
  form.properties["images"] = View("array");
  form.properties["cover"] = View("object");
  form.properties["coverKey"] = View("string");
  if (IsOfficialAccountArticle(doc)) {
    form.properties["contentPublishForm"] = View("object");
  } else {
    PropertyView business = View("object", true);
    business.properties = ContentPublishFormFieldsForEnvelope(doc);
    form.properties["contentPublishForm"] = std::move(business);
  }
  return form;
}

Document BuildContentPublishFormSchema(const Document& doc) {
  Document form;
  // The fragment marks where the form sits in the payload, as in
  // "douyin/video#/publishArgs/accountForms/contentPublishForm".
  form.key = doc.key + "#/publishArgs/accountForms/contentPublishForm";
  form.platform = doc.platform;
  form.type = doc.type;
  form.file = doc.file;
  form.rootSchema = doc.rootSchema;
  form.title = doc.title;
  form.additionalProperties = doc.additionalProperties;
  form.properties = ContentPublishFormFieldsForEnvelope(doc);
  // Worked out from the fields that are left, so it must follow the line above. Copying the
  // document's own list would still demand removed fields such as "cover".
  form.required = RequiredPropertyKeys(form.properties);
  return form;
}

// The map is ordered by name, so the result is sorted without a further step.
std::vector<std::string> RequiredPropertyKeys(const PropertyViews& fields) {
  std::vector<std::string> names;
  for (const auto& [name, view] : fields) {
    if (view.required) names.push_back(name);
  }
  return names;
}

// Required names come first, each group in name order: with a and c optional and b required, the
// result is b, a, c.
std::vector<std::string> SortedPropertyKeys(const PropertyViews& fields) {
  std::vector<std::string> names = RequiredPropertyKeys(fields);
  for (const auto& [name, view] : fields) {
    if (!view.required) names.push_back(name);
  }
  return names;
}

}  // namespace vmer::schema
