// The history command: the publishes this machine sent, newest first, read
// from the publish journal. It needs neither the service nor an API key, so
// it is the agent's evidence of what it sent also when the service cannot
// be reached.
#include "cmd/commands.hpp"

#include "config/config.hpp"
#include "core/envelope.hpp"
#include "publish/channel.hpp"
#include "publish/journal.hpp"
#include "publish/journal_store.hpp"

namespace vmer::cmd {
namespace {

struct HistoryFlags {
  std::int64_t limit = 20;
  std::string platform;
};

core::OrderedJson EntryRecord(const publish::JournalEntry& e) {
  core::OrderedJson j = core::OrderedJson::object();
  j["time"] = e.time;
  j["publishType"] = e.publishType;
  j["platform"] = e.platform;
  j["accountIds"] = e.accountIds;
  j["label"] = e.label;
  j["outcome"] = e.outcome;
  if (!e.taskSetId.empty()) j["taskSetId"] = e.taskSetId;
  // Who sent it: on a journal a team shares, the machine and its user.
  if (!e.machine.empty()) j["machine"] = e.machine;
  if (!e.user.empty()) j["user"] = e.user;
  return j;
}

core::Status RunHistory(cli::Context& ctx, const HistoryFlags& f) {
  if (f.limit <= 0) {
    return core::Error::Usage("history limit must be greater than 0",
                              core::Json{{"limit", f.limit}})
        .WithCategory("invalid_input");
  }
  std::string platform;
  if (!core::TrimSpace(f.platform).empty()) {
    auto single = publish::SinglePlatform(f.platform);
    if (!single.ok()) return std::move(single).error();
    platform = std::move(*single);
  }
  auto cfg = config::Load();
  if (!cfg.ok()) return std::move(cfg).error();
  auto store = publish::JournalStore::Open(publish::JournalLocationOf(*cfg), false);
  if (!store.ok()) return std::move(store).error();
  core::OrderedJson list = core::OrderedJson::array();
  if (*store) {
    auto entries = (*store)->Newest(platform, static_cast<std::size_t>(f.limit));
    if (!entries.ok()) return std::move(entries).error();
    for (const auto& e : *entries) list.push_back(EntryRecord(e));
  }
  return core::SuccessRecord(ctx.reply, "history", std::move(list));
}

}  // namespace

void RegisterHistory(cli::Command& root) {
  auto& history =
      root.Add("history", "查看本机发布记录（发布日志，最新在前）", cli::Args::NoArgs());
  history.longDesc =
      "列出本机通过 vmer publish 发出或结果未知的发布：时间、类型、平台、账号、标题、结果和 "
      "taskSetId。不需要连接服务，可在服务不可达时确认已经发出或可能已经发出的内容。";
  history.tool = {
      .group = "publish",
      .title = "Publish history",
      .about = "What this machine has published, newest first, from its local journal: each "
               "entry's time, type, platform, accounts, label, outcome and taskSetId (for "
               "query_details). The evidence of what was sent, also when the service cannot be "
               "reached: call it before publishing again after an unclear outcome."};
  auto& f = history.Own<HistoryFlags>();
  history.Flags().Int("limit", 20, "number of entries to list, newest first", &f.limit);
  history.Flags().String("platform", "", "only entries of this platform (中文平台名 or key)",
                         &f.platform);
  history.run = [&f](cli::Context& ctx) { return RunHistory(ctx, f); };
}

}  // namespace vmer::cmd
