// `vmer accounts update`: changes the proxy, remark and groups of one
// platform account through the validate / dry-run / execute flow.
#include "api/account_admin.hpp"
#include "cmd/commands.hpp"
#include "cmd/runner.hpp"

namespace vmer::cmd {
namespace {

// The command owns this struct and the flags write into it through pointers, so a field must not
// move or be replaced after registration.
struct AccountUpdateFlags {
  api::UpdateAccountOptions options;
  bool dryRun = false;
};

// The account id and the request body are locals that the three callbacks share by reference. The
// first callback fills them and the other two read them, so both stay empty until validation has
// succeeded.
core::Status RunAccountUpdate(cli::Context& ctx, const AccountUpdateFlags& f) {
  std::string account;
  core::Json body;
  return RunFlow(
      ctx.reply, f.dryRun,
      ServiceFlow({"accounts.update",
                   [&]() -> core::Status {
                     // The id is checked before the body is built, so when both are bad the user
                     // hears about the account id first.
                     if (auto err = Keep(api::UpdateAccountID(ctx.args.at(0)), account);
                         !err.ok()) {
                       return err;
                     }
                     return Keep(f.options.Body(), body);
                   },
                   [&] {
                     // The preview holds the same two values that the execute callback hands to
                     // UpdateAccount, so a dry run shows the request as it would be sent.
                     return core::Json{{"account", account}, {"request", body}};
                   },
                   [&](const api::Client& c) { return api::UpdateAccount(c, account, body); }}));
}

}  // namespace

void AddAccountUpdate(cli::Command& accounts) {
  auto& update = accounts.Add("update <account_id>", "更新账号代理或备注", cli::Args::Exact(1));
  update.tool = {
      .group = "admin",
      .effect = cli::ToolSpec::Effect::Write,
      .remote = true,
      .title = "Update account",
      .about =
          "Sets an account's proxy, remark or groups (a value cannot be cleared). Use when "
          "cloud publishing fails for want of a proxy.",
      .inputs = {{"account_id", "the account, as accounts_list identifies it"},
                 {"proxy_id", "the id of a proxy from query_proxies"},
                 {"kuaidaili_area", "an area code from query_proxy_areas"},
                 {"group", "ids of groups from account_group_list"}}};
  auto& f = update.Own<AccountUpdateFlags>();
  update.Flags().String("proxy-id", "", "team proxy id", &f.options.proxyID);
  update.Flags().String("kuaidaili-area", "", "built-in proxy area code", &f.options.kuaidailiArea);
  update.Flags().String("remark", "", "account remark", &f.options.remark);
  update.Flags().StringList("group", {}, "group id; repeat or comma-separate for multiple",
                            &f.options.groups);
  update.Flags().Bool("dry-run", false, "preview update request without performing the write",
                      &f.dryRun);
  update.run = [&f](cli::Context& ctx) { return RunAccountUpdate(ctx, f); };
}

}  // namespace vmer::cmd
