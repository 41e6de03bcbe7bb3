// The doctor command: the local setting every other command depends on,
// and the state of the agent skill package. It calls no service endpoint,
// unless asked to try the API key with one read.
#include "cmd/commands.hpp"

#include "api/accounts.hpp"
#include "api/runtime.hpp"
#include "config/config.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/next_command.hpp"
#include "publish/journal_store.hpp"
#include "skills/package.hpp"
#include "skills/stamp.hpp"

namespace vmer::cmd {
namespace {

// The checks of the local configuration; fails without an API key or
// without the schema folder.
core::Result<core::Json> CheckSetup(const config::Config& cfg) {
  bool schemaDirOK = core::PathExists(cfg.schemaDir);
  config::WorkflowDocs workflowDocs =
      config::FindWorkflowDocs(cfg.projectDir, config::WorkflowDocsMatch::AnyEntry);
  core::Json checks = {
      {"apiKeyPresent", !cfg.apiKey.empty()},
      {"apiKeySource", config::APIKeySourceName(cfg.apiKeySource)},
      {"apiUrl", cfg.apiUrl},
      {"localPublishClientId", cfg.localClientId},
      {"projectDir", cfg.projectDir},
      {"publishChannelReadiness",
       {{"cloud",
         {{"configured", !cfg.apiKey.empty()},
          {"note",
           "云发布是否需要平台代理，取决于目标平台账号配置；正式发布前建议先执行 accounts list 确认可用账号，再结合 prepare 结果确认前置数据。"}}},
        {"local",
         {{"clientId", cfg.localClientId},
          {"configured", !cfg.localClientId.empty()},
          {"note", "本机发布需要可用 clientId，且Mivora客户端在线。"}}}}},
      {"schemaDir", cfg.schemaDir},
      {"schemaDirOK", schemaDirOK},
      {"workDir", cfg.workDir},
      {"workflowDocsPath", workflowDocs.path},
      {"workflowsOK", workflowDocs.found},
  };
  if (auto missing = cfg.RequireAPIKey(); !missing.ok()) return std::move(missing).error();
  if (!schemaDirOK) {
    return core::Error::Usage("schema directory not found", core::Json(cfg.schemaDir))
        .WithHint(
            "请确认当前目录位于项目内，或 vmer 可执行文件位于项目目录中；也可显式设置 MIVORA_PROJECT_DIR。")
        .WithNextCommand(std::string(core::next::kSchemaList));
  }
  return checks;
}

// The skill package part of the report: the out-of-sync notice (null when
// in sync), or the notice that the package folder was not found.
core::Result<core::Json> SkillsNotice() {
  auto skillDir = skills::DetectSkillDir();
  if (!skillDir) {
    return core::Json{
        {"message",
         "未能自动定位 \"skills/mivora\" 目录；如需检查或同步 skill，请设置 MIVORA_SKILL_DIR。"},
        {"state", "unknown"},
        {"target", "unknown"},
        {"type", "skills_path_unresolved"},
    };
  }
  auto version = skills::SkillVersion(*skillDir);
  if (!version) return std::move(version).error();
  return skills::Notice(*version, *skillDir);
}

// The publish journal: which engine, where (a URL without its password),
// whether it can be reached and how many entries it keeps.
core::Json JournalCheck(const config::Config& cfg) {
  publish::JournalReport r = publish::ReportJournal(publish::JournalLocationOf(cfg));
  core::Json j = {{"engine", r.engine},
                  {"location", r.location},
                  {"reachable", r.reachable},
                  {"entries", r.entries}};
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

// One cheap authenticated read (the first account, if any): the service's
// refusal of the key comes back as its auth error.
core::Result<core::Json> TryAPIKey(const api::Client& client) {
  std::optional<core::Json> answer;
  const std::string endpoint = api::Query(api::kAccountsEndpoint, {{"page", "1"}, {"size", "1"}});
  if (auto err = client.Get(endpoint, &answer); !err.ok()) return std::move(err).error();
  return core::Json{{"apiKeyAccepted", true}, {"request", "GET " + endpoint}};
}

struct DoctorOptions {
  bool online = false;
};

core::Status RunDoctor(cli::Context& ctx, const DoctorOptions& o) {
  auto runtime = api::LoadRuntime();
  if (!runtime) return std::move(runtime).error();
  auto checks = CheckSetup(runtime->config);
  if (!checks) return std::move(checks).error();
  (*checks)["journal"] = JournalCheck(runtime->config);
  if (o.online) {
    auto online = TryAPIKey(runtime->client);
    if (!online) return std::move(online).error();
    (*checks)["online"] = std::move(*online);
  }
  auto notice = SkillsNotice();
  if (!notice) return std::move(notice).error();
  return core::SuccessWithNotice(ctx.reply, "doctor", std::move(*checks),
                                 core::Json{{"skills", std::move(*notice)}});
}

}  // namespace

void RegisterDoctor(cli::Command& root) {
  auto& doctor = root.Add("doctor", "检查本地配置和目录", cli::Args::Unchecked());
  auto& options = doctor.Own<DoctorOptions>();
  doctor.Flags().Bool("online", false,
                      "also make one authenticated read to check that the service accepts the "
                      "api key",
                      &options.online);
  doctor.run = [&options](cli::Context& ctx) { return RunDoctor(ctx, options); };
  doctor.tool = {
      .group = "check",
      .title = "Check setup",
      .about =
          "Whether the API key, the local client and the folders are set up. Call when a "
          "call fails for want of configuration; only the person can fix it."};
}

}  // namespace vmer::cmd
