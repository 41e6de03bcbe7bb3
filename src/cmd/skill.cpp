// The skill command family: where the agent skill package is, how to
// install it, its checks, and installing it with the outside installer.
#include "cmd/commands.hpp"

#include "core/envelope.hpp"
#include "core/file.hpp"
#include "skills/check.hpp"
#include "skills/installer.hpp"
#include "skills/package.hpp"
#include "skills/stamp.hpp"

namespace vmer::cmd {
namespace {

// Each step feeds the next: the directory gives the version, and the version is what Check
// compares against. The first failure ends the command, so a partial answer is never given.
core::Status RunSkillShow(cli::Context& ctx) {
  auto skillDir = skills::DetectSkillDir();
  if (!skillDir) return std::move(skillDir).error();
  auto version = skills::SkillVersion(*skillDir);
  if (!version) return std::move(version).error();
  auto status = skills::Check(*version);
  if (!status) return std::move(status).error();

  // The flag selects the scope: false gives the line for a local install, true the one for a
  // global install. Both lines appear twice in the answer, under install and under sync.
  const std::string local = skills::NpxInstallLine(*skillDir, false);
  const std::string global = skills::NpxInstallLine(*skillDir, true);
  // The install entries are arrays although each holds one line, while the recommended entries are
  // plain strings; a reader of the JSON depends on that difference.
  core::Json data = {
      {"name", skills::kSkillName},
      {"version", *version},
      {"cliVersion", core::kVersion},
      {"skillDir", *skillDir},
      {"skillFile", core::JoinPath(*skillDir, skills::kSkillFile)},
      {"installMode", "cli-first-skill-second"},
      {"summary",
       {"先安装 vmer CLI，再安装 mivora skill，供 AI agent 读取技能后调用 vmer。",
        "技能文件负责约束工作流与命令选择，真正执行统一走 vmer CLI。"}},
      {"recommended", {{"local", "vmer skill sync"}, {"global", "vmer skill sync --global"}}},
      {"install", {{"local", core::Json::array({local})}, {"global", core::Json::array({global})}}},
      {"sync",
       {{"when", {"SKILL.md 版本更新后", "SKILL.md 或 references/workflows 发生变化后"}},
        {"commands", {"vmer skill sync", "vmer skill sync --global", local, global}}}},
      {"entrypoints",
       {"vmer doctor", "vmer config get", "vmer accounts", "vmer upload", "vmer validate",
        "vmer publish"}},
  };
  // The status is handed over separately as a record instead of being placed in data, which is a
  // generic tree.
  return core::SuccessRecord(
      ctx.reply, "skill.show",
      core::MapWithRecords(data, {{"skillsStatus", skills::ToJson(*status)}}));
}

// The check returns an error and a report side by side rather than a Result, so the error has to
// be tested first; the report is answered only when there is none.
core::Status RunSkillCheck(cli::Context& ctx) {
  auto skillDir = skills::DetectSkillDir();
  if (!skillDir) return std::move(skillDir).error();
  auto checked = skills::CheckSkillPackage(*skillDir);
  if (!checked.error.ok()) return checked.error;
  return core::SuccessRecord(ctx.reply, "skill.check", skills::ToJson(checked.report));
}

// Passes the command's own output and error streams to the installer step, and answers only after
// it has succeeded. That is why "installed" below can be a constant true.
core::Status RunSkillSync(cli::Context& ctx, bool globalInstall) {
  auto skillDir = skills::DetectSkillDir();
  if (!skillDir) return std::move(skillDir).error();
  auto synced = skills::SyncSkill(*skillDir, globalInstall, ctx.out, ctx.err);
  if (!synced) return std::move(synced).error();
  // The command is reported as one flat list with the program first: path "npx" with arguments "a"
  // and "b" becomes ["npx", "a", "b"].
  core::Json command = core::Json::array({synced->runner.path});
  for (const auto& arg : synced->runner.args) command.push_back(arg);
  core::Json data = {
      {"name", skills::kSkillName}, {"version", synced->version}, {"skillDir", *skillDir},
      {"installed", true},          {"global", globalInstall},    {"command", std::move(command)},
  };
  return core::Success(ctx.reply, "skill.sync", data);
}

}  // namespace

// The bare group and its show subcommand share one handler, so a change to RunSkillShow affects
// both.
void RegisterSkill(cli::Command& root) {
  auto& group =
      root.Add("skill", "显示 AI agent 技能安装与同步信息", cli::Args::Unchecked(), RunSkillShow);
  group.Add("show", "输出当前项目技能包位置和安装命令", cli::Args::Unchecked(), RunSkillShow);
  group
      .Add("check", "检查当前 skill 包的入口格式、文档结构和 Markdown 链接", cli::Args::Unchecked(),
           RunSkillCheck)
      .tool = {.group = "check",
               .title = "Check skill package",
               .about = "Checks the skill package's entry, document structure and links."};
  auto& sync =
      group.Add("sync", "安装或同步当前项目的 AI skill，并写入本地版本戳", cli::Args::Unchecked());
  // Owned by the command because the parser and the handler below use it after this function has
  // returned.
  auto& globalInstall = sync.Own<bool>();
  sync.Flags().Bool("global", false, "install skill globally", &globalInstall);
  sync.run = [&globalInstall](cli::Context& ctx) { return RunSkillSync(ctx, globalInstall); };
}

}  // namespace vmer::cmd
