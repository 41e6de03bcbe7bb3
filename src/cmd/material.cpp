// The material command family: registers media in the service's material
// library, either from a payload file describing files already uploaded
// (`create`) or by uploading a file and its thumbnail first (`add`). Both
// run through the validate / dry-run / execute flow.
#include "media/material.hpp"
#include "cmd/commands.hpp"
#include "cmd/payload.hpp"
#include "cmd/runner.hpp"

namespace vmer::cmd {
namespace {

// The steps share this payload by reference: validate fills it from the file or the inline value,
// and only then does the preview or the write use it.
core::Status RunCreate(cli::Context& ctx, bool dryRun) {
  core::Json payload;
  return RunFlow(
      ctx.reply, dryRun,
      ServiceFlow(
          {"material.create",
           [&] { return Keep(ReadPayload(ctx.args.at(0), ctx.payload), payload); },
           // The dry run shows the members that would be sent, without the
           // required-member check of the write.
           [&] {
             return core::Json{{"request", media::MaterialRequest(payload)}};
           },
           [&](const api::Client& c) { return WholeAnswer(media::CreateMaterial(c, payload)); }}));
}

// The parser fills input directly, so RunAdd hands it on without copying fields.
struct AddFlags {
  media::AddInput input;
  bool dryRun = false;
};

// There is no validate step, hence the nullptr: the flags reach PreviewAdd or AddMaterial just as
// they were parsed. Those two take the same input, so a dry run previews the values the write
// would use.
core::Status RunAdd(cli::Context& ctx, const AddFlags& f) {
  const media::AddInput& input = f.input;
  return RunFlow(ctx.reply, f.dryRun,
                 ServiceFlow({"material.add", nullptr, [&] { return media::PreviewAdd(input); },
                              [&](const api::Client& c) {
                                return WholeAnswer(media::AddMaterial(c, input));
                              }}));
}

}  // namespace

void RegisterMaterial(cli::Command& root) {
  auto& group = root.Add("material", "管理素材库", cli::Args::Unchecked(),
                         [](cli::Context& ctx) { return ctx.cmd.Help(ctx.reply); });
  group.longDesc =
      "管理素材库资源。\n1. create <payload.json>：提交素材登记 payload\n2. add --file "
      "...：上传资源并登记到素材库";

  auto& create =
      group.Add("create <payload.json>", "将已上传资源登记到素材库", cli::Args::Exact(1));
  // A reference to a variable the command owns, which keeps the capture in the run handler valid
  // after registration.
  bool& createDryRun =
      DryRunFlag(create, "preview material create request without performing the write");
  // Starts from the settings shared by the media writing tools. The assignment replaces the whole
  // description, so it has to stand before the lines that set single fields.
  create.tool = kMediaWriteTool;
  create.tool.inlinePayload = true;
  create.tool.title = "Register material";
  create.tool.about =
      "Registers resources already uploaded (the answers of upload) in the "
      "material library.";
  create.run = [&createDryRun](cli::Context& ctx) { return RunCreate(ctx, createDryRun); };

  auto& add = group.Add("add", "上传资源并登记到素材库", cli::Args::Unchecked());
  auto& f = add.Own<AddFlags>();
  add.Flags().String("file", "", "local file path or URL to upload and register",
                     &f.input.filePath);
  add.Flags().String("thumb", "", "optional thumbnail path or URL", &f.input.thumbPath);
  add.Flags().String("type", "", "optional material type override: image, video, file",
                     &f.input.type);
  add.Flags().Bool("dry-run", false,
                   "preview upload and material request without performing the write", &f.dryRun);
  // A separate copy of the shared settings, so marking this tool as long running leaves the create
  // tool as it is.
  add.tool = kMediaWriteTool;
  add.tool.longRunning = true;
  add.tool.title = "Add material";
  add.tool.about = "Uploads a file and registers it in the material library.";
  // The tool calls the --file flag "source". The required inputs and the input texts below
  // therefore use the new name, while the command line keeps --file.
  add.tool.renamed = {{"file", "source"}};
  // Makes the source mandatory for tool callers; on the command line the flag simply defaults to
  // empty.
  add.tool.requiredInputs = {"source"};
  add.tool.inputs = {{"source", "a local file path or an http(s) URL"},
                     {"thumb", "a thumbnail: a local file path or an http(s) URL"}};
  add.run = [&f](cli::Context& ctx) { return RunAdd(ctx, f); };
}

}  // namespace vmer::cmd
