// The accounts command: lists the user's platform accounts, one page or all
// pages, filtered by name and status, online accounts first. Its update
// subcommand is in account_update.cpp.
#include "cmd/commands.hpp"

#include "api/accounts.hpp"
#include "api/runtime.hpp"
#include "core/envelope.hpp"

namespace vmer::cmd {
namespace {

void ListFlags(cli::Command& c) {
  c.Flags().String("name", "", "filter by name");
  c.Flags().Int("status", -1, "filter by status");
  c.Flags().Int("page", 1, "page number");
  c.Flags().Int("size", api::kDefaultAccountsPageSize, "page size");
  c.Flags().Bool("all", false, "fetch all pages when remote pagination metadata allows it");
}

core::Status RunAccountsList(cli::Context& ctx) {
  api::ListOptions options;
  options.page = ctx.Int("page");
  options.size = ctx.Int("size");
  options.all = ctx.Bool("all");
  if (options.page <= 0) {
    return core::Error::Usage("accounts page must be greater than 0",
                              core::Json{{"page", options.page}})
        .WithCategory("invalid_input");
  }
  if (options.size <= 0) {
    return core::Error::Usage("accounts size must be greater than 0",
                              core::Json{{"size", options.size}})
        .WithCategory("invalid_input");
  }
  std::string platform = ctx.args.empty() ? "" : ctx.args.front();

  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto accounts = api::ListWithOptions(runtime->client, platform, ctx.String("name"),
                                       ctx.Int("status"), options);
  if (!accounts.ok()) return std::move(accounts).error();
  core::Json data = accounts->empty() ? core::Json() : core::Json(std::move(*accounts));
  return core::Success(ctx.out, "accounts.list", std::move(data));
}

}  // namespace

void RegisterAccounts(cli::Command& root) {
  auto& accounts =
      root.Add("accounts [中文平台名]", "查询账号", cli::Args::AtMost(1), RunAccountsList);
  ListFlags(accounts);
  auto& list = accounts.Add("list [中文平台名]", "列出账号", cli::Args::AtMost(1), RunAccountsList);
  list.aliases = {"ls"};
  ListFlags(list);
  AddAccountUpdate(accounts);
}

}  // namespace vmer::cmd
