// The schema command family: the platform schema files of the project
// folder, listed and catalogued.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "core/envelope.hpp"
#include "schema/validator.hpp"

namespace vmer::cmd {
namespace {

core::Status RunSchemaGroup(cli::Context& ctx) {
  if (ctx.args.empty()) return ctx.cmd.Help(ctx.out);
  return core::Error::Usage("schema requires <platform> and <type>")
      .WithHint("请同时提供平台和发布类型，例如：vmer schema get 抖音 video。")
      .WithNextCommand("vmer schema list");
}

core::Status RunSchemaCatalog(cli::Context& ctx) {
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto catalog = schema::NewValidator(runtime->config.schemaDir).Catalog();
  if (!catalog.ok()) return std::move(catalog).error();
  return core::SuccessRecord(ctx.out, "schema.catalog", schema::ToJson(*catalog));
}

core::Status RunSchemaList(cli::Context& ctx) {
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  const std::string& schemaDir = runtime->config.schemaDir;
  auto entries = schema::NewValidator(schemaDir).List();
  if (!entries.ok()) return std::move(entries).error();
  core::OrderedJson items = core::OrderedJson::array();
  for (const auto& entry : *entries) items.push_back(schema::ToJson(entry));
  core::OrderedJson data = core::OrderedJson::object();
  data["count"] = entries->size();
  data["items"] = std::move(items);
  data["schemaDir"] = schemaDir;
  return core::SuccessRecord(ctx.out, "schema.list", std::move(data));
}

}  // namespace

void RegisterSchema(cli::Command& root) {
  // The group takes a platform and a type only through its subcommands; a
  // lone argument gets a hint on the form to use.
  auto& group = root.Add("schema", "查询 Agent 可用的参数 Schema", cli::Args::AtMost(1),
                         RunSchemaGroup);
  group.Add("catalog", "返回 schema 根目录、根 schema 和平台 schema 索引", cli::Args::NoArgs(),
            RunSchemaCatalog);
  group.Add("list", "列出所有平台和发布类型 Schema", cli::Args::NoArgs(), RunSchemaList);
}

}  // namespace vmer::cmd
