// "prepare": what an agent needs before it writes a payload for a platform
// and a publish type, gathered in one read-only query.
#include "cmd/commands.hpp"

#include "api/prepare.hpp"
#include "cmd/argorder.hpp"
#include "cmd/runner.hpp"

namespace vmer::cmd {

void RegisterPrepare(cli::Command& root) {
  root.Add("prepare <platform> <type>", "获取发布前置数据", cli::Args::Exact(2),
           [](cli::Context& ctx) {
             return RunRecordQuery(
                 ctx.reply, "prepare", [&](api::Runtime& rt) -> core::Result<core::OrderedJson> {
                   auto data = api::Prepare(rt.client, ctx.args.at(0), ctx.args.at(1));
                   if (!data) return std::move(data).error();
                   return api::ToJson(*data);
                 });
           })
      .tool = {.group = "publish",
               .remote = true,
               .argChoices = {{"type", kPublishTypes}},
               .title = "Prepare a post",
               .about =
                   "What to know before writing a payload for a platform and type: the "
                   "categories of an online account and the documents to read (through "
                   "guide). Call after accounts_list.",
               .inputs = kPublishInputs};
}

}  // namespace vmer::cmd
