/*
 * Assembles the full schema report: the business fields together with the places in the payload
 * where each one is entered. BuildSchemaGetData combines the loaded document with fixed guidance,
 * the dynamic examples shared with the field list and a minimal template. FieldPlacementFor picks
 * the input paths by testing special cases before the default, so the order of its tests is part
 * of the result. The typed platform and publish type are only echoed in text; the decisions rest
 * on the document.
 */
#include "schema/full_view.hpp"

#include "platform/platform.hpp"
#include "platform/publish_type.hpp"
#include "schema/field_tree.hpp"
#include "schema/field_view.hpp"
#include "schema/template.hpp"

#include <utility>

namespace vmer::schema {
namespace {

constexpr const char* kFormPath = "publishArgs.accountForms[].contentPublishForm.";
constexpr const char* kAccountFormPath = "publishArgs.accountForms[].";

// Fields read from the account form first, each with its note.
struct AccountLevelPlacement {
  const char* name;
  const char* note;
};

// A name in this table gets two input paths instead of one. Names are compared whole, so the order
// of the entries does not matter while each name occurs once.
constexpr AccountLevelPlacement kAccountLevelPlacements[] = {
    {"cover",
     "平台端可能从 accountForms[] 层读取 cover；若 schema 在 contentPublishForm 暴露该字段，也要同步填写 accountForms[].cover。"},
    {"video",
     "视频资源运行时从 accountForms[] 层读取；请使用 vmer upload 返回的完整对象，并保留 duration。"},
    {"images",
     "图文图片运行时从 accountForms[] 层读取；CLI 会从 contentPublishForm.images 归一化，但推荐直接填写 accountForms[].images。"},
    {"coverKey",
     "coverKey 需要和 accountForms[].cover.key 保持一致；若 contentPublishForm 也有该字段，两个层级都要同步。"},
};

}  // namespace

// Ordinary business fields have no note, so the key is missing for them.
core::OrderedJson ToJson(const FieldPlacementView& p) {
  core::OrderedJson j = core::OrderedJson::object();
  j["schemaPath"] = p.schemaPath;
  j["inputPaths"] = core::OrderedJson(p.inputPaths);
  if (!p.note.empty()) j["note"] = p.note;
  return j;
}

FieldPlacementView FieldPlacementFor(const std::string& name, const Document& doc) {
  FieldPlacementView p;
  p.schemaPath = "businessFields." + name;
  // Has to come first: for an official-account article even cover and content go below
  // platformForms, while the later cases would place them on the account form or in
  // publishArgs.content.
  if (IsOfficialAccountArticle(doc)) {
    const std::string official(platform::kWeixinAccountName);
    p.inputPaths = {"publishArgs.platformForms." + official + "." + name};
    p.note = official + "文章平台字段应填写在 publishArgs.platformForms[\"" + official +
             "\"] 下，不走 accountForms[].contentPublishForm。";
    return p;
  }
  for (const auto& placement : kAccountLevelPlacements) {
    if (name == placement.name) {
      // The account form comes first, as the place read first: cover gives
      // publishArgs.accountForms[].cover, then
      // publishArgs.accountForms[].contentPublishForm.cover.
      p.inputPaths = {kAccountFormPath + name, kFormPath + name};
      p.note = placement.note;
      return p;
    }
  }
  // Only articles move content out of the form; for other types it falls to the default path
  // ending in contentPublishForm.content.
  if (name == "content" &&
      platform::ParsePublishType(doc.type) == platform::PublishType::kArticle) {
    p.inputPaths = {"publishArgs.content"};
    p.note =
        "文章正文应写在 publishArgs.content；CLI 会在校验阶段补齐内层副本，并在最终发布体移除 "
        "contentPublishForm.content。";
    return p;
  }
  p.inputPaths = {kFormPath + name};
  return p;
}

// The map sorts by name, so the required-first order of SortedPropertyKeys does not survive in the
// result.
std::map<std::string, FieldPlacementView> BuildFieldPlacements(const Document& doc) {
  std::map<std::string, FieldPlacementView> placements;
  for (const auto& name : SortedPropertyKeys(doc.properties)) {
    placements.emplace(name, FieldPlacementFor(name, doc));
  }
  return placements;
}

// The publishType line repeats the argument as typed, while the platform name and the extra line
// at the end depend on doc.
std::vector<std::string> StandardEnvelopeLines(const Document& doc, std::string_view publishType) {
  std::vector<std::string> lines = {
      "action: 'publish' (固定值)",
      "publishType: '" + std::string(publishType) + "' (固定值)",
      "platforms: ['" + platform::ChineseName(doc.platform) + "'] (固定值)",
      "publishChannel: 'cloud' | 'local' (默认 cloud)",
      "publishArgs: { ... } (必填，包含 accountForms)",
      "publishArgs.accountForms[]: 账号级表单数组",
      "publishArgs.accountForms[].platformAccountId: 账号ID (必填)",
      "publishArgs.accountForms[].cover / coverKey: 账号层资源字段；若 businessFields 也出现 cover / coverKey，需要同步填写",
      "publishArgs.accountForms[].contentPublishForm: 业务字段 (必填，见 businessFields)",
  };
  if (doc.platform == platform::kShipinhaoKey &&
      platform::ParsePublishType(doc.type) == platform::PublishType::kImageText) {
    lines.emplace_back(
        "视频号图文额外要求 publishArgs.accountForms[].cover 和 coverKey；建议与首图保持一致");
  }
  return lines;
}

// Built on the first call and shared afterwards; the returned reference stays valid after the
// call.
const std::vector<std::string>& SchemaGuidanceLines() {
  static const std::vector<std::string> lines = {
      "1. 优先使用 'vmer schema fields' 查看紧凑字段列表",
      "2. businessFields 只描述平台字段定义；实际填写位置请看 fieldPlacements，不能默认全部写进 contentPublishForm",
      "3. 复杂对象（location/music/challenge等）必须通过查询命令获取完整对象",
      "4. 资源（video/images/cover）必须先通过 'vmer upload' 上传并使用返回的完整对象",
      "5. minimalTemplate 提供最小可用骨架，实际使用时需填入真实值",
  };
  return lines;
}

core::OrderedJson BuildSchemaGetData(const Document& doc, std::string_view platform,
                                     std::string_view publishType, bool verbose) {
  core::OrderedJson placements;  // null without properties
  if (!doc.properties.empty()) {
    auto built = BuildFieldPlacements(doc);
    placements = core::ObjectWithRoom(built.size());
    for (const auto& [name, placement] : built) {
      placements[name] = ToJson(placement);
    }
  }
  core::OrderedJson structure = core::OrderedJson::object();
  structure["description"] = "所有平台统一使用的标准 payload 结构";
  structure["envelope"] = core::OrderedJson(StandardEnvelopeLines(doc, publishType));

  core::KeyOrderedMembers data;
  // Null without properties, in step with fieldPlacements, so a reader can test either key for the
  // same condition.
  data["businessFields"] = doc.properties.empty() ? core::OrderedJson() : ToJson(doc.properties);
  data["dynamicFieldExamples"] = ToJson(BuildDynamicFieldExamples(doc));
  data["fieldPlacements"] = std::move(placements);
  data["file"] = doc.file;
  data["guidance"] = core::OrderedJson(SchemaGuidanceLines());
  data["key"] = doc.key;
  data["minimalTemplate"] = core::OrderedJson(BuildMinimalPayloadTemplate(doc));
  data["platform"] = doc.platform;
  // Repeats the arguments as the user typed them, not the document's own platform and type.
  data["recommendedCommand"] =
      "vmer schema fields " + std::string(platform) + " " + std::string(publishType);
  data["standardStructure"] = std::move(structure);
  data["type"] = doc.type;
  // The three larger schemas are built only on request; the keys above are the same in both modes.
  if (verbose) {
    data["accountFormSchema"] = ToJson(BuildAccountFormSchema(doc));
    data["contentPublishFormSchema"] = ToJson(BuildContentPublishFormSchema(doc));
    data["fullDocument"] = ToJson(BuildStandardPublishSchema(doc));
    data["verboseNote"] =
        "完整 schema 仅用于调试，日常使用建议查看 businessFields 或使用 schema fields 命令";
  }
  return core::ObjectInKeyOrder(std::move(data));
}

}  // namespace vmer::schema
