// The accounts command: lists the user's platform accounts, one page or all
// pages, filtered by name and status, online accounts first. Its update
// subcommand is in account_update.cpp.
#include "cmd/commands.hpp"

#include "api/accounts.hpp"
#include "api/runtime.hpp"
#include "core/envelope.hpp"

namespace vmer::cmd {
namespace {

// Both numbers are checked before the runtime is loaded, so a bad flag is reported even where no
// configuration exists and before the listing is asked for. The checks also apply with --all,
// where a page of 0 is refused just the same.
core::Status RunAccountsList(cli::Context& ctx, const api::ListOptions& options) {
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
  // The platform argument is optional. Without it the text is empty, which the tool's input
  // description defines as every platform.
  std::string platform = ctx.args.empty() ? "" : ctx.args.front();

  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto accounts = api::ListWithOptions(runtime->client, platform, options);
  if (!accounts.ok()) return std::move(accounts).error();
  // A default-built Json is null, so a listing without matches answers with null data and not with
  // an empty array. Readers of the output must accept both forms.
  core::Json data = accounts->empty() ? core::Json() : core::Json(std::move(*accounts));
  return core::Success(ctx.reply, "accounts.list", std::move(data));
}

// The listing flags and handler, shared by accounts and accounts list.
void ListCommand(cli::Command& c) {
  // Each call makes a separate options object owned by the given command, so flags parsed for
  // accounts never show up in accounts list.
  auto& o = c.Own<api::ListOptions>();
  c.Flags().String("name", "", "filter by name", &o.name);
  // The default has to be -1 because 0 is a real filter value, meaning accounts that are not
  // online.
  c.Flags().Int("status", -1, "filter by status", &o.status);
  c.Flags().Int("page", 1, "page number", &o.page);
  c.Flags().Int("size", api::kDefaultAccountsPageSize, "page size", &o.size);
  c.Flags().Bool("all", false, "fetch all pages when remote pagination metadata allows it", &o.all);
  c.run = [&o](cli::Context& ctx) { return RunAccountsList(ctx, o); };
}

}  // namespace

void RegisterAccounts(cli::Command& root) {
  auto& accounts = root.Add("accounts [中文平台名]", "查询账号", cli::Args::AtMost(1));
  ListCommand(accounts);
  auto& list = accounts.Add("list [中文平台名]", "列出账号", cli::Args::AtMost(1));
  list.aliases = {"ls"};
  list.tool = {
      .group = "query",
      .remote = true,
      .title = "List accounts",
      .about =
          "The team's platform accounts. Call first: an account's platformAccountId goes into "
          "the payload and is the account_id of the query tools. Only online accounts "
          "(status 1) can publish.",
      .inputs = {{"platform", "platform name as schema_list shows it; empty: every platform"},
                 {"status", "1 = online (logged in and usable), 0 = not online; -1: any"}}};
  ListCommand(list);
  AddAccountUpdate(accounts);
}

}  // namespace vmer::cmd
