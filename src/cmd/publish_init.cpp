// "publish init": writes an editable payload template for a platform and a
// publish type, built from the platform's schema.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "config/config.hpp"
#include "core/envelope.hpp"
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

core::Status RunPublishInit(cli::Context& ctx) {
  const std::string& platform = ctx.args.at(0);
  const std::string& type = ctx.args.at(1);
  auto runtime = api::LoadRuntime();
  if (!runtime) return std::move(runtime).error();
  auto doc = schema::NewValidator(runtime->config.schemaDir).Schema(platform, type);
  if (!doc) {
    return core::Error::Usage("schema not found",
                              core::Json{{"platform", platform}, {"type", type}})
        .WithHint("请先用 vmer schema list 确认平台和类型。")
        .WithNextCommand("vmer schema list");
  }
  core::Json payload = schema::BuildPayloadTemplate(*doc);
  // The file keeps <, > and & escaped; it reads back as the same text.
  auto text = core::WriteJSON(payload, {.indent = 2, .escapeHTML = true});
  if (!text) return text.error();
  auto path = OutputPath(ctx.String("output"));
  if (!path) return path.error();
  if (auto err = config::ReplaceFile(*path, *text + "\n", TemplateFileMode())) return err;

  core::Json data = {
      {"file", *path},
      {"next", core::Json::array({"填写 platformAccountId 和 contentPublishForm 业务字段",
                                  "如有视频/封面，先执行 vmer upload 获取真实资源元数据",
                                  "执行 vmer validate <platform> <type> <payload.json>"})},
      {"payload", std::move(payload)},
      {"platform", platform},
      {"platformName", platform::ChineseName(doc->platform)},
      {"type", type},
  };
  return core::Success(ctx.out, "publish.init", std::move(data));
}

}  // namespace

void AddPublishInit(cli::Command& publish) {
  auto& init = publish.Add("init <中文平台名|platform-key> <type>", "生成可编辑的发布 payload 模板",
                           cli::Args::Exact(2), RunPublishInit);
  init.Flags().String("output", kDefaultPayloadFile, "output payload file", "o");
}

}  // namespace vmer::cmd
