// Fuzzes the readers of the service's task and record listings: any JSON
// answer gives a report with one account per task object, each in one of
// the states of the table, final only when every account's state is; and a
// read-back that is found names exactly one task set. Reports always print.
//
// The first byte picks whether the journal knows the publish (its accounts
// drafts or scheduled); the rest is the answer.
#include "check.hpp"
#include "core/json.hpp"
#include "publish/task_state.hpp"

#include <cstdint>
#include <string_view>

using vmer::fuzz::Check;
namespace publish = vmer::publish;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = vmer::core::ParseJSON(text);
  if (!parsed.ok()) return 0;
  const vmer::core::Json& answer = *parsed;

  publish::JournalEntry entry;
  entry.platform = "抖音";
  entry.publishType = "video";
  entry.label = "标题";
  entry.epoch = 1'767'225'600;
  entry.accountIds = {"a1", "a2"};
  entry.accounts = {{"a1", (mode & 1) != 0, (mode & 2) ? "2026-01-02T00:00:00Z" : "", ""},
                    {"a2", false, (mode & 4) ? "2025-12-31T00:00:00Z" : "", ""}};
  const publish::JournalEntry* known = (mode & 8) ? &entry : nullptr;

  auto tasks = publish::TaskList(answer);
  auto report = publish::ReportOf("ts", answer, known, entry.epoch);
  Check(report.accounts.size() == tasks.size(), "one account per task");
  bool allFinal = !report.accounts.empty();
  for (const auto& a : report.accounts) {
    auto name = publish::TaskStateName(a.state);
    Check(publish::TaskStateFromName(name) == a.state, "state names read back");
    allFinal = allFinal && publish::IsFinalState(a.state);
    Check(a.reason.empty() || a.state == publish::TaskState::Failed, "reasons are failures'");
  }
  Check(report.final == allFinal, "final when every account is");
  auto counts = publish::CountStates({report});
  std::size_t total = 0;
  for (auto n : counts) total += n;
  Check(total == report.accounts.size(), "counts add up");
  Check(vmer::core::WriteJSON(publish::ToJson(report)).ok(), "report prints");

  auto found = publish::MatchRecords(answer, entry);
  using Kind = publish::ReadBack::Kind;
  Check(found.kind != Kind::Failed, "a listing read is never a failed read-back");
  Check(found.kind != Kind::Found || (!found.taskSetId.empty() && found.candidates.empty()),
        "found names one task set");
  Check(found.kind != Kind::Ambiguous || found.candidates.size() >= 2, "ambiguous names several");
  Check(found.kind != Kind::NotFound || found.candidates.empty(), "not found names none");

  if (answer.is_object()) {
    for (const auto& [key, value] : answer.items()) {
      (void)key;
      if (auto t = publish::ServiceTime(value)) Check(*t >= -86400 * 2, "times after 1970");
    }
  }
  return 0;
}
