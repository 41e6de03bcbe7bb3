// The history command: the publishes this machine sent, newest first, read
// from the publish journal. It needs neither the service nor an API key, so
// it is the agent's evidence of what it sent also when the service cannot
// be reached.
#include "cmd/commands.hpp"

#include "cmd/text_table.hpp"
#include "config/config.hpp"
#include "core/envelope.hpp"
#include "publish/channel.hpp"
#include "publish/journal.hpp"
#include "publish/journal_store.hpp"

namespace vmer::cmd {
namespace {

struct HistoryFlags {
  // Signed, so that a negative number from the command line arrives as such and can be refused by
  // RunHistory.
  std::int64_t limit = 20;
  std::string platform;
  bool table = false;
};

// One row per account: what a person asks of the history.
std::vector<std::vector<std::string>> HistoryRows(
    const std::vector<const publish::JournalEntry*>& entries) {
  std::vector<std::vector<std::string>> rows;
  // The state starts as the outcome of the whole entry and is replaced by the account's own final
  // state when one is recorded. An entry with accounts A and B, outcome "x" and a final state "y"
  // for B only, gives the rows A x and B y. An entry without account ids gives no row, though the
  // JSON list still shows it.
  for (const auto* e : entries) {
    for (const auto& id : e->accountIds) {
      std::string state = e->outcome;
      for (const auto& a : e->accounts) {
        if (a.id == id && !a.finalState.empty()) state = a.finalState;
      }
      rows.push_back({e->platform, id, state, e->taskSetId, e->time});
    }
  }
  return rows;
}

core::Status RunHistory(cli::Context& ctx, const HistoryFlags& f) {
  // Must come before the cast to size_t further down: there -1 would turn into the largest value
  // of the type and so lift the limit.
  if (f.limit <= 0) {
    return core::Error::Usage("history limit must be greater than 0",
                              core::Json{{"limit", f.limit}})
        .WithCategory("invalid_input");
  }
  std::string platform;
  // A blank value leaves the filter empty. A value that SinglePlatform refuses ends the command
  // instead of listing every platform.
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
  std::vector<publish::JournalEntry> entries;
  // Opening can succeed without giving a store. The entries then stay empty and the answer is an
  // empty list, not an error.
  if (*store) {
    auto newest = (*store)->Newest(platform, static_cast<std::size_t>(f.limit));
    if (!newest.ok()) return std::move(newest).error();
    entries = std::move(*newest);
  }
  // These pointers refer to the elements of entries, so that vector must not be changed or moved
  // from while they are in use.
  std::vector<const publish::JournalEntry*> newest;
  for (const auto& e : entries) newest.push_back(&e);
  // The table is written as plain text and returns at once, without an envelope. When the reply's
  // Keeps() is true, the JSON list is given even if --table was set.
  if (f.table && !ctx.reply.Keeps()) {
    ctx.reply.Text() << TextTable({"PLATFORM", "ACCOUNT", "STATE", "TASK SET", "TIME"},
                                  HistoryRows(newest));
    return std::nullopt;
  }
  // Follows the order in which the store gave the entries; nothing is sorted here.
  for (const auto* e : newest) {
    list.push_back(publish::EntryRecord(*e, publish::EntryFields::History));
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
      .about =
          "What this machine has published, newest first, from its local journal: each "
          "entry's time, type, platform, accounts, label, outcome and taskSetId (for "
          "query_details). The evidence of what was sent, also when the service cannot be "
          "reached: call it before publishing again after an unclear outcome."};
  // The command owns the flags, since the parser and the run handler both use them after
  // registration.
  auto& f = history.Own<HistoryFlags>();
  history.Flags().Int("limit", 20, "number of entries to list, newest first", &f.limit);
  history.Flags().String("platform", "", "only entries of this platform (中文平台名 or key)",
                         &f.platform);
  history.Flags().Bool("table", false, "print a plain-text table instead of the JSON document",
                       &f.table);
  history.run = [&f](cli::Context& ctx) { return RunHistory(ctx, f); };
}

}  // namespace vmer::cmd
