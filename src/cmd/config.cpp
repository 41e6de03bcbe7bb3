// The config command family: shows and writes the local configuration.
// The API key is never printed; outputs only say whether one is present.
#include "cmd/commands.hpp"

#include "config/config.hpp"
#include "core/envelope.hpp"

namespace vmer::cmd {
namespace {

core::Status RunConfigGet(cli::Context& ctx) {
  auto cfg = config::Load();
  if (!cfg) return cfg.error();
  core::Json data = {
      {"apiKeyPresent", !cfg->apiKey.empty()},
      {"apiUrl", cfg->apiUrl},
      {"configPath", cfg->configPath},
      {"localPublishClientId", cfg->localClientId},
  };
  return core::Success(ctx.out, "config.get", data);
}

core::Status RunConfigInit(cli::Context& ctx) {
  const std::string& apiKey = ctx.String("api-key");
  const std::string& clientId = ctx.String("local-client-id");
  if (apiKey.empty()) {
    return core::Error::Usage("apiKey must not be empty")
        .WithHint("请传入 --api-key 完成 vmer CLI 初始化。");
  }
  if (ctx.Bool("dry-run")) {
    auto path = config::PreviewConfigPath();
    if (!path) return path.error();
    core::Json data = {
        {"apiKeyPresent", true},
        {"configPath", *path},
        {"dryRun", true},
        {"localPublishClientId", clientId},
    };
    return core::Success(ctx.out, "config.init.dry-run", data);
  }
  auto path = config::SaveAPIKey(apiKey);
  if (!path) return path.error();
  if (!clientId.empty()) {
    path = config::SaveLocalClientID(clientId);
    if (!path) return path.error();
  }
  auto cfg = config::Load();
  if (!cfg) return cfg.error();
  core::Json data = {
      {"apiKeyPresent", true},
      {"configPath", *path},
      {"localPublishClientId", cfg->localClientId},
  };
  return core::Success(ctx.out, "config.init", data);
}

core::Status RunSetAPIKey(cli::Context& ctx) {
  const std::string& apiKey = ctx.args.at(0);
  if (apiKey.empty()) {
    return core::Error::Usage("apiKey must not be empty").WithHint("请传入有效的 apiKey。");
  }
  const bool dryRun = ctx.Bool("dry-run");
  auto path = dryRun ? config::PreviewConfigPath() : config::SaveAPIKey(apiKey);
  if (!path) return path.error();
  core::Json data = {{"apiKeyPresent", true}, {"configPath", *path}};
  if (dryRun) data["dryRun"] = true;
  return core::Success(ctx.out, dryRun ? "config.set-api-key.dry-run" : "config.set-api-key",
                       data);
}

core::Status RunSetLocalClientID(cli::Context& ctx) {
  const std::string& clientId = ctx.args.at(0);
  if (clientId.empty()) {
    return core::Error::Usage("clientId must not be empty")
        .WithHint("请传入有效的本机发布 clientId。");
  }
  const bool dryRun = ctx.Bool("dry-run");
  auto path = dryRun ? config::PreviewConfigPath() : config::SaveLocalClientID(clientId);
  if (!path) return path.error();
  core::Json data = {{"configPath", *path}, {"localPublishClientId", clientId}};
  if (dryRun) data["dryRun"] = true;
  return core::Success(
      ctx.out, dryRun ? "config.set-local-client-id.dry-run" : "config.set-local-client-id", data);
}

}  // namespace

void RegisterConfig(cli::Command& root) {
  auto& group = root.Add("config", "管理 CLI 本地配置", cli::Args::Unchecked(),
                         [](cli::Context& ctx) { return ctx.cmd.Help(ctx.out); });

  group.Add("get", "查看 CLI 配置", cli::Args::NoArgs(), RunConfigGet);

  auto& init = group.Add("init", "初始化 CLI 配置", cli::Args::NoArgs(), RunConfigInit);
  init.Flags().String("api-key", "", "api key for vmer cli init");
  init.Flags().String("local-client-id", "", "default local publish client id");
  init.Flags().Bool("dry-run", false, "preview config init without writing the file");

  auto& setKey = group.Add("set-api-key <apiKey>", "设置 CLI 默认 apiKey", cli::Args::Exact(1),
                           RunSetAPIKey);
  setKey.Flags().Bool("dry-run", false, "preview api key config without writing the file");

  auto& setClient = group.Add("set-local-client-id <clientId>", "设置本机发布默认 clientId",
                              cli::Args::Exact(1), RunSetLocalClientID);
  setClient.Flags().Bool("dry-run", false,
                         "preview local client id config without writing the file");
}

}  // namespace vmer::cmd
