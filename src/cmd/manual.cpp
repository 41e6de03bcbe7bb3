// "vmer manpage" (hidden): prints the manual page vmer(1) in roff. The build
// runs it to write the page that is installed with the program.
#include "cmd/commands.hpp"

#include "cli/manual.hpp"
#include "core/build.hpp"
#include "core/error.hpp"

#include <ostream>
#include <string>

namespace vmer::cmd {
namespace {

// Joins a description and an error type into one text: "bad input" with type "t" gives "bad input
// (error type t)".
std::string ExitText(const char* type, const char* what) {
  return std::string(what) + " (error type " + type + ")";
}

// Collects the parts of the page that cannot be read from the command tree: the summary, the
// description and three sections of term and text pairs. ManualPage combines them with the tree.
cli::ManualInfo VmerManualInfo() {
  using core::DefaultExitCode;
  cli::ManualInfo info;
  info.version = core::kVersion;
  info.summary = "publish videos, image posts and articles through the Mivora service";
  info.description =
      "vmer publishes content to content platforms through the Mivora distribution service. "
      "It is made to be driven by AI agents: every run prints one JSON document, a success "
      "envelope on standard output or an error envelope on standard error, and ends with an "
      "exit code by error type. \"vmer mcp\" serves the same commands as MCP tools over "
      "standard input and output.";
  // The numbers come from DefaultExitCode, so they follow a change of the codes; only 0 is written
  // out. The list of error types is kept by hand, so a new type appears on the page only once it
  // has an entry here.
  info.sections.push_back(
      {"EXIT STATUS",
       {{"0", "success"},
        {std::to_string(DefaultExitCode(core::kRemoteError)),
         ExitText(core::kRemoteError,
                  "the service or the network failed; after a publish the outcome may be "
                  "unknown, so look up the publish records before publishing again")},
        {std::to_string(DefaultExitCode(core::kValidationError)),
         ExitText(core::kValidationError,
                  "invalid input: arguments, payload, schema or account "
                  "state; fix it and run again")},
        {std::to_string(DefaultExitCode(core::kAuthError)),
         ExitText(core::kAuthError, "no API key is configured")},
        {std::to_string(DefaultExitCode(core::kInternalError)),
         ExitText(core::kInternalError,
                  "an unexpected local failure, such as an unreadable file")}}});
  // Plain text that nothing checks against the code reading these variables. A renamed variable or
  // a new default path has to be changed here as well.
  info.sections.push_back(
      {"ENVIRONMENT",
       {{"MIVORA_API_KEY",
         "the API key to use for this run instead of the one stored in the configuration file"},
        {"MIVORA_CONFIG", "the configuration file to use instead of ~/.vmer/config.json"},
        {"MIVORA_PROJECT_DIR",
         "the project folder with schemas/ and workflows/ to use instead of the one found from "
         "the working directory or installed beside the program"},
        {"MIVORA_SKILL_DIR", "the agent skill package folder to check and install from"}}});
  // Also kept by hand; the configuration path is named both here and under MIVORA_CONFIG, and the
  // two must agree.
  info.sections.push_back(
      {"FILES",
       {{"~/.vmer/config.json",
         "the API key and the local publish client id (mode 0600 in a 0700 folder)"},
        {"~/.vmer/skills.stamp", "the version of the agent skill package last installed"},
        {"/usr/share/vmer",
         "the installed project folder: platform schemas, publish workflows, the agent skill "
         "package and example payloads (share/vmer beside the program's bin folder)"}}});
  return info;
}

}  // namespace

void RegisterManual(cli::Command& root) {
  auto& man = root.Add("manpage", "print the manual page vmer(1) in roff", cli::Args::NoArgs(),
                       [](cli::Context& ctx) -> core::Status {
                         // Written straight to ctx.out and not through ctx.reply, because the page
                         // is raw roff and must not be wrapped in a JSON envelope. The root is
                         // looked up when the command runs, by which time the commands registered
                         // after this one are in the tree too.
                         ctx.out << cli::ManualPage(ctx.cmd.Root(), VmerManualInfo());
                         // Stream writes do not throw by default, so a failed one shows only in
                         // the stream's state. Turning it into an error keeps the build from
                         // taking a failed run for a finished page.
                         if (!ctx.out) return core::Error::Plain("write manual page failed");
                         return std::nullopt;
                       });
  man.hidden = true;
}

}  // namespace vmer::cmd
