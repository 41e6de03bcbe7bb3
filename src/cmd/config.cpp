// The config command family: shows and writes the local configuration.
// The API key is never printed; outputs only say whether one is present.
#include "cmd/commands.hpp"

#include "cmd/runner.hpp"
#include "config/config.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "publish/journal_store.hpp"

#include <cerrno>

#include <unistd.h>

namespace vmer::cmd {
namespace {

// RegisterConfig hands pointers to these fields to the flag parser, so a flag left out leaves its
// registered default here: empty text or false.
struct InitOptions {
  std::string apiKey;
  std::string localClientId;
  bool dryRun = false;
};

// The flag every writing command of this family has.
struct DryRunOption {
  // Set by --dry-run and passed to RunFlow beside the flow, so the same Flow object carries both
  // the preview and the real write.
  bool dryRun = false;
};

struct SetAPIKeyOptions {
  bool dryRun = false;
  // Chooses where validate takes the key from: when set, ctx.args is not touched.
  bool fromStdin = false;
};

// A key line longer than this is no API key.
constexpr std::size_t kMaxKeyLineBytes = 64 << 10;

// One line from standard input, without its line break: read a byte at a
// time so that nothing past the line is taken from a shared input.
core::Result<std::string> ReadKeyLine() {
  std::string line;
  for (;;) {
    char c = 0;
    // One system call per byte is slow, but a key line is short, and a larger read could swallow
    // input meant for whatever reads this descriptor next.
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    // A signal arriving during the read is no failure, so the same byte is asked for again; errno
    // must be looked at before another call can change it.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::SystemError("read", "standard input", errno);
    // End of input closes the line just as a line feed does, so a key piped without a final
    // newline works. Input with nothing in it gives an empty string, not an error; the caller
    // refuses that.
    if (got == 0 || c == '\n') break;
    // Tested before the byte is added: a line of exactly 65536 bytes passes and the next byte is
    // refused. This bounds memory when an endless stream without line breaks is piped in.
    if (line.size() >= kMaxKeyLineBytes) {
      return core::Error::Usage("apiKey line on standard input is too long",
                                core::Json{{"maxBytes", kMaxKeyLineBytes}})
          .WithHint("--stdin 只读取一行 apiKey；请确认标准输入的第一行就是 apiKey。");
    }
    line += c;
  }
  // Lines ending in CR LF leave the CR behind, since the loop stops only at LF: "abc\r\n" becomes
  // "abc". One CR at most is removed.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Builds the reply from the loaded configuration and reduces the key to a yes or no, so that its
// text never enters the JSON.
core::Status RunConfigGet(cli::Context& ctx) {
  auto cfg = config::Load();
  if (!cfg.ok()) return cfg.error();
  core::Json data = {
      {"apiKeyPresent", !cfg->apiKey.empty()},
      {"apiUrl", cfg->apiUrl},
      {"configPath", cfg->configPath},
      {"localPublishClientId", cfg->localClientId},
  };
  // Only when set, and never with its password.
  std::string journalUrl = publish::JournalLocationOf(*cfg).url;
  if (!journalUrl.empty()) data["journalUrl"] = publish::MaskJournalUrl(journalUrl);
  return core::Success(ctx.reply, "config.get", data);
}

// A dry run names the file a save would write.
core::Result<FlowResult> Preview(const std::string& action, core::Json data) {
  // The path comes from the configuration module without a save. If it cannot be determined the
  // dry run fails too.
  auto path = config::PreviewConfigPath();
  if (!path.ok()) return std::move(path).error();
  data["configPath"] = *path;
  data["dryRun"] = true;
  // The suffix keeps a preview apart from a real write in the reply: "config.init" becomes
  // "config.init.dry-run".
  return FlowResult{action + ".dry-run", std::move(data)};
}

core::Status RunConfigInit(cli::Context& ctx, const InitOptions& o) {
  Flow flow;
  flow.validate = [&]() -> core::Status {
    // The flag's default is empty, so leaving out --api-key and passing an empty one look the same
    // here, and both are refused.
    if (o.apiKey.empty()) {
      return core::Error::Usage("apiKey must not be empty")
          .WithHint("请传入 --api-key 完成 vmer CLI 初始化。");
    }
    return config::CheckClientIdLength(o.localClientId, "--local-client-id");
  };
  flow.dryRun = [&] {
    // The constant true rests on validate having refused an empty key; the key itself stays out of
    // the preview.
    return Preview("config.init",
                   {{"apiKeyPresent", true}, {"localPublishClientId", o.localClientId}});
  };
  flow.execute = [&]() -> core::Result<FlowResult> {
    // The key and the client id are saved by separate calls, key first. An error from the second
    // is returned after the first has already succeeded.
    auto path = config::SaveAPIKey(o.apiKey);
    if (!path.ok()) return std::move(path).error();
    // Empty means the flag was not given, so no save is made for the client id.
    if (!o.localClientId.empty()) {
      path = config::SaveLocalClientId(o.localClientId);
      if (!path.ok()) return std::move(path).error();
    }
    // Loaded again after the saves so that the reply gives the client id as the configuration now
    // holds it, not the flag's value, which may be empty.
    auto cfg = config::Load();
    if (!cfg.ok()) return std::move(cfg).error();
    core::Json data = {
        {"apiKeyPresent", true},
        {"configPath", *path},
        {"localPublishClientId", cfg->localClientId},
    };
    return FlowResult{"config.init", std::move(data)};
  };
  // The steps capture locals and options by reference, so the flow has to run before this function
  // returns.
  return RunFlow(ctx.reply, o.dryRun, flow);
}

core::Status RunSetAPIKey(cli::Context& ctx, const SetAPIKeyOptions& o) {
  // Shared by the steps below: validate fills it and execute saves it. Running execute without
  // validate would pass an empty key to SaveAPIKey.
  std::string apiKey;
  Flow flow;
  flow.validate = [&]() -> core::Status {
    if (o.fromStdin) {
      auto line = ReadKeyLine();
      if (!line.ok()) return std::move(line).error();
      // A blank line is no key: the person piped the wrong thing.
      apiKey = core::TrimSpace(*line);
    } else {
      // The argument is taken as typed; only the piped line is trimmed.
      apiKey = ctx.args.at(0);
    }
    // An empty status means success, so both sources end in the same test for an empty key.
    if (!apiKey.empty()) return std::nullopt;
    return core::Error::Usage("apiKey must not be empty")
        .WithHint(o.fromStdin ? "请在标准输入的第一行传入有效的 apiKey。"
                              : "请传入有效的 apiKey。");
  };
  flow.dryRun = [] { return Preview("config.set-api-key", {{"apiKeyPresent", true}}); };
  flow.execute = [&]() -> core::Result<FlowResult> {
    auto path = config::SaveAPIKey(apiKey);
    if (!path.ok()) return std::move(path).error();
    return FlowResult{"config.set-api-key",
                      core::Json{{"apiKeyPresent", true}, {"configPath", *path}}};
  };
  return RunFlow(ctx.reply, o.dryRun, flow);
}

core::Status RunSetLocalClientId(cli::Context& ctx, const DryRunOption& o) {
  const std::string& clientId = ctx.args.at(0);
  Flow flow;
  flow.validate = [&]() -> core::Status {
    // Unlike init, where an empty id means "not given", an empty id is an error here, so this
    // command cannot clear a stored id.
    if (clientId.empty()) {
      return core::Error::Usage("clientId must not be empty")
          .WithHint("请传入有效的本机发布 clientId。");
    }
    return config::CheckClientIdLength(clientId, "clientId");
  };
  flow.dryRun = [&] {
    return Preview("config.set-local-client-id", {{"localPublishClientId", clientId}});
  };
  flow.execute = [&]() -> core::Result<FlowResult> {
    auto path = config::SaveLocalClientId(clientId);
    if (!path.ok()) return std::move(path).error();
    return FlowResult{"config.set-local-client-id",
                      core::Json{{"configPath", *path}, {"localPublishClientId", clientId}}};
  };
  return RunFlow(ctx.reply, o.dryRun, flow);
}

// An empty URL returns the journal to the local SQLite file.
core::Status RunSetJournalURL(cli::Context& ctx, const DryRunOption& o) {
  // Trimmed first, so an argument of blanks counts as the empty URL.
  const std::string url(core::TrimSpace(ctx.args.at(0)));
  // The engine follows from emptiness alone: "" gives kEngineSqlite and any other text gives
  // kEnginePostgres, without a look at the scheme.
  std::string engine = url.empty() ? publish::kEngineSqlite : publish::kEnginePostgres;
  // Both the preview and the real reply are built from this masked form; the full URL goes only to
  // SaveJournalURL.
  core::Json shown = {{"journalEngine", engine}, {"journalUrl", publish::MaskJournalUrl(url)}};
  // No validate step is set, because an empty URL is a legal value here; an error from saving
  // comes back through execute.
  Flow flow;
  flow.dryRun = [&] { return Preview("config.set-journal-url", shown); };
  flow.execute = [&]() -> core::Result<FlowResult> {
    auto path = config::SaveJournalURL(url);
    if (!path.ok()) return std::move(path).error();
    core::Json data = shown;
    data["configPath"] = *path;
    return FlowResult{"config.set-journal-url", std::move(data)};
  };
  return RunFlow(ctx.reply, o.dryRun, flow);
}

}  // namespace

void RegisterConfig(cli::Command& root) {
  // The group has a run function of its own: called without a subcommand, it prints its help.
  auto& group = root.Add("config", "管理 CLI 本地配置", cli::Args::Unchecked(),
                         [](cli::Context& ctx) { return ctx.cmd.Help(ctx.reply); });

  group.Add("get", "查看 CLI 配置", cli::Args::NoArgs(), RunConfigGet);

  auto& init = group.Add("init", "初始化 CLI 配置", cli::Args::NoArgs());
  // The options belong to the command, not to this function: the flag pointers and the run lambda
  // refer to them long after RegisterConfig has returned, when a local would be gone.
  auto& initOptions = init.Own<InitOptions>();
  init.Flags().String("api-key", "", "api key for vmer cli init", &initOptions.apiKey);
  init.Flags().String("local-client-id", "", "default local publish client id",
                      &initOptions.localClientId);
  init.Flags().Bool("dry-run", false, "preview config init without writing the file",
                    &initOptions.dryRun);
  init.run = [&initOptions](cli::Context& ctx) { return RunConfigInit(ctx, initOptions); };

  auto& setKey = group.Add("set-api-key <apiKey>", "设置 CLI 默认 apiKey", cli::Args::Exact(1));
  auto& setKeyOptions = setKey.Own<SetAPIKeyOptions>();
  setKey.Flags().Bool("dry-run", false, "preview api key config without writing the file",
                      &setKeyOptions.dryRun);
  // The key then appears in neither the process list nor the shell history.
  setKey.Flags().Bool("stdin", false,
                      "read the api key from the first line of standard input instead of the "
                      "argument",
                      &setKeyOptions.fromStdin);
  // RunSetAPIKey reads no positional argument when this flag is set, although the command is
  // declared with exactly one. The name has to match the flag registered above.
  setKey.argsFlag = "stdin";
  setKey.run = [&setKeyOptions](cli::Context& ctx) { return RunSetAPIKey(ctx, setKeyOptions); };

  auto& setClient =
      group.Add("set-local-client-id <clientId>", "设置本机发布默认 clientId", cli::Args::Exact(1));
  auto& setClientOptions = setClient.Own<DryRunOption>();
  setClient.Flags().Bool("dry-run", false,
                         "preview local client id config without writing the file",
                         &setClientOptions.dryRun);
  setClient.run = [&setClientOptions](cli::Context& ctx) {
    return RunSetLocalClientId(ctx, setClientOptions);
  };

  auto& setJournal = group.Add(
      "set-journal-url <url>",
      "设置团队共用的发布记录数据库（PostgreSQL URL；空值改回本机 SQLite）", cli::Args::Exact(1));
  // Its own DryRunOption, not shared with set-local-client-id, so each command's flag writes to
  // separate storage.
  auto& setJournalOptions = setJournal.Own<DryRunOption>();
  setJournal.Flags().Bool("dry-run", false,
                          "preview the journal URL config without writing the file",
                          &setJournalOptions.dryRun);
  setJournal.run = [&setJournalOptions](cli::Context& ctx) {
    return RunSetJournalURL(ctx, setJournalOptions);
  };
}

}  // namespace vmer::cmd
