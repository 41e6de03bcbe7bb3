// The update command: the CLI and skill install status, then a skill sync.
#include "cmd/commands.hpp"

#include "core/envelope.hpp"
#include "skills/installer.hpp"
#include "skills/package.hpp"
#include "skills/stamp.hpp"

namespace vmer::cmd {
namespace {

// Bound by address in RegisterUpdate, so parsing fills these fields before RunUpdate reads them.
struct UpdateFlags {
  bool globalInstall = false;
  bool checkOnly = false;
};

core::Status RunUpdate(cli::Context& ctx, const UpdateFlags& f) {
  auto skillDir = skills::DetectSkillDir();
  if (!skillDir) return std::move(skillDir).error();
  const bool checkOnly = f.checkOnly;
  const bool globalInstall = f.globalInstall;
  auto version = skills::SkillVersion(*skillDir);
  if (!version) return std::move(version).error();
  // Taken before the sync so that the answer can show the state it started from. With --check this
  // is the only status reported.
  auto before = skills::Check(*version);
  if (!before) return std::move(before).error();

  // Shared by both outcomes below; each adds its own "action" before printing.
  core::Json data = {
      {"skillVersion", *version},
      {"cliVersion", core::kVersion},
      {"skillDir", *skillDir},
      {"cliUpdate",
       {{"supported", false},
        {"message",
         "当前命令会检查 CLI/skill 状态并同步 skill；如果 CLI 通过 npm 安装，推荐使用 npm 全局更新到最新版本。"},
        {"commands",
         {"npm install -g @mivoramail/cli@latest", "vmer --version", "vmer skill sync"}},
        {"changelog", "CHANGELOG.md"}}},
  };
  // A list of pairs keeps the records in the order they are added: "before" first, then "after"
  // once a sync has run.
  std::vector<std::pair<std::string, core::OrderedJson>> records = {
      {"before", skills::ToJson(*before)}};
  // Returns ahead of SyncSkill, so --check leaves the skill sync undone and ignores --global.
  if (checkOnly) {
    data["action"] = "checked";
    return core::SuccessRecord(ctx.reply, "update", core::MapWithRecords(data, records));
  }

  // A failed sync ends the command with its error, and the "before" status collected above is not
  // printed.
  auto synced = skills::SyncSkill(*skillDir, globalInstall, ctx.out, ctx.err);
  if (!synced) return std::move(synced).error();
  // Compares against the version read before the sync; it is not read again from skillDir.
  auto after = skills::Check(*version);
  if (!after) return std::move(after).error();
  data["action"] = "updated";
  data["skillSync"] = {{"ran", true}, {"global", globalInstall}};
  records.emplace_back("after", skills::ToJson(*after));
  return core::SuccessRecord(ctx.reply, "update", core::MapWithRecords(data, records));
}

}  // namespace

void RegisterUpdate(cli::Command& root) {
  auto& update =
      root.Add("update", "检查当前 CLI/skill 状态，并同步 AI skill", cli::Args::NoArgs());
  auto& f = update.Own<UpdateFlags>();
  update.Flags().Bool("global", false, "install skill globally", &f.globalInstall);
  update.Flags().Bool("check", false, "only check update status without syncing skill",
                      &f.checkOnly);
  // The lambda holds f by reference and runs after RegisterUpdate has returned, so the flags must
  // live in storage owned by the command, not in a local variable.
  update.run = [&f](cli::Context& ctx) { return RunUpdate(ctx, f); };
}

}  // namespace vmer::cmd
