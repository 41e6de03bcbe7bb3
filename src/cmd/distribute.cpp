// The distribute command: one piece of content to several platforms from a
// plan. Every item is checked as validate checks it before anything is
// sent; then what each check prepared is published, one item at a time in
// plan order, through the publish service, whose journal refuses an item
// that was already sent. A plan run again therefore sends only what did not
// go out.
#include "cmd/commands.hpp"

#include "api/runtime.hpp"
#include "cmd/distribute_plan.hpp"
#include "cmd/publish_service.hpp"
#include "cmd/status.hpp"
#include "cmd/validate_helpers.hpp"
#include "core/call.hpp"
#include "core/envelope.hpp"
#include "core/file.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "publish/channel.hpp"
#include "publish/follow.hpp"
#include "publish/guard.hpp"
#include "publish/once.hpp"
#include "publish/service.hpp"

#include <iostream>
#include <optional>

#include <unistd.h>

namespace vmer::cmd {
namespace {

// The first message means that nothing was sent. The second is used after the sending loop, when
// at least one item ended as neither sent nor already sent.
constexpr const char* kPlanCheckFailed = "distribute plan check failed";
constexpr const char* kPartial = "some items of the plan were not published";

// Sent and AlreadySent count as done. MayAlreadyBeSent and Unknown ask the user to look at the
// task sets before running the plan again, while Failed lets the plan be run again directly.
enum class Outcome { Sent, AlreadySent, MayAlreadyBeSent, Unknown, Failed };

// These words appear in the answer and in the command's long description, so a change to one must
// be made in both. The switch has no default, which lets a compiler warn about a new enumerator
// without a name.
const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Sent: return "sent";
    case Outcome::AlreadySent: return "already-sent";
    case Outcome::MayAlreadyBeSent: return "may-already-be-sent";
    case Outcome::Unknown: return "unknown";
    case Outcome::Failed: return "failed";
  }
  return "failed";
}

// One item of the plan, loaded.
struct Item {
  // Counts from zero, as in the plan's items array; progress lines add one for people.
  std::size_t index = 0;
  std::string platform;  // Chinese name when known, else as written
  std::string type;      // trimmed
  // Stays empty when the payload could not be loaded, because the label is taken from the payload.
  std::string label;
  core::Json payload;
  // Borrowed from the parsed plan. The plan must outlive the items, and its vector must not grow
  // or shrink while they are in use.
  const PlanItem* plan = nullptr;
};

// What became of one item.
struct ItemResult {
  // Starts as Failed, and a cancelled item relies on this because it sets an error and no outcome.
  Outcome outcome = Outcome::Failed;
  std::string taskSetId;             // empty: not known
  std::optional<core::Error> error;  // the refusal, or the unknown outcome
};

struct Summary {
  int sent = 0, alreadySent = 0, mayAlreadyBeSent = 0, unknown = 0, failed = 0;
};

// Failed checks and failed publishes both pass through here, so a reader of the items list finds
// the same error record in either case.
core::OrderedJson ErrorRecord(const core::Error& err) {
  core::Status normalized = core::Normalize(err, "distribute");
  return core::ToJson(core::MakeErrorEnvelope(normalized.error()));
}

// The check report, the dry run and the final result all begin their items with these members.
// OrderedJson keeps them in the order written here.
core::OrderedJson ItemHead(const Item& item) {
  core::OrderedJson j = core::OrderedJson::object();
  j["index"] = item.index;
  j["platform"] = item.platform;
  j["type"] = item.type;
  j["label"] = item.label;
  return j;
}

core::OrderedJson ToJson(const Summary& s) {
  core::OrderedJson j = core::OrderedJson::object();
  j["sent"] = s.sent;
  j["alreadySent"] = s.alreadySent;
  j["mayAlreadyBeSent"] = s.mayAlreadyBeSent;
  j["unknown"] = s.unknown;
  j["failed"] = s.failed;
  return j;
}

// For display only. The publish input is given the platform text as the plan wrote it.
std::string DisplayPlatform(const std::string& written) {
  return platform::IsKnown(written) ? platform::ChineseName(written) : core::TrimSpace(written);
}

// The outcome of one publish as the service (and its journal) answered.
ItemResult ToItemResult(core::Result<publish::PublishOutcome> published) {
  using Kind = publish::PublishOutcome::Kind;
  ItemResult r;
  if (!published.ok()) {
    r.error = std::move(published).error();
    return r;
  }
  publish::PublishOutcome& o = *published;
  r.taskSetId = std::move(o.taskSetId);
  switch (o.kind) {
    case Kind::kSent:
    case Kind::kReplayed:
      r.outcome = o.kind == Kind::kSent ? Outcome::Sent : Outcome::AlreadySent;
      return r;
    case Kind::kDuplicate:
      // An item already out needs nothing more; one that may be out keeps
      // the guard's record, which says how to look.
      if (o.entry.outcome == publish::kOutcomeSent) {
        r.outcome = Outcome::AlreadySent;
      } else {
        r.outcome = Outcome::MayAlreadyBeSent;
        r.error = OutcomeError(std::move(o));
      }
      return r;
    case Kind::kUnknown: r.outcome = Outcome::Unknown; break;
    case Kind::kKeyReused:
      // The key's own publish may be out without a known task set: the
      // listing comes first, as for an unknown outcome.
      r.outcome = o.entry.outcome == publish::kOutcomeSent && !o.entry.taskSetId.empty()
                      ? Outcome::Failed
                      : Outcome::Unknown;
      break;
    case Kind::kRefused: r.outcome = Outcome::Failed; break;
  }
  r.taskSetId.clear();
  r.error = OutcomeError(std::move(o));
  return r;
}

// One line per item on a terminal; nothing on a pipe or inside a host's call.
class ProgressLines {
 public:
  // The terminal test asks about descriptor 2, so it says something about this stream only if the
  // stream is std::cerr itself. That is why the addresses are compared first.
  ProgressLines(std::ostream& err, std::size_t total)
      : err_(err),
        total_(total),
        shown_(&err == &std::cerr && core::CurrentCall() == nullptr && ::isatty(2) == 1) {}

  void Item(const Item& item, const ItemResult& r) {
    std::string message = "item " + std::to_string(item.index + 1) + "/" + std::to_string(total_) +
                          " " + item.platform + ": " + OutcomeName(r.outcome);
    core::ReportCallStep(item.index + 1, total_, message);
    if (!shown_) return;
    // Control characters of a platform name written in the plan never reach
    // the terminal.
    err_ << "distribute " << core::PrintableLine(message) << std::endl;
  }

 private:
  std::ostream& err_;
  std::size_t total_;
  bool shown_;
};

// The publish of one item, as validate checks it and publish sends it;
// again: an unknown outcome of it is sent again once the records show
// nothing of it.
publish::ExecuteInput Input(const Item& item, bool again) {
  publish::ExecuteInput in;
  in.publishType = item.plan->type;
  in.platformInput = item.plan->platform;
  in.payload = item.payload;
  in.flagChannel = item.plan->publishChannel;
  in.flagClientId = item.plan->clientId;
  in.idempotencyKey = item.plan->idempotencyKey;
  in.retryUnknown = again || item.plan->again;
  return in;
}

struct DistributeFlags {
  bool dryRun = false;
  bool again = false;
  WaitFlags wait;
};

// What a real run would do with an item now, from the journal alone (a dry
// run never reads the service's records).
core::Result<std::string> DryRunOutcome(const api::Runtime& rt, const core::OrderedJson& data,
                                        const PlanItem& item, bool again) {
  const auto& meta = data["meta"];
  auto body = core::ParseJSON(data["request"].dump());
  if (!body.ok()) return std::move(body).error();
  publish::OnceRequest req;
  req.journalPath = publish::JournalPath(rt.config.configPath);
  req.publishType = meta.value("publishType", "");
  req.platform = meta.value("platform", "");
  req.idempotencyKey = item.idempotencyKey;
  req.retryUnknown = again || item.again;
  auto decision = publish::JournalDecision(*body, req);
  if (!decision.ok()) return std::move(decision).error();
  using K = publish::GuardDecision::Kind;
  switch (decision->kind) {
    case K::Send: return std::string("would-send");
    case K::Replay: return std::string("already-sent");
    case K::Duplicate:
      return std::string(decision->match.outcome == publish::kOutcomeSent ? "already-sent"
                                                                          : "may-already-be-sent");
    // A real run reads the records first and sends only when they show nothing.
    case K::Again: return std::string("may-already-be-sent");
    case K::KeyReused: return std::string("key-reused");
  }
  return std::string("would-send");
}

// The check before a dry run asked the service about an item's accounts:
// on the cloud channel, with an API key, for named accounts.
bool AskedAboutAccounts(const api::Runtime& rt, const core::OrderedJson& meta) {
  const auto& accounts = meta["accountIds"];
  return meta.value("publishChannel", "") == publish::kCloudChannel && !rt.config.apiKey.empty() &&
         accounts.is_array() && !accounts.empty();
}

core::Status RunDistribute(cli::Context& ctx, const DistributeFlags& f) {
  const std::string& planPath = ctx.args[0];
  if (auto err = CheckWaitFlags(f.wait); !err.ok()) return err;
  auto plan = ctx.payload != nullptr ? PlanFromJSON(*ctx.payload) : ReadPlanFile(planPath);
  if (!plan.ok()) return std::move(plan).error();

  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();

  // Relative payload paths are read from the plan file's folder; those of
  // a plan given inline from the working directory.
  std::string baseDir;
  if (ctx.payload != nullptr) {
    auto wd = core::WorkingDir();
    if (!wd.ok()) return std::move(wd).error();
    baseDir = std::move(*wd);
  } else {
    auto absolute = core::AbsPath(planPath);
    if (!absolute.ok()) return std::move(absolute).error();
    baseDir = core::ParentDir(*absolute);
  }

  // Check every item before sending any; what each check prepared is what
  // is sent.
  publish::Service service = PublishService(*runtime);
  std::vector<Item> items;
  std::vector<std::optional<core::Error>> checks;
  std::vector<std::optional<publish::Preparation>> prepared;
  bool anyFailed = false;
  for (std::size_t i = 0; i < plan->items.size(); ++i) {
    const PlanItem& p = plan->items[i];
    Item item{i, DisplayPlatform(p.platform), core::TrimSpace(p.type), "", {}, &p};
    std::optional<core::Error> failure;
    std::optional<publish::Preparation> ready;
    auto payload = LoadPlanPayload(p, baseDir);
    if (payload.ok()) {
      item.payload = std::move(*payload);
      item.label = publish::PublishLabel(item.payload);
      auto checked = service.Check(Input(item, f.again), ValidateGuidance());
      if (checked.ok()) {
        ready = std::move(*checked);
      } else {
        failure = std::move(checked).error();
      }
    } else {
      failure = std::move(payload).error();
    }
    anyFailed = anyFailed || failure.has_value();
    items.push_back(std::move(item));
    checks.push_back(std::move(failure));
    prepared.push_back(std::move(ready));
  }
  if (anyFailed) {
    core::OrderedJson list = core::OrderedJson::array();
    std::string firstNext;
    for (std::size_t i = 0; i < items.size(); ++i) {
      core::OrderedJson j = ItemHead(items[i]);
      j["check"] = checks[i] ? "failed" : "passed";
      if (checks[i]) {
        j["error"] = ErrorRecord(*checks[i]);
        if (firstNext.empty()) firstNext = checks[i]->nextCommand;
      }
      list.push_back(std::move(j));
    }
    core::OrderedJson details = core::OrderedJson::object();
    details["items"] = std::move(list);
    return core::Error::Usage(kPlanCheckFailed)
        .WithRecordDetails(std::move(details))
        .WithHint(
            "计划中有条目未通过校验，未发送任何内容：按各条目的 error 修正后重新运行 "
            "vmer distribute。")
        .WithNextCommand(std::move(firstNext));
  }

  if (f.dryRun) {
    core::OrderedJson list = core::OrderedJson::array();
    for (const Item& item : items) {
      auto envelope = service.DryRunEnvelope(Input(item, f.again));
      if (!envelope.ok()) return std::move(envelope).error();
      auto outcome = DryRunOutcome(*runtime, envelope->data, *item.plan, f.again);
      if (!outcome.ok()) return std::move(outcome).error();
      core::OrderedJson j = ItemHead(item);
      j["dryRunOutcome"] = std::move(*outcome);
      if (AskedAboutAccounts(*runtime, envelope->data["meta"])) {
        envelope->data["meta"]["remoteChecks"] = true;
      }
      j["request"] = std::move(envelope->data["request"]);
      j["meta"] = std::move(envelope->data["meta"]);
      list.push_back(std::move(j));
    }
    core::OrderedJson data = core::OrderedJson::object();
    data["dryRun"] = true;
    data["items"] = std::move(list);
    return core::SuccessRecord(ctx.reply, "distribute.dry-run", std::move(data));
  }

  ProgressLines progress(ctx.err, items.size());
  Summary summary;
  core::OrderedJson list = core::OrderedJson::array();
  bool allOut = true;
  bool lookFirst = false;  // an item may be out: the listing comes before a re-run
  for (const Item& item : items) {
    ItemResult r;
    if (core::CallCancelled()) {
      // Stopped between items: this one was never sent.
      r.error = core::Error::Usage("distribute was cancelled before this item was sent")
                    .WithCategory("cancelled");
    } else {
      r = ToItemResult(service.Send(std::move(*prepared[item.index])));
    }
    switch (r.outcome) {
      case Outcome::Sent: ++summary.sent; break;
      case Outcome::AlreadySent: ++summary.alreadySent; break;
      case Outcome::MayAlreadyBeSent: ++summary.mayAlreadyBeSent; break;
      case Outcome::Unknown: ++summary.unknown; break;
      case Outcome::Failed: ++summary.failed; break;
    }
    allOut = allOut && (r.outcome == Outcome::Sent || r.outcome == Outcome::AlreadySent);
    lookFirst =
        lookFirst || r.outcome == Outcome::Unknown || r.outcome == Outcome::MayAlreadyBeSent;
    progress.Item(item, r);
    core::OrderedJson j = ItemHead(item);
    j["outcome"] = OutcomeName(r.outcome);
    if (!r.taskSetId.empty()) j["taskSetId"] = r.taskSetId;
    if (r.error) j["error"] = ErrorRecord(*r.error);
    list.push_back(std::move(j));
  }

  core::OrderedJson data = core::OrderedJson::object();
  data["items"] = std::move(list);
  data["summary"] = ToJson(summary);
  if (allOut && f.wait.wait) {
    // Every item is out: follow their task sets to each account's end.
    std::vector<std::string> ids;
    for (const auto& j : data["items"]) {
      if (j.contains("taskSetId")) ids.push_back(j["taskSetId"].get<std::string>());
    }
    auto reports =
        WaitForTaskSets(runtime->client, publish::JournalLocationOf(runtime->config), ids, f.wait);
    if (!reports.ok()) return std::move(reports).error();
    std::size_t at = 0;
    for (auto& j : data["items"]) {
      if (j.contains("taskSetId") && at < reports->size())
        j["status"] = publish::ToJson((*reports)[at++]);
    }
    data["summary"]["states"] = publish::SummaryJson(publish::CountStates(*reports));
    if (auto err = publish::WaitError(*reports, "")) return std::move(*err);
  }
  if (allOut) return core::SuccessRecord(ctx.reply, "distribute", std::move(data));
  std::string next = lookFirst ? std::string(core::next::kTaskSets)
                               : "vmer distribute " + core::ShellWord(planPath);
  // The hint names the listing's command without its options.
  const std::string_view listing =
      core::next::kTaskSets.substr(0, core::next::kTaskSets.find(" --"));
  return core::Error::Remote(kPartial)
      .WithCategory("distribute_partial")
      .WithRecordDetails(std::move(data))
      .WithHint(lookFirst
                    ? "有条目的结果未知或可能已发送：先用 " + std::string(listing) +
                          " 查看任务集，确认后再重新运行同一计划（已发送的条目不会再次发送）。"
                    : "重新运行同一计划即可只发送未成功的条目；已发送的条目会被发布记录拒绝，"
                      "不会重复发送。")
      .WithNextCommand(std::move(next));
}

}  // namespace

void RegisterDistribute(cli::Command& root) {
  auto& cmd = root.Add("distribute <plan.json>", "按计划将同一内容分发到多个平台（每项恰好一次）",
                       cli::Args::Exact(1));
  cmd.longDesc =
      "计划文件：{\"items\": [{\"type\", \"platform\", \"payload\"}]}，1 到 50 项；payload 为 "
      "payload 文件路径（相对计划文件所在目录）或 payload 对象本身，可选 publishChannel、"
      "clientId、idempotencyKey。\n"
      "先按 validate 的规则校验全部条目，任何一项失败则什么也不发送；随后按顺序逐项发布，"
      "一项失败不影响其他项。每项结果为 sent、already-sent、may-already-be-sent、unknown 或 "
      "failed。\n"
      "重新运行同一计划即可续发或重试：已发送的条目会被发布记录拒绝，不会重复发送。";
  cmd.tool = {.group = "publish",
              .effect = cli::ToolSpec::Effect::Write,
              .idempotent = false,
              .remote = true,
              .inlinePayload = true,
              .longRunning = true,
              .title = "Distribute to several platforms",
              .about =
                  "Publishes one piece of content to several platforms from a plan "
                  "{\"items\": [{\"type\", \"platform\", \"payload\"}]}: checks every "
                  "item as validate does and sends nothing unless all pass, then publishes "
                  "each item once; answers with each item's outcome and taskSetId (for "
                  "query_details). Call first with dry_run true. To resume or retry, call "
                  "again with the same plan: items already sent are not sent again."};
  auto& f = cmd.Own<DistributeFlags>();
  cmd.Flags().Bool("dry-run", false,
                   "check every item and show each publish request without sending anything",
                   &f.dryRun);
  cmd.Flags().Bool("again", false, "resend items of unknown outcome that the records do not show",
                   &f.again);
  AddWaitFlags(cmd, f.wait);
  cmd.run = [&f](cli::Context& ctx) { return RunDistribute(ctx, f); };
}

}  // namespace vmer::cmd
