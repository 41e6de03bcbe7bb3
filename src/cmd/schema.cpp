// The schema command family: the platform schema files of the project
// folder, listed and catalogued, and the field guidance built from one of
// them (the compact field list and the full view).
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/argorder.hpp"
#include "core/envelope.hpp"
#include "core/next_command.hpp"
#include "platform/platform.hpp"
#include "schema/field_view.hpp"
#include "schema/full_view.hpp"
#include "schema/validator.hpp"

namespace vmer::cmd {
namespace {

// Builds the usage error that the fields and get handlers share. The looked-up pair goes in as
// error details, while the hint and next command come from the caller, because the useful next
// step depends on which lookup failed.
core::Error SchemaNotFound(const std::string& platform, const std::string& type, std::string hint,
                           std::string nextCommand) {
  return core::Error::Usage("schema not found", core::Json{{"platform", platform}, {"type", type}})
      .WithHint(std::move(hint))
      .WithNextCommand(std::move(nextCommand));
}

// Reads both arguments with at(), which relies on the command being registered with Exact(2).
// Loading the runtime comes first because the schema folder is taken from its configuration.
core::Status RunSchemaFields(cli::Context& ctx, bool brief) {
  const std::string& platform = ctx.args.at(0);
  const std::string& type = ctx.args.at(1);
  auto runtime = api::LoadRuntime();
  if (!runtime) return std::move(runtime).error();
  const auto validator = schema::NewValidator(runtime->config.schemaDir);
  auto doc = validator.Schema(platform, type);
  // Whatever error the lookup gave is replaced by "schema not found", with the schema list as the
  // next command, so the caller can look up a valid platform and type.
  if (!doc) {
    return SchemaNotFound(platform, type,
                          "未找到对应平台和发布类型的 schema，请确认平台别名和类型名称是否正确。",
                          std::string(core::next::kSchemaList));
  }
  // The business fields are read once more, as a check that the file is
  // still there and readable.
  if (!validator.Fields(platform, type)) {
    // The document itself was loaded a moment ago, so the next command is schema get filled in
    // with the same platform and type, not the list.
    return SchemaNotFound(
        platform, type, "字段视图生成失败，请先确认 schema 文件存在且格式有效。",
        core::next::FillCommand(core::next::kSchemaGet, {{"platform", platform}, {"type", type}}));
  }
  // Both views are built from the document loaded above and answer under the same action, so a
  // reader can't tell them apart by the action name.
  return core::SuccessRecord(ctx.reply, "schema.fields",
                             brief ? schema::BuildSchemaFieldsBriefData(*doc, platform, type)
                                   : schema::BuildSchemaFieldsData(*doc, platform, type));
}

// Serves both "schema get" and the two-word form of the group, which passes verbose as false.
// Needs two arguments: Exact(2) ensures them for the first, the size check in RunSchemaGroup for
// the second.
core::Status RunSchemaGet(cli::Context& ctx, bool verbose) {
  const std::string& platform = ctx.args.at(0);
  const std::string& type = ctx.args.at(1);
  auto runtime = api::LoadRuntime();
  if (!runtime) return std::move(runtime).error();
  auto doc = schema::NewValidator(runtime->config.schemaDir).Schema(platform, type);
  if (!doc) {
    return SchemaNotFound(platform, type,
                          "未找到对应平台和发布类型的 schema，请先查看支持的平台和类型列表。",
                          std::string(core::next::kSchemaList));
  }
  return core::SuccessRecord(ctx.reply, "schema.get",
                             schema::BuildSchemaGetData(*doc, platform, type, verbose));
}

// "schema" alone shows its help; "schema <platform> <type>" is "schema get"
// without --verbose.
core::Status RunSchemaGroup(cli::Context& ctx) {
  if (ctx.args.empty()) return ctx.cmd.Help(ctx.reply);
  if (ctx.args.size() == 2) return RunSchemaGet(ctx, false);
  // Reached with one argument, as in "schema 抖音": zero and two are handled above, and AtMost(2) on
  // the group rules out more.
  return core::Error::Usage("schema requires <platform> and <type>")
      .WithHint("请同时提供平台和发布类型，例如：vmer schema get 抖音 video。")
      .WithNextCommand(std::string(core::next::kSchemaList));
}

core::Status RunSchemaCatalog(cli::Context& ctx) {
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  // Unlike the lookups by platform and type, a failure here is returned as it is, without a hint
  // or next command added.
  auto catalog = schema::NewValidator(runtime->config.schemaDir).Catalog();
  if (!catalog.ok()) return std::move(catalog).error();
  return core::SuccessRecord(ctx.reply, "schema.catalog", schema::ToJson(*catalog));
}

core::Status RunSchemaList(cli::Context& ctx) {
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  // A reference into runtime, which stays alive to the end of the function; it is used again for
  // the answer's last key.
  const std::string& schemaDir = runtime->config.schemaDir;
  auto entries = schema::NewValidator(schemaDir).List();
  if (!entries.ok()) return std::move(entries).error();
  core::OrderedJson items = core::OrderedJson::array();
  for (const auto& entry : *entries) {
    core::OrderedJson item = schema::ToJson(entry);
    // Added after the entry's own fields, so it comes last in the ordered record.
    item["platformName"] = platform::ChineseName(entry.platform);
    items.push_back(std::move(item));
  }
  core::OrderedJson data = core::OrderedJson::object();
  // Equals the length of items, since the loop adds one item per entry; an empty list gives count
  // 0 and an empty array.
  data["count"] = entries->size();
  data["items"] = std::move(items);
  data["schemaDir"] = schemaDir;
  return core::SuccessRecord(ctx.reply, "schema.list", std::move(data));
}

}  // namespace

void RegisterSchema(cli::Command& root) {
  // A lone argument gets a hint on the form to use.
  auto& group =
      root.Add("schema", "查询 Agent 可用的参数 Schema", cli::Args::AtMost(2), RunSchemaGroup);
  // Tool description for the commands that take no platform or type.
  auto view = [](const char* title, const char* about) {
    return cli::ToolSpec{.group = "publish", .title = title, .about = about};
  };
  // The same for commands that take a platform and a type: it also offers the publish types as
  // choices for the type argument and describes the shared inputs.
  auto typedView = [](const char* title, const char* about) {
    return cli::ToolSpec{.group = "publish",
                         .argChoices = {{"type", kPublishTypes}},
                         .title = title,
                         .about = about,
                         .inputs = kPublishInputs};
  };
  group
      .Add("catalog", "返回 schema 根目录、根 schema 和平台 schema 索引", cli::Args::NoArgs(),
           RunSchemaCatalog)
      .tool = view("Schema catalog",
                   "Index of the schema files. Files cannot be opened through this server: "
                   "call schema_fields (or schema_get) for a platform and type instead.");
  group.Add("list", "列出所有平台和发布类型 Schema", cli::Args::NoArgs(), RunSchemaList).tool =
      view("List schemas",
           "Every platform and publish type that can be published, each platform with its "
           "Chinese name (platformName); either name is the platform value of the other tools. "
           "Call first when the platform is not known.");
  auto& get = group.Add("get <中文平台名|platform-key> <type>",
                        "返回指定平台和发布类型的 JSON Schema", cli::Args::Exact(2));
  // The command owns this variable, because parsing and the handler use it after RegisterSchema
  // has returned; a local captured by reference would dangle by then.
  auto& verbose = get.Own<bool>();
  get.Flags().Bool("verbose", false, "include duplicated debug schema views", &verbose);
  get.tool = typedView("Get JSON Schema",
                       "The full JSON Schema of a platform's payload, when schema_fields is "
                       "not enough.");
  get.run = [&verbose](cli::Context& ctx) { return RunSchemaGet(ctx, verbose); };
  auto& fields = group.Add("fields <中文平台名|platform-key> <type>",
                           "返回指定平台和发布类型的紧凑字段视图", cli::Args::Exact(2));
  // Off by default on the command line, so plain "schema fields" gives the full view; the tool's
  // whenUnset entry below turns it on for hosts that leave it out.
  auto& brief = fields.Own<bool>();
  fields.Flags().Bool("brief", false,
                      "only what a payload needs: required paths, optional objects with what "
                      "they require, dynamic fields with their queries, limits and notes",
                      &brief);
  fields.tool = typedView("Schema fields",
                          "The payload fields of a platform and type: the paths every payload "
                          "needs, the optional objects with what they require, which query fills "
                          "each dynamic object, limits and platform notes. Call before writing a "
                          "payload.");
  // Must follow the assignment of fields.tool, which replaces the whole spec and would drop this
  // entry. It adds to the inputs that typedView filled in.
  fields.tool.inputs["brief"] =
      "true (the default here): the short view; false: every field with its type, enum and "
      "default, grouped into required, optional and complex";
  // A host reads the short view unless it asks for the whole one.
  fields.tool.whenUnset = {{"brief", "--brief"}};
  fields.run = [&brief](cli::Context& ctx) { return RunSchemaFields(ctx, brief); };
}

}  // namespace vmer::cmd
