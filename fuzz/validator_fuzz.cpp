// Fuzzes the payload check against a schema, the schema document views, the
// field guidance built from them (field tree, field list, full view and
// payload templates) and the payload shape checks with arbitrary schema and
// payload bytes.
//
// Input: one byte choosing the platform and publish type, then the schema
// text, a NUL byte and the payload text. Without a NUL byte the same text
// serves as schema and payload.
#include "check.hpp"
#include "core/json.hpp"
#include "publish/payload.hpp"
#include "schema/catalog.hpp"
#include "schema/document.hpp"
#include "schema/field_tree.hpp"
#include "schema/field_view.hpp"
#include "schema/full_view.hpp"
#include "schema/template.hpp"
#include "schema/validator.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vmer::fuzz::Check;

bool WellFormed(const std::string& message) {
  static const std::string kWeixin = "publishArgs.platformForms.微信公众号: /";
  if (message.starts_with("/")) return true;
  if (message.starts_with(kWeixin)) return true;
  if (!message.starts_with("accountForms[")) return false;
  return message.find("].contentPublishForm: /") != std::string::npos;
}

// Every view built from a schema document writes, and the field list's
// counts add up.
void CheckGuidance(const vmer::schema::Document& doc, const char* platform, const char* type) {
  using namespace vmer;
  auto fields = schema::BuildStandardPublishFieldView(doc);
  Check(fields.size() == 11, "eleven top-level views");
  auto flat = schema::FlattenFieldViews(fields);
  auto groups = schema::GroupFieldsByImportance(flat);
  Check(groups.required.size() + groups.optional.size() + groups.complex.size() + 5 == flat.size(),
        "groups leave out the five fixed fields");
  Check(core::WriteJSON(schema::BuildSchemaFieldsData(doc, platform, type)).ok(),
        "fields data writes");
  Check(core::WriteJSON(schema::BuildSchemaGetData(doc, platform, type, true)).ok(),
        "get data writes");
  // The short view names only paths of the field list, an optional object's
  // requirements inside it.
  auto brief = schema::BuildSchemaFieldsBriefData(doc, platform, type);
  Check(core::WriteJSON(brief).ok(), "brief data writes");
  std::vector<std::string> paths;
  for (const auto& f : flat) paths.push_back(f.path);
  auto listed = [&](const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  };
  for (const auto& p : brief["required"]) Check(listed(p.get<std::string>()), "required path");
  for (const auto& [object, within] : brief["optionalObjects"].items()) {
    Check(listed(object), "optional object path");
    Check(!within.empty(), "an optional object requires something");
    for (const auto& p : within) {
      const std::string inside = p.get<std::string>();
      Check(
          listed(inside) && (inside.starts_with(object + ".") || inside.starts_with(object + "[]")),
          "required inside its object");
    }
  }
  for (const auto& [path, command] : brief["dynamicFields"].items()) {
    Check(listed(path) && schema::IsComplexField(path), "dynamic field path");
  }
  for (const auto& payload :
       {schema::BuildPayloadTemplate(doc), schema::BuildMinimalPayloadTemplate(doc)}) {
    Check(payload["action"] == "publish", "template action");
    Check(payload["publishArgs"]["accountForms"].size() == 1, "one account form");
    auto text = core::WriteJSON(payload, {.indent = 2, .escapeHTML = true});
    Check(text.ok(), "template writes");
    auto back = core::ParseJSON(*text);
    Check(back.ok() && *back == payload, "template reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kPlatforms[] = {"douyin",     "weixin.account", "微信公众号",
                                     "toutiaohao", " XHS ",          ""};
  static const char* kTypes[] = {"video", "imageText", "article", "article "};
  const char* platform = kPlatforms[(data[0] & 0x0F) % 6];
  const char* type = kTypes[(data[0] >> 4) % 4];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto nul = rest.find('\0');
  std::string_view schemaText = nul == std::string_view::npos ? rest : rest.substr(0, nul);
  std::string_view payloadText = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

  auto schema = vmer::schema::ParseSchemaDocument(schemaText);
  if (schema.ok()) {
    static const char* kFiles[] = {"douyin.video.schema.json", "shipinhao.imageText.schema.json",
                                   "weixin.account.article.schema.json", "x.article.schema.json"};
    auto doc = vmer::schema::BuildDocument(vmer::schema::BuildEntry(kFiles[data[0] % 4]), *schema);
    auto text = vmer::core::WriteJSON(ToJson(doc));
    Check(text.ok(), "document view writes");
    CheckGuidance(doc, platform, type);
  }

  auto payload = vmer::core::ParseJSON(payloadText);
  if (!payload.ok()) return 0;

  auto status = vmer::publish::RequireStandardPayload(&*payload);
  std::vector<std::string> lines;
  auto* args = vmer::publish::ValidateAndExtractPublishArgs(type, {platform}, *payload, lines);
  Check(!lines.empty() || args != nullptr, "publishArgs or a line");
  Check(status.ok() || !status.error().message.empty(), "shape error has a message");

  if (!schema.ok()) return 0;
  auto first = vmer::schema::ValidatePayload(*schema, platform, type, *payload);
  for (const auto& message : first) Check(WellFormed(message), "message format");
  // The article copy happened in the first run; a second run sees the same.
  auto second = vmer::schema::ValidatePayload(*schema, platform, type, *payload);
  Check(first == second, "repeatable result");
  return 0;
}
