// The account-group command family: lists the team's account groups and
// creates, renames and deletes them. The writes run through the validate /
// dry-run / execute flow, so each can be previewed with --dry-run.
#include "api/account_admin.hpp"
#include "cmd/commands.hpp"
#include "cmd/runner.hpp"

namespace vmer::cmd {
namespace {

// Each hint shows a full sample call and is handed to AccountGroupID along with the argument to
// check.
constexpr const char* kUpdateIDHint =
    "请传入有效的分组 ID，例如 vmer account-group update group_1 核心账号组 --dry-run。";
constexpr const char* kDeleteIDHint =
    "请传入有效的分组 ID，例如 vmer account-group delete group_1 --dry-run。";

// The flags of a group write.
struct GroupFlags {
  bool dryRun = false;
  api::AccountGroupOptions options;
};

GroupFlags& WriteFlags(cli::Command& c, const std::string& what) {
  // The flags come from the command, not from a local variable, because the parser writes into
  // them and the run handler reads them long after registration has returned.
  auto& f = c.Own<GroupFlags>();
  c.Flags().Bool("dry-run", false,
                 "preview " + what + " account group request without performing the write",
                 &f.dryRun);
  return f;
}

void VisibilityFlags(cli::Command& c, GroupFlags& f) {
  // String returns the stored flag, which lets choices be set on it in place. Flag::Set does not
  // compare a value with choices, so the text reaches BuildAccountGroupBody as given.
  c.Flags()
      .String("visible-scope", "", "visible scope: all or specific", &f.options.visibleScope)
      .choices = {api::kVisibleScopeAll, api::kVisibleScopeSpecific};
  // Repeated and comma-separated values add up: --visible-user a,b --visible-user c gives a, b and
  // c.
  c.Flags().StringList(
      "visible-user", {},
      "visible user id; repeat or comma-separate for multiple when visible-scope is specific",
      &f.options.visibleUsers);
}

core::Status RunList(cli::Context& ctx) {
  // Reading has nothing to preview, so this runs directly as a query rather than through RunFlow.
  return RunQuery(ctx.reply, "account-group.list",
                  [](api::Runtime& rt) { return api::AccountGroups(rt.client); });
}

core::Status RunCreate(cli::Context& ctx, const GroupFlags& f) {
  // Shared by the callbacks through reference capture: the first one fills body, and the preview
  // and the request read it, so both use the same content. It can be a local because RunFlow
  // finishes before this function returns.
  core::Json body;
  return RunFlow(
      ctx.reply, f.dryRun,
      ServiceFlow(
          {"account-group.create",
           [&] { return Keep(api::BuildAccountGroupBody(ctx.args.at(0), f.options), body); },
           [&] {
             return core::Json{{"request", body}};
           },
           [&](const api::Client& c) { return api::CreateAccountGroup(c, body); }}));
}

core::Status RunUpdate(cli::Context& ctx, const GroupFlags& f) {
  // Both values are filled during the check, id first. A bad id returns at once, so body is then
  // not built and neither the preview nor the request runs.
  std::string id;
  core::Json body;
  return RunFlow(
      ctx.reply, f.dryRun,
      ServiceFlow({"account-group.update",
                   [&]() -> core::Status {
                     // The id is checked before the name is looked at.
                     if (auto err = Keep(api::AccountGroupID(ctx.args.at(0), kUpdateIDHint), id);
                         !err.ok()) {
                       return err;
                     }
                     return Keep(api::BuildAccountGroupBody(ctx.args.at(1), f.options), body);
                   },
                   [&] {
                     return core::Json{{"groupId", id}, {"request", body}};
                   },
                   [&](const api::Client& c) { return api::UpdateAccountGroup(c, id, body); }}));
}

core::Status RunDelete(cli::Context& ctx, const GroupFlags& f) {
  // Deletion sends no body, so the checked id is all that the preview shows and the request
  // receives.
  std::string id;
  return RunFlow(
      ctx.reply, f.dryRun,
      ServiceFlow({"account-group.delete",
                   [&] { return Keep(api::AccountGroupID(ctx.args.at(0), kDeleteIDHint), id); },
                   [&] {
                     return core::Json{{"groupId", id}};
                   },
                   [&](const api::Client& c) { return api::DeleteAccountGroup(c, id); }}));
}

}  // namespace

void RegisterAccountGroup(cli::Command& root) {
  // The group runs its help itself, so a stray word fails as an unknown
  // command.
  auto& group = root.Add("account-group", "管理账号分组", cli::Args::NoArgs(),
                         [](cli::Context& ctx) { return ctx.cmd.Help(ctx.reply); });

  auto& list = group.Add("list", "列出账号分组", cli::Args::NoArgs(), RunList);
  list.aliases = {"ls"};
  list.tool = {.group = "admin",
               .remote = true,
               .title = "List account groups",
               .about =
                   "The team's account groups; an id is the group_id of the group tools and "
                   "a group value of accounts_update."};

  auto& create = group.Add("create <name>", "创建账号分组", cli::Args::Exact(1));
  auto& createFlags = WriteFlags(create, "create");
  VisibilityFlags(create, createFlags);
  create.tool = {.group = "admin",
                 .effect = cli::ToolSpec::Effect::Write,
                 .idempotent = false,
                 .remote = true,
                 .title = "Create account group",
                 .about = "Creates an account group; answers with the service's record.",
                 .inputs = {{"name", "name of the new group"}}};
  create.run = [&createFlags](cli::Context& ctx) { return RunCreate(ctx, createFlags); };

  auto& update = group.Add("update <group_id> <name>", "更新账号分组", cli::Args::Exact(2));
  auto& updateFlags = WriteFlags(update, "update");
  VisibilityFlags(update, updateFlags);
  update.tool = {.group = "admin",
                 .effect = cli::ToolSpec::Effect::Write,
                 .remote = true,
                 .title = "Rename account group",
                 .about = "Renames an account group and sets who sees it.",
                 .inputs = {{"group_id", "the id of a group from account_group_list"},
                            {"name", "the group's new name"}}};
  update.run = [&updateFlags](cli::Context& ctx) { return RunUpdate(ctx, updateFlags); };

  auto& remove = group.Add("delete <group_id>", "删除账号分组", cli::Args::Exact(1));
  auto& removeFlags = WriteFlags(remove, "delete");
  remove.tool = {.group = "admin",
                 .effect = cli::ToolSpec::Effect::Delete,
                 .remote = true,
                 .title = "Delete account group",
                 .about = "Deletes an account group; its accounts stay.",
                 .inputs = {{"group_id", "the id of a group from account_group_list"}}};
  remove.run = [&removeFlags](cli::Context& ctx) { return RunDelete(ctx, removeFlags); };
}

}  // namespace vmer::cmd
