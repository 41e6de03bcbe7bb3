#include "cmd/root.hpp"

#include "cli/command.hpp"
#include "cli/execute.hpp"
#include "cmd/commands.hpp"
#include "cmd/suggest.hpp"
#include "core/envelope.hpp"
#include "core/memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>

namespace vmer::cmd {

namespace {

// Each visible flag with what an agent needs to use it without trying it:
// its type, default, help text, shorthand and the other names it goes by.
core::Json FlagHelpDetails(const cli::Command& command) {
  const std::vector<const cli::Flag*> flags = command.VisibleFlags();
  core::Json list = core::Json::array();
  for (const cli::Flag* f : flags) {
    core::Json aliases = core::Json::array();
    for (const cli::Flag* other : flags) {
      if (other == f) continue;
      if (other->name == f->aliasOf || other->aliasOf == f->name ||
          (!f->aliasOf.empty() && other->aliasOf == f->aliasOf)) {
        aliases.push_back(other->name);
      }
    }
    core::Json entry = core::Json::object();
    entry["aliases"] = std::move(aliases);
    entry["default"] = f->DefaultValue();
    entry["help"] = f->usage;
    entry["name"] = f->name;
    if (!f->shorthand.empty()) entry["shorthand"] = f->shorthand;
    entry["type"] = cli::JsonTypeName(f->kind);
    list.push_back(std::move(entry));
  }
  return list;
}

// Commands that agent hosts start rather than people type: hidden, so that
// suggestions and completions stay as they were, but the root help names
// them with every other command.
constexpr const char* kHostCommands[] = {"mcp"};

std::vector<std::string> HelpSubcommandNames(const cli::Command& command) {
  std::vector<std::string> names = command.AvailableSubcommandNames();
  if (command.Parent() != nullptr) return names;
  for (const auto& child : command.Children()) {
    for (const char* host : kHostCommands) {
      if (child->Name() == host && child->Runnable()) names.push_back(host);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

core::Json CommandHelpData(cli::Command& command) {
  core::Json data = core::Json::object();
  data["commandPath"] = command.CommandPath();
  data["use"] = command.UseLine();
  data["short"] = command.shortDesc;
  data["subcommands"] = HelpSubcommandNames(command);
  data["flags"] = command.VisibleFlagNames();
  data["flagDetails"] = FlagHelpDetails(command);
  if (!command.longDesc.empty()) data["long"] = command.longDesc;
  return data;
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>("vmer", "Mivora多平台内容分发 CLI");
  // Where an agent that starts from the help finds its instructions, and the
  // order of a publish.
  root->longDesc =
      "AI agent 的使用说明在随 vmer 安装的技能包 skills/mivora 中（安装后位于 "
      "<安装前缀>/share/vmer/skills/mivora；vmer skill show 的 data.skillDir 给出本机位置），"
      "先读其中的 SKILL.md 和 QUICKSTART.md。\n"
      "发布步骤：1. vmer doctor；2. vmer accounts list <平台> --status 1；"
      "3. vmer schema fields <平台> <type> --brief；4. vmer query ... 取 schema 要求的动态对象；"
      "5. vmer upload <文件>；6. vmer publish init <平台> <type> 生成 payload.json 并填写；"
      "7. vmer validate <平台> <type> payload.json；"
      "8. vmer publish <type> <平台> payload.json --dry-run，再去掉 --dry-run 正式发布；"
      "9. vmer query details <task_set_id> 查看结果。\n"
      "agent 宿主可用 vmer mcp 把这些命令作为 MCP 工具调用。";
  root->version = core::kVersion;
  root->versionTemplate =
      "{\"ok\":true,\"action\":\"version\",\"version\":\"{{.Version}}\",\"data\":{\"version\":\"{{.Version}}\"}}\n";
  // Accepted on every command; output is always JSON and nothing is logged.
  root->PersistentFlags().Bool("json", false, "output JSON", nullptr);
  root->PersistentFlags().Bool("debug", false, "show debug logs", nullptr);
  root->SetHelpFunc([](cli::Command& c, core::Reply& reply) {
    return core::Success(reply, "help", CommandHelpData(c));
  });

  // Command families, one call each. The calls below are the order, kept in
  // this one place: the parser's "Did you mean this?" text for an unknown
  // root word lists the matching commands in the order they were added.
  RegisterAccountGroup(*root);
  RegisterAccounts(*root);
  RegisterConfig(*root);
  RegisterDistribute(*root);
  RegisterDoctor(*root);
  RegisterDraft(*root);
  RegisterHistory(*root);
  RegisterGuide(*root);
  RegisterMaterial(*root);
  RegisterPublish(*root);
  RegisterQuery(*root);
  RegisterPrepare(*root);
  RegisterSchema(*root);
  RegisterSkill(*root);
  RegisterStatus(*root);
  RegisterUpdate(*root);
  RegisterUpload(*root);
  RegisterValidate(*root);
  RegisterMcp(*root);
  RegisterManual(*root);
  RegisterCompletionValues(*root);
  return root;
}

namespace {

// The command tree of the run that ends the process, left standing: the
// exit takes its memory back, and taking it apart would cost about a tenth
// of a short run such as --version (volatile: the store is never dropped,
// so a leak checker still finds the tree).
cli::Command* volatile keptProcessTree = nullptr;

// Runs one command line; the error it ends with, in the form it is shown.
// With keepTree the tree outlives the run (for the process's one run only).
core::Status Run(const std::vector<std::string>& args, const cli::Call& call,
                 bool keepTree = false) {
  cli::ExecuteResult result;
  std::unique_ptr<cli::Command> root;
  try {
    root = NewRootCommand();
    result = cli::Execute(*root, args, call);
  } catch (const std::bad_alloc&) {
    // The reserve was given back when the allocation failed: there is room
    // for the error document.
    result.error = core::Error::Internal(
        "out of memory: the command needed more memory than "
        "the system would give it");
  } catch (const std::exception& e) {
    // A library failure no handler caught still ends in one error document.
    result.error = core::Error::Plain(e.what());
  }
  if (keepTree) keptProcessTree = root.release();
  if (result.error.ok()) return std::nullopt;
  return StructuredCommandError(result.command, result.error.error(), result.parseFailure);
}

}  // namespace

namespace {

int RunPrinted(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool keepTree) {
  core::Reply reply(out);
  return core::PrintError(err, Run(args, {reply, err}, keepTree), "run command");
}

}  // namespace

int ExecuteWithIO(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return RunPrinted(args, out, err, false);
}

core::Outcome ExecuteForValue(const std::vector<std::string>& args, const CallInput& input) {
  core::CallSettingsScope settings(input.settings);
  std::ostringstream out, err;
  core::Reply reply(out, core::Reply::Mode::Keep);
  const core::Json* payload = input.payload ? &*input.payload : nullptr;
  core::Status failed = Run(args, {reply, err, payload});
  core::Outcome outcome;
  if (!failed.ok()) {
    core::ErrorDocument made = core::MakeErrorDocument(failed, "run command");
    outcome.exitCode = made.exitCode;
    outcome.document = std::move(made.document);
    outcome.text = err.str();
  } else {
    outcome.document = std::move(reply.Kept());
    outcome.text = out.str();
    outcome.warnings = err.str();
  }
  return outcome;
}

int Execute(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  (void)core::ArmMemoryReserve();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunPrinted(args, std::cout, std::cerr, true);
}

}  // namespace vmer::cmd
