// `vmer draft save`: stores a payload file on the service as a draft task
// set, through the validate / dry-run / execute flow.
#include "api/draft.hpp"
#include "cmd/commands.hpp"
#include "cmd/payload.hpp"
#include "cmd/runner.hpp"

namespace vmer::cmd {
namespace {

// The payload lives here, outside the flow, because the steps share it by reference: the first
// step fills it through Keep, and the preview or the send step then reads it. If the read fails,
// Keep returns its error and the payload stays null.
core::Status RunDraftSave(cli::Context& ctx, bool dryRun) {
  core::Json payload;
  return RunFlow(
      ctx.reply, dryRun,
      ServiceFlow(
          {"draft.save", [&] { return Keep(ReadPayload(ctx.args.at(0), ctx.payload), payload); },
           [&] {
             // Puts the body under "request"; ServiceFlow adds the "dryRun" mark, so it is not set
             // here.
             return core::Json{{"request", api::DraftBody(payload)}};
           },
           [&](const api::Client& c) { return WholeAnswer(api::SaveDraftPayload(c, payload)); }}));
}

}  // namespace

void RegisterDraft(cli::Command& root) {
  auto& group = root.Add("draft", "管理Mivora草稿", cli::Args::Unchecked(),
                         [](cli::Context& ctx) { return ctx.cmd.Help(ctx.reply); });
  // Exactly one argument is demanded here because RunDraftSave reads args.at(0), which throws when
  // there is none.
  auto& save = group.Add("save <payload.json>", "保存为Mivora草稿", cli::Args::Exact(1));
  save.tool = {.group = "admin",
               .effect = cli::ToolSpec::Effect::Write,
               .idempotent = false,
               .remote = true,
               .inlinePayload = true,
               .title = "Save Mivora draft",
               .about =
                   "Stores a publish payload on the service as a Mivora draft, without "
                   "publishing (a platform draft is pubType 0 in the payload instead)."};
  // The variable belongs to the command, so the run handler may keep a reference to it after this
  // function has returned.
  bool& dryRun = DryRunFlag(save, "preview the draft payload without performing the write");
  save.run = [&dryRun](cli::Context& ctx) { return RunDraftSave(ctx, dryRun); };
}

}  // namespace vmer::cmd
