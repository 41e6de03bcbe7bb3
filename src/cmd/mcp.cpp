// The mcp command. Standard output carries protocol messages only: the
// server writes to a private copy of it, and descriptor 1 is pointed at
// standard error, so whatever a command or a program it runs prints there
// can never mix into the protocol.
#include "cmd/mcp.hpp"

#include "cmd/commands.hpp"
#include "cmd/payload.hpp"
#include "cmd/root.hpp"
#include "cmd/suggest.hpp"
#include "config/config.hpp"
#include "core/build.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_call.hpp"
#include "skills/documents.hpp"

#include <algorithm>
#include <csignal>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace vmer::cmd {
namespace {

std::string GroupList() {
  std::string list;
  for (const auto& g : mcp::ToolGroups()) list += (list.empty() ? "" : ", ") + g;
  return list;
}

// The project's documents; none when the project folder cannot be found.
std::vector<mcp::Resource> DocumentResources() {
  std::vector<mcp::Resource> resources;
  auto cfg = config::Load();
  if (!cfg.ok()) return resources;
  for (const auto& doc : skills::ListDocuments(cfg->projectDir)) {
    resources.push_back(mcp::DocumentResource(doc.path, doc.file));
  }
  return resources;
}

core::Outcome UsageError(const std::vector<std::string>& path, const std::string& raw) {
  auto root = NewRootCommand();
  cli::Command* command = root.get();
  for (const auto& word : path) {
    auto& children = command->Children();
    auto next = std::find_if(children.begin(), children.end(),
                             [&](const auto& c) { return c->Name() == word; });
    if (next == children.end()) break;
    command = next->get();
  }
  core::ErrorDocument made =
      core::MakeErrorDocument(CommandUsageError(command, raw), "run command");
  return {made.exitCode, std::move(made.document), ""};
}

core::Status RunMcp(cli::Context& ctx, const std::vector<std::string>& groups) {
  (void)ctx;
  std::cout.flush();
  int protocol = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (protocol < 0) return core::SystemError("dup", "standard output", errno);
  if (::dup2(2, 1) < 0) {
    int e = errno;
    ::close(protocol);
    return core::SystemError("dup2", "standard error", e);
  }
  // A client that goes away must not end the process in the middle of a
  // call; its writes then fail and the server ends when its input does.
  std::signal(SIGPIPE, SIG_IGN);
  core::Status served = ServeMcp(0, protocol, groups, core::CurrentCallSettings());
  ::close(protocol);
  return served;
}

}  // namespace

core::Status ServeMcp(int in, int out, const std::vector<std::string>& groups,
                      const core::CallSettings& settings) {
  std::vector<std::string> wanted;
  for (const auto& g : groups) {
    std::string name = core::TrimSpace(g);
    const auto& known = mcp::ToolGroups();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return core::Error::Usage("unknown tool group " + core::Quote(name),
                                core::Json{{"available", known}, {"group", name}})
          .WithHint("可用分组: " + GroupList() + "；不传 --tools 时提供全部工具。")
          .WithNextCommand("vmer mcp --tools publish");
    }
    wanted.push_back(name);
  }
  // The tree the tools are described from; every call builds its own.
  auto root = NewRootCommand();
  mcp::ServerOptions options;
  options.tools = mcp::BuildTools(*root, wanted);
  // Every call runs on the server's worker thread with the settings given.
  auto run = [settings](const std::vector<std::string>& args,
                        const std::optional<core::Json>& payload) {
    return ExecuteForValue(args, CallInput{payload, settings});
  };
  options.resources = DocumentResources();
  // Next steps name every tool, served or not: a host may serve the other
  // groups from a second server.
  const std::vector<mcp::Tool> everyTool = mcp::BuildTools(*root, {});
  options.annotate = [&everyTool, &root](core::OrderedJson& envelope) {
    mcp::AddToolCalls(envelope, everyTool, *root);
  };
  options.host = {run, UsageError};
  options.version = core::kVersion;
  options.in = in;
  options.out = out;
  options.maxPayloadBytes = kMaxPayloadBytes;
  mcp::Serve(options);
  return std::nullopt;
}

void RegisterMcp(cli::Command& root) {
  auto& mcp =
      root.Add("mcp", "以 MCP 服务器方式为 AI agent 提供工具（标准输入输出）", cli::Args::NoArgs());
  // Started by agent hosts, not typed: left out of help lists and
  // suggestions so every other answer stays as it was.
  mcp.hidden = true;
  auto& groups = mcp.Own<std::vector<std::string>>();
  mcp.Flags().StringList(
      "tools", {}, "serve only these tool groups: " + GroupList() + " (default: all)", &groups);
  mcp.run = [&groups](cli::Context& ctx) { return RunMcp(ctx, groups); };
}

}  // namespace vmer::cmd
