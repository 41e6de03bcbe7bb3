// The validate command: checks a payload file the way the publish service
// prepares it (channel, resource metadata, normalisation, schema,
// preflight and, for a cloud publish with an API key, the target
// accounts) without sending a publish request or writing the file.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/argorder.hpp"
#include "cmd/payload.hpp"
#include "cmd/publish_service.hpp"
#include "cmd/validate_helpers.hpp"
#include "core/envelope.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "publish/service.hpp"

namespace vmer::cmd {
namespace {

struct ValidateFlags {
  std::string channel;
  std::string clientId;
};

// account: set to the payload's one account once the payload is read.
core::Status RunValidate(cli::Context& ctx, const ValidateFlags& f, std::string& account) {
  // Indexing is covered by the parser, which RegisterValidate tells to accept exactly three
  // arguments.
  const std::string& platformArg = ctx.args[0];
  const std::string& typeArg = ctx.args[1];
  const std::string& path = ctx.args[2];
  // Swapped arguments are reported first, before the configuration or the payload file is touched.
  if (auto err = DetectSwappedPublishArgs(typeArg, platformArg, kValidateUsageOrder); !err.ok())
    return err;

  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto read = ReadPayload(path, ctx.payload);
  if (!read.ok()) return std::move(read).error();
  // Has to happen before the payload is moved into input below, and before the check, so that a
  // failed check can still name the account in its next command.
  account = SoleAccountID(*read);

  publish::ExecuteInput input;
  input.publishType = typeArg;
  input.platformInput = platformArg;
  input.payload = std::move(*read);
  input.flagChannel = f.channel;
  input.flagClientId = f.clientId;
  // ValidateGuidance supplies the error records for schema, missing publishArgs and preflight
  // failures; a success value carries nothing used here.
  if (auto checked = PublishService(*runtime).Check(std::move(input), ValidateGuidance());
      !checked.ok())
    return std::move(checked).error();

  // The answer uses the trimmed type, while the check received it as typed.
  const std::string type = core::TrimSpace(typeArg);
  core::Json data = {
      {"nextStep", core::next::FillCommand(
                       core::next::kPublishDryRun,
                       {{"type", type}, {"platform", platformArg}, {"payload.json", path}})},
      {"platform", platformArg},
      {"type", type},
      {"valid", true}};
  return core::Success(ctx.reply, "validate", std::move(data));
}

}  // namespace

void RegisterValidate(cli::Command& root) {
  auto& validate = root.Add("validate <中文平台名> <type> <payload.json>", "校验发布 Payload",
                            cli::Args::Exact(3));
  validate.tool = {.group = "publish",
                   .remote = true,
                   .inlinePayload = true,
                   .argChoices = {{"type", kPublishTypes}},
                   .title = "Validate payload",
                   .about =
                       "Checks a payload against the platform's schema and checks that its "
                       "accounts exist and are online (a dry run does not). Answers valid and "
                       "the next step. Call before every publish.",
                   .inputs = kPublishInputs};
  // Owned by the command, because the flag bindings and the callback refer to it after
  // registration ends.
  auto& f = validate.Own<ValidateFlags>();
  AddChannelFlags(validate, f.channel, f.clientId);
  // RunValidate fills account as it goes, so it stays empty when an earlier step fails, and
  // FillKnownArgs then keeps that placeholder. The known values are listed type first, then
  // platform, the reverse of the command line.
  validate.run = [&f](cli::Context& ctx) {
    std::string account;
    core::Status status = RunValidate(ctx, f, account);
    return FillKnownArgs(std::move(status),
                         {ctx.args[1], ctx.args[0], ctx.args[2], f.clientId, account});
  };
}

}  // namespace vmer::cmd
