// "publish init": writes an editable payload template for a platform and a
// publish type, built from the platform's schema.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/argorder.hpp"
#include "cmd/runner.hpp"
#include "core/file.hpp"
#include "core/next_command.hpp"
#include "platform/platform.hpp"
#include "schema/template.hpp"
#include "schema/validator.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace vmer::cmd {
namespace {

constexpr const char* kDefaultPayloadFile = "payload.json";

// rw-r--r-- as the user's file-creation mask allows it.
mode_t TemplateFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

// The output path made absolute against the working directory and cleaned.
core::Result<std::string> OutputPath(const std::string& flag) {
  std::string path = core::TrimSpace(flag);
  if (path.empty()) path = kDefaultPayloadFile;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return core::Error::Plain("abs " + path + ": " + ec.message());
  std::string clean = abs.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// Writes the template; there is no dry run.
core::Result<FlowResult> WriteTemplate(const cli::Context& ctx, const std::string& output) {
  const std::string& platform = ctx.args.at(0);
  const std::string& type = ctx.args.at(1);
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto doc = schema::NewValidator(runtime->config.schemaDir).Schema(platform, type);
  if (!doc.ok()) {
    return core::Error::Usage("schema not found",
                              core::Json{{"platform", platform}, {"type", type}})
        .WithHint("请先用 vmer schema list 确认平台和类型。")
        .WithNextCommand(std::string(core::next::kSchemaList));
  }
  core::Json payload = schema::BuildPayloadTemplate(*doc);
  // The file keeps <, > and & escaped; it reads back as the same text.
  auto text = core::WriteJSON(payload, {.indent = 2, .escapeHTML = true});
  if (!text.ok()) return text.error();
  auto path = OutputPath(output);
  if (!path.ok()) return path.error();
  if (auto err = core::ReplaceFile(*path, *text + "\n", TemplateFileMode()); !err.ok()) {
    return std::move(err).error();
  }

  core::Json data = {
      {"file", *path},
      {"next", core::Json::array({schema::TemplateFillStep(*doc),
                                  "如有视频/封面，先执行 vmer upload 获取真实资源元数据",
                                  "执行 vmer validate <platform> <type> <payload.json>"})},
      {"payload", std::move(payload)},
      {"platform", platform},
      {"platformName", platform::ChineseName(doc->platform)},
      {"type", type},
  };
  return FlowResult{"publish.init", std::move(data)};
}

}  // namespace

void AddPublishInit(cli::Command& publish) {
  auto& init = publish.Add("init <中文平台名|platform-key> <type>", "生成可编辑的发布 payload 模板",
                           cli::Args::Exact(2));
  init.tool = {.group = "publish",
               .effect = cli::ToolSpec::Effect::Write,
               .argChoices = {{"type", kPublishTypes}}};
  auto& output = init.Own<std::string>();
  init.Flags().String("output", kDefaultPayloadFile, "output payload file", &output, "o");
  init.run = [&output](cli::Context& ctx) {
    Flow flow;
    flow.execute = [&] { return WriteTemplate(ctx, output); };
    return RunFlow(ctx.reply, false, flow);
  };
}

}  // namespace vmer::cmd
