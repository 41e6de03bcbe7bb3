// `vmer accounts update`: changes the proxy, remark and groups of one
// platform account through the validate / dry-run / execute flow.
#include "api/account_admin.hpp"
#include "cmd/commands.hpp"
#include "cmd/write.hpp"

namespace vmer::cmd {
namespace {

core::Status RunAccountUpdate(cli::Context& ctx) {
  api::UpdateAccountOptions options;
  options.proxyID = ctx.String("proxy-id");
  options.kuaidailiArea = ctx.String("kuaidaili-area");
  options.remark = ctx.String("remark");
  options.groups = ctx.Strings("group");
  std::string account;
  core::Json body;
  return RunServiceWrite(
      ctx.out, ctx.Bool("dry-run"),
      {"accounts.update",
       [&]() -> core::Status {
         if (auto err = Keep(api::UpdateAccountID(ctx.args.at(0)), account)) return err;
         return Keep(options.Body(), body);
       },
       [&] { return core::Json{{"account", account}, {"request", body}}; },
       [&](const api::Client& c) { return api::UpdateAccount(c, account, body); }});
}

}  // namespace

void AddAccountUpdate(cli::Command& accounts) {
  auto& update = accounts.Add("update <account_id>", "更新账号代理或备注", cli::Args::Exact(1),
                              RunAccountUpdate);
  update.Flags().String("proxy-id", "", "team proxy id");
  update.Flags().String("kuaidaili-area", "", "built-in proxy area code");
  update.Flags().String("remark", "", "account remark");
  update.Flags().StringList("group", {}, "group id; repeat or comma-separate for multiple");
  update.Flags().Bool("dry-run", false, "preview update request without performing the write");
}

}  // namespace vmer::cmd
