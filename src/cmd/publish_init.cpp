// "publish init": writes an editable payload template for a platform and a
// publish type, built from the platform's schema.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/argorder.hpp"
#include "cmd/runner.hpp"
#include "config/own_files.hpp"
#include "core/file.hpp"
#include "core/next_command.hpp"
#include "platform/platform.hpp"
#include "schema/template.hpp"
#include "schema/validator.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace vmer::cmd {
namespace {

constexpr const char* kDefaultPayloadFile = "payload.json";
constexpr const char* kTemplateOnlyFlag = "template-only";

struct InitFlags {
  std::string output;
  bool templateOnly = false;
};

// The file-creation mask, read where the kernel shows it: setting it to
// learn it would change it for the calls other threads run meanwhile.
mode_t CreationMask() {
  auto status = core::ReadFile("/proc/self/status", 1 << 16);
  if (status.ok()) {
    constexpr std::string_view kKey = "\nUmask:";
    if (auto at = status->find(kKey); at != std::string::npos) {
      return static_cast<mode_t>(std::strtoul(status->c_str() + at + kKey.size(), nullptr, 8)) &
             0777;
    }
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// rw-r--r-- as the user's file-creation mask allows it.
mode_t TemplateFileMode() { return 0644 & ~CreationMask(); }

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

// Builds the template and writes it, unless only the answer is wanted;
// there is no dry run.
core::Result<FlowResult> WriteTemplate(const cli::Context& ctx, const InitFlags& flags) {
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
  core::Json data = {
      {"next", core::Json::array({schema::TemplateFillStep(*doc),
                                  "如有视频/封面，先执行 vmer upload 获取真实资源元数据",
                                  "执行 vmer validate <platform> <type> <payload.json>"})},
      {"platform", platform},
      {"platformName", platform::ChineseName(doc->platform)},
      {"type", type},
  };
  if (!flags.templateOnly) {
    // The file keeps <, > and & escaped; it reads back as the same text.
    auto text = core::WriteJSON(payload, {.indent = 2, .escapeHTML = true});
    if (!text.ok()) return text.error();
    auto path = OutputPath(flags.output);
    if (!path.ok()) return path.error();
    if (auto refused = config::RefuseWritingOwnFile(*path); !refused.ok()) {
      return std::move(refused).error();
    }
    if (auto err = core::ReplaceFile(*path, *text + "\n", TemplateFileMode()); !err.ok()) {
      return std::move(err).error();
    }
    data["file"] = *path;
  }
  data["payload"] = std::move(payload);
  return FlowResult{"publish.init", std::move(data)};
}

}  // namespace

void AddPublishInit(cli::Command& publish) {
  auto& init = publish.Add("init <中文平台名|platform-key> <type>", "生成可编辑的发布 payload 模板",
                           cli::Args::Exact(2));
  init.tool = {.group = "publish",
               .effect = cli::ToolSpec::Effect::Write,
               .argChoices = {{"type", kPublishTypes}},
               .title = "Payload template",
               .about =
                   "A payload template for a platform and type, in the answer's payload: "
                   "fill it in and pass it to validate. Writes a file only when output is "
                   "given.",
               .inputs = {{"platform", kPublishInputs.at("platform")},
                          {"type", kPublishInputs.at("type")},
                          {"output", "path of a file to write the template to; unset: none"}},
               .whenUnset = {{"output", "--" + std::string(kTemplateOnlyFlag)}}};
  auto& f = init.Own<InitFlags>();
  init.Flags().String("output", kDefaultPayloadFile, "output payload file", &f.output, "o");
  // Set by agent hosts that read the template from the answer.
  init.Flags()
      .Bool(kTemplateOnlyFlag, false, "answer with the template without writing a file",
            &f.templateOnly)
      .hidden = true;
  init.run = [&f](cli::Context& ctx) {
    Flow flow;
    flow.execute = [&] { return WriteTemplate(ctx, f); };
    return RunFlow(ctx.reply, false, flow);
  };
}

}  // namespace vmer::cmd
