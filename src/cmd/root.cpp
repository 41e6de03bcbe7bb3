#include "cmd/root.hpp"

#include "cli/command.hpp"
#include "cmd/commands.hpp"
#include "cmd/suggest.hpp"
#include "core/envelope.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace vmer::cmd {

namespace {

core::Json CommandHelpData(cli::Command& command) {
  core::Json data = core::Json::object();
  data["commandPath"] = command.CommandPath();
  data["use"] = command.UseLine();
  data["short"] = command.shortDesc;
  data["subcommands"] = command.AvailableSubcommandNames();
  data["flags"] = command.VisibleFlagNames();
  if (!command.longDesc.empty()) data["long"] = command.longDesc;
  return data;
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>("vmer", "Mivora多平台内容分发 CLI");
  root->version = core::kVersion;
  root->versionTemplate =
      "{\"ok\":true,\"action\":\"version\",\"version\":\"{{.Version}}\",\"data\":{\"version\":\"{{.Version}}\"}}\n";
  // Accepted on every command; output is always JSON and nothing is logged.
  root->PersistentFlags().Bool("json", false, "output JSON", nullptr);
  root->PersistentFlags().Bool("debug", false, "show debug logs", nullptr);
  root->SetHelpFunc([](cli::Command& c, std::ostream& out) {
    return core::Success(out, "help", CommandHelpData(c));
  });

  // Command families, one call each. The order is visible in one place: the
  // parser's "Did you mean this?" text for an unknown root word lists the
  // matching commands in the order they were added. Keep it: account-group,
  // accounts, config, doctor, draft, material, publish, query, prepare,
  // schema, skill, update, upload, validate.
  RegisterAccountGroup(*root);
  RegisterAccounts(*root);
  RegisterConfig(*root);
  RegisterDoctor(*root);
  RegisterDraft(*root);
  RegisterGuide(*root);
  RegisterMaterial(*root);
  RegisterPublish(*root);
  RegisterQuery(*root);
  RegisterPrepare(*root);
  RegisterSchema(*root);
  RegisterSkill(*root);
  RegisterUpdate(*root);
  RegisterUpload(*root);
  RegisterValidate(*root);
  RegisterMcp(*root);
  return root;
}

int ExecuteWithIO(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  cli::ExecuteResult result;
  std::unique_ptr<cli::Command> root;
  try {
    root = NewRootCommand();
    result = cli::Execute(*root, args, out, err);
  } catch (const std::exception& e) {
    // A library failure no handler caught still ends in one error document.
    result.error = core::Error::Plain(e.what());
  }
  if (result.error.ok()) return 0;
  return core::PrintError(
      err, StructuredCommandError(result.command, result.error.error(), result.parseFailure),
      "run command");
}

int Execute(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ExecuteWithIO(args, std::cout, std::cerr);
}

}  // namespace vmer::cmd
