// The mcp command. Standard output carries protocol messages only: the
// server writes to a private copy of it, and descriptor 1 is pointed at
// standard error, so whatever a command or a program it runs prints there
// can never mix into the protocol.
#include "cmd/mcp.hpp"

#include "api/accounts.hpp"
#include "api/runtime.hpp"
#include "cmd/commands.hpp"
#include "cmd/payload.hpp"
#include "cmd/root.hpp"
#include "cmd/suggest.hpp"
#include "config/config.hpp"
#include "core/build.hpp"
#include "core/call.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "mcp/http_server.hpp"
#include "mcp/server.hpp"
#include "mcp/tool_call.hpp"
#include "skills/documents.hpp"

#include <algorithm>
#include <chrono>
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

// How long a completion waits for the service's accounts: a host asks while
// its user types.
constexpr std::chrono::milliseconds kCompletionTimeout{5000};
// The accounts one completion offers at most, and so asks for.
constexpr std::int64_t kCompletionAccounts = 100;

// The accounts of the first page of the listing accounts_list makes, for
// completing an account argument: one request, nothing sent without an API
// key.
core::Result<std::vector<mcp::AccountChoice>> CompletionAccounts(const core::CallSettings& settings,
                                                                 const std::string& platform) {
  core::CallSettingsScope scope(settings);
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  if (runtime->config.apiKey.empty()) return core::Error::Auth("no API key is set");
  runtime->client.SetTimeout(kCompletionTimeout);
  auto page = api::AccountsPage(runtime->client, platform, 1, kCompletionAccounts);
  if (!page.ok()) return std::move(page).error();
  std::vector<mcp::AccountChoice> choices;
  for (const auto& a : api::FilterAccounts(std::move(page->accounts), "", -1)) {
    choices.push_back({api::AccountID(a), api::AccountName(a)});
  }
  return choices;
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
  return {made.exitCode, std::move(made.document), "", ""};
}

struct McpFlags {
  std::vector<std::string> groups;
  std::string http;  // [<host>:]<port>; empty: standard input and output
  std::vector<std::string> allowOrigins;
  std::string tokenFile;
};

// The HTTP transport's options from the flags: the address, and the token
// that guards it (required off loopback, where files are also refused).
core::Result<mcp::HttpOptions> HttpOptionsOf(const McpFlags& f) {
  mcp::HttpOptions http;
  auto address = mcp::ParseListenAddress(f.http);
  if (!address.ok()) return std::move(address).error();
  http.address = *address;
  http.allowOrigins = f.allowOrigins;
  if (f.tokenFile.empty() && !mcp::IsLoopback(http.address.host)) {
    return core::Error::Usage("--http on an address other than loopback needs --token-file",
                              core::Json{{"address", f.http}})
        .WithHint(
            "在回环地址之外提供服务时，必须用 --token-file 指定一个保存令牌的文件，"
            "客户端以 Authorization: Bearer <令牌> 访问。")
        .WithNextCommand("vmer mcp --http " + f.http + " --token-file <token-file>");
  }
  if (!f.tokenFile.empty()) {
    auto token = core::ReadFile(f.tokenFile, 4096);
    if (!token.ok()) {
      return core::Error::Usage("the token file " + core::Quote(f.tokenFile) +
                                    " cannot be read: " + token.error().message,
                                core::Json{{"file", f.tokenFile}});
    }
    http.token = core::TrimSpace(*token);
    if (http.token.empty()) {
      return core::Error::Usage("the token file " + core::Quote(f.tokenFile) + " is empty",
                                core::Json{{"file", f.tokenFile}});
    }
  }
  return http;
}

core::Status RunMcp(cli::Context& ctx, const McpFlags& f) {
  (void)ctx;
  std::optional<mcp::HttpOptions> http;
  if (!f.http.empty()) {
    auto made = HttpOptionsOf(f);
    if (!made.ok()) return std::move(made).error();
    http = std::move(*made);
  }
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
  core::Status served;
  if (http) {
    http->ready = [](const std::string& url) {
      std::cerr << "vmer mcp: serving " << url << std::endl;
    };
    served = ServeMcpHttp(*http, f.groups, core::CurrentCallSettings());
  } else {
    served = ServeMcp(0, protocol, f.groups, core::CurrentCallSettings());
  }
  ::close(protocol);
  return served;
}

}  // namespace

namespace {

// What a server of either transport serves: the tools of the groups, the
// documents, the way calls run. Kept in one place so the references the
// options hold stay valid.
struct Served {
  std::unique_ptr<cli::Command> root;
  std::vector<mcp::Tool> everyTool;
  mcp::ServerOptions options;
};

core::Result<std::unique_ptr<Served>> Prepare(const std::vector<std::string>& groups,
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
  auto served = std::make_unique<Served>();
  // The tree the tools are described from; every call builds its own.
  served->root = NewRootCommand();
  mcp::ServerOptions& options = served->options;
  options.tools = mcp::BuildTools(*served->root, wanted);
  // Every call runs on the server's worker thread with the settings given.
  auto run = [settings](const std::vector<std::string>& args,
                        const std::optional<core::Json>& payload) {
    return ExecuteForValue(args, CallInput{payload, settings});
  };
  options.resources = DocumentResources();
  // Next steps name every tool, served or not: a host may serve the other
  // groups from a second server.
  served->everyTool = mcp::BuildTools(*served->root, {});
  options.annotate = [s = served.get()](core::OrderedJson& envelope) {
    mcp::AddToolCalls(envelope, s->everyTool, *s->root);
  };
  options.host = {run, UsageError, [settings](const std::string& platform) {
                    return CompletionAccounts(settings, platform);
                  }};
  options.version = core::kVersion;
  options.maxPayloadBytes = kMaxPayloadBytes;
  return served;
}

}  // namespace

core::Status ServeMcp(int in, int out, const std::vector<std::string>& groups,
                      const core::CallSettings& settings) {
  auto served = Prepare(groups, settings);
  if (!served.ok()) return std::move(served).error();
  (*served)->options.in = in;
  (*served)->options.out = out;
  mcp::Serve((*served)->options);
  return std::nullopt;
}

core::Status ServeMcpHttp(const mcp::HttpOptions& http, const std::vector<std::string>& groups,
                          const core::CallSettings& settings) {
  auto served = Prepare(groups, settings);
  if (!served.ok()) return std::move(served).error();
  return mcp::ServeHttp((*served)->options, http);
}

void RegisterMcp(cli::Command& root) {
  auto& mcp =
      root.Add("mcp", "以 MCP 服务器方式为 AI agent 提供工具（标准输入输出）", cli::Args::NoArgs());
  // Started by agent hosts, not typed: left out of help lists and
  // suggestions so every other answer stays as it was.
  mcp.hidden = true;
  auto& f = mcp.Own<McpFlags>();
  mcp.Flags().StringList(
      "tools", {}, "serve only these tool groups: " + GroupList() + " (default: all)", &f.groups);
  mcp.Flags().String("http", "",
                     "serve over streamable HTTP at [<host>:]<port> (host default 127.0.0.1) "
                     "instead of standard input and output",
                     &f.http);
  mcp.Flags().StringList("allow-origin", {},
                         "with --http: browser origins allowed besides the loopback ones",
                         &f.allowOrigins);
  mcp.Flags().String("token-file", "",
                     "with --http: a file holding the bearer token clients must send "
                     "(required off loopback)",
                     &f.tokenFile);
  mcp.run = [&f](cli::Context& ctx) { return RunMcp(ctx, f); };
}

}  // namespace vmer::cmd
