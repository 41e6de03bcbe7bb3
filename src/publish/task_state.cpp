/*
 * Turns the service's JSON about publish tasks into states, reports and journal matches. ReportOf
 * reads a task set's listing, names a state for each task from the service's words, then corrects
 * it with what the journal entry recorded for that account; CountStates and the ToJson functions
 * work on the finished reports. RequestAccounts derives those per-account records from a request
 * body. MatchRecords goes the other way and looks through the service's records for the task set
 * that a journal entry describes. The functions share no mutable state, and the current time is
 * passed in.
 */
#include "publish/task_state.hpp"

#include "core/text.hpp"
#include "core/utc.hpp"
#include "publish/payload.hpp"

#include <algorithm>
#include <set>

namespace vmer::publish {
namespace {

// Indexed by the numeric value of TaskState in both directions, so the order here must follow the
// order of the enum.
constexpr std::string_view kStateNames[kTaskStateCount] = {
    "published", "scheduled", "platform-draft", "failed", "in-progress", "unrecognized"};

// The service's words for each state, compared trimmed and without case.
// One table: when the service's documentation names more words, they go
// here.
struct StateWords {
  TaskState state;
  // Must be written trimmed and in lower case: StateOfText lowers the service's text, not these
  // words, before it compares.
  std::vector<std::string_view> words;
};

const std::vector<StateWords>& WordTable() {
  static const std::vector<StateWords> table = {
      {TaskState::Published,
       {"success", "succeeded", "published", "done", "成功", "发布成功", "已发布"}},
      {TaskState::Failed, {"failed", "failure", "error", "rejected", "失败", "发布失败"}},
      {TaskState::Scheduled, {"scheduled", "定时", "定时发布", "定时待发布"}},
      {TaskState::InProgress,
       {"pending", "queued", "waiting", "publishing", "processing", "running", "uploading",
        "等待中", "排队中", "发布中", "处理中", "上传中"}},
  };
  return table;
}

// Texts that hold one of these are failures whatever else they say.
constexpr std::string_view kFailureMarks[] = {"失败", "未通过"};

// ASCII digits only, and false for empty text.
bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The state a text names, if any; numbers name none.
std::optional<TaskState> StateOfText(const core::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string word = core::ToLower(core::TrimSpace(value->get<std::string>()));
  // A numeric code such as "2" names no state here, which lets StateOfWords go on to the status
  // text.
  if (word.empty() || IsDigits(word)) return std::nullopt;
  // The whole text has to equal a table word; "published today" matches no row.
  for (const auto& row : WordTable()) {
    if (std::find(row.words.begin(), row.words.end(), word) != row.words.end()) return row.state;
  }
  // Runs after the exact words and searches inside the text, so "审核未通过" becomes Failed although no
  // row lists it.
  for (std::string_view mark : kFailureMarks) {
    if (word.find(mark) != std::string::npos) return TaskState::Failed;
  }
  return std::nullopt;
}

// Treats a JSON null like a missing member, so callers test for nullptr alone.
const core::Json* PresentMember(const core::Json& object, std::string_view key) {
  const core::Json* v = core::Member(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Missing, null and blank members all come back as empty text, which callers read as "not given".
std::string TextOf(const core::Json& object, std::string_view key) {
  const core::Json* v = PresentMember(object, key);
  return v == nullptr ? std::string() : core::TrimSpace(core::GenericText(*v));
}

std::string FirstText(const core::Json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    std::string text = TextOf(object, key);
    if (!text.empty()) return text;
  }
  return {};
}

// The RFC 3339 text of a service time, or the text as given when it is not
// one.
std::string TimeText(const core::Json& value) {
  if (auto seconds = ServiceTime(value)) return core::FormatUTC(*seconds);
  return core::TrimSpace(core::GenericText(value));
}

// Null both without an entry and for an account the entry does not list. The result points into
// entry and lives no longer than its accounts do.
const JournalAccount* AccountOf(const JournalEntry* entry, const std::string& id) {
  if (entry == nullptr) return nullptr;
  for (const auto& a : entry->accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Gives epoch seconds in UTC. The shortest accepted text has 20 characters: 19 for date and time,
// plus "Z".
std::optional<std::int64_t> Rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS, then fractions, then Z or ±HH:MM.
  if (s.size() < 20) return std::nullopt;
  std::string base(s.substr(0, 19));
  // A space or a small "t" between date and time is accepted and rewritten for ParseUTC.
  if (base[10] == ' ' || base[10] == 't') base[10] = 'T';
  auto epoch = ParseUTC(base + "Z");
  if (!epoch) return std::nullopt;
  std::size_t at = 19;
  // Fractions are checked but dropped: "12:00:00.9Z" gives the same second as "12:00:00Z". Reading
  // s[19] is within bounds because of the length check above.
  if (s[at] == '.') {
    ++at;
    std::size_t digits = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
  }
  std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return epoch;
  // Also refuses a missing zone, which is possible after a fraction, so a local time without an
  // offset is never taken as UTC.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
      !IsDigits(zone.substr(1, 2)) || !IsDigits(zone.substr(4, 2))) {
    return std::nullopt;
  }
  int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  std::int64_t offset = hours * 3600 + minutes * 60;
  // The base was read as if it were UTC, so an offset east of it is taken off: 08:00:00+08:00 has
  // an offset of 28800 seconds and becomes 00:00:00 UTC.
  return zone[0] == '+' ? *epoch - offset : *epoch + offset;
}

// The list of a listing's data: the data itself, or under one of keys.
std::vector<core::Json> ListOf(const core::Json& data,
                               std::initializer_list<std::string_view> keys) {
  // An array as the data itself wins; otherwise the first key that holds an array does, even an
  // empty one.
  const core::Json* list = data.is_array() ? &data : nullptr;
  for (auto key : keys) {
    if (list != nullptr) break;
    const core::Json* v = core::Member(data, key);
    if (v != nullptr && v->is_array()) list = v;
  }
  std::vector<core::Json> out;
  if (list == nullptr) return out;
  for (const auto& item : *list) {
    // Items that are not objects are dropped, so callers can read members of each item without
    // checking.
    if (item.is_object()) out.push_back(item);
  }
  return out;
}

// The account ids a record lists (ids, or objects with platformAccountId);
// nothing when it lists none.
std::optional<std::set<std::string>> RecordAccounts(const core::Json& record) {
  // The first key that yields at least one non-empty id decides; later keys are not merged in. The
  // set drops duplicates and order, which makes the comparison in RecordMatches independent of
  // both.
  for (std::string_view key : {"accounts", "platformAccountIds", "accountIds", "tasks"}) {
    const core::Json* list = core::Member(record, key);
    if (list == nullptr || !list->is_array() || list->empty()) continue;
    std::set<std::string> ids;
    for (const auto& a : *list) {
      std::string id =
          a.is_object() ? TextOf(a, "platformAccountId") : core::TrimSpace(core::GenericText(a));
      if (!id.empty()) ids.insert(id);
    }
    if (!ids.empty()) return ids;
  }
  return std::nullopt;
}

// A platform, type, account list or title that the record leaves out does not count against it,
// but one that is present must agree with the entry.
bool RecordMatches(const core::Json& record, const JournalEntry& entry) {
  std::string platform = TextOf(record, "platform");
  if (!platform.empty() && platform != entry.platform) return false;
  std::string type = TextOf(record, "publishType");
  if (!type.empty() && !SamePublishType(type, entry.publishType)) return false;
  auto accounts = RecordAccounts(record);
  std::string title = TextOf(record, "title");
  // Platform, type and time alone would fit unrelated publishes, so the record must name its
  // accounts or its title.
  if (!accounts && title.empty()) return false;
  // The sets must be equal; a record that lists only some of the entry's accounts does not match.
  if (accounts &&
      *accounts != std::set<std::string>(entry.accountIds.begin(), entry.accountIds.end())) {
    return false;
  }
  // The title gets its spaces collapsed and is cut to 80 characters before it is compared with the
  // entry's label, so a longer title matches on its beginning.
  if (!title.empty() && core::FirstRunes(core::CollapseSpace(title), 80) != entry.label) {
    return false;
  }
  const core::Json* created = PresentMember(record, "createdAt");
  auto at = created ? ServiceTime(*created) : std::nullopt;
  // Both ends count: for an entry at epoch 1000, creation times from 880 to 1600 match. A record
  // without a readable creation time never matches.
  return at && *at >= entry.epoch - 2 * 60 && *at <= entry.epoch + 10 * 60;
}

}  // namespace

std::string_view TaskStateName(TaskState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

std::optional<TaskState> TaskStateFromName(std::string_view name) {
  for (std::size_t i = 0; i < kTaskStateCount; ++i) {
    if (kStateNames[i] == name) return static_cast<TaskState>(i);
  }
  return std::nullopt;
}

// Scheduled and PlatformDraft count as final too. Unrecognized does not, so a task with unknown
// wording keeps its report open.
bool IsFinalState(TaskState state) {
  return state != TaskState::InProgress && state != TaskState::Unrecognized;
}

// The final states without Failed.
bool IsDeliveredState(TaskState state) {
  return state == TaskState::Published || state == TaskState::Scheduled ||
         state == TaskState::PlatformDraft;
}

// The text is consulted only when status names no state: status 3 with text "已发布" gives Published,
// while status "failed" stays Failed whatever the text says.
TaskState StateOfWords(const core::Json* status, const core::Json* statusText) {
  if (auto state = StateOfText(status)) return *state;
  if (auto state = StateOfText(statusText)) return *state;
  return TaskState::Unrecognized;
}

std::vector<core::Json> TaskList(const core::Json& data) { return ListOf(data, {"list", "tasks"}); }

// Numbers and all-digit strings are milliseconds, other strings RFC 3339; the result is whole
// seconds, so 1700000000000 gives 1700000000.
std::optional<std::int64_t> ServiceTime(const core::Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    auto ms = value.get<std::int64_t>();
    if (ms < 0) return std::nullopt;
    return ms / 1000;
  }
  if (value.is_number_float()) {
    double ms = value.get<double>();
    // Written as a negated range so that NaN is refused as well; the upper bound keeps the cast
    // within 64 bits.
    if (!(ms >= 0 && ms < 1e17)) return std::nullopt;
    return static_cast<std::int64_t>(ms) / 1000;
  }
  if (!value.is_string()) return std::nullopt;
  std::string text = core::TrimSpace(value.get<std::string>());
  if (IsDigits(text)) {
    // Seventeen digits always fit in 64 bits, so std::stoll cannot throw here.
    if (text.size() > 17) return std::nullopt;
    return std::stoll(text) / 1000;
  }
  return Rfc3339(text);
}

// entry may be null, when the journal knows nothing of the task set; the state then rests on the
// service's words and message alone.
TaskSetReport ReportOf(const std::string& taskSetId, const core::Json& data,
                       const JournalEntry* entry, std::int64_t now) {
  TaskSetReport report;
  report.taskSetId = taskSetId;
  for (const core::Json& task : TaskList(data)) {
    AccountReport a;
    a.platformAccountId = TextOf(task, "platformAccountId");
    a.platformAccountName = TextOf(task, "platformAccountName");
    // Keeps the service's own values, unconverted, beside the derived state; null counts as
    // absent.
    auto raw = [&](const char* key) -> std::optional<core::Json> {
      const core::Json* v = PresentMember(task, key);
      return v ? std::optional<core::Json>(*v) : std::nullopt;
    };
    a.status = raw("status");
    a.statusText = raw("statusText");
    a.message = raw("message");
    a.state = StateOfWords(PresentMember(task, "status"), PresentMember(task, "statusText"));
    a.url = FirstText(task, {"publishUrl", "url"});
    a.platformItemId = TextOf(task, "platformItemId");
    std::string message = TextOf(task, "message");
    const JournalAccount* known = AccountOf(entry, a.platformAccountId);
    for (const char* key : {"scheduledTime", "scheduledFor"}) {
      // The first key with a non-empty time wins; the journal's time fills in only when neither
      // key has one.
      if (const core::Json* v = PresentMember(task, key); v != nullptr && a.scheduledFor.empty()) {
        a.scheduledFor = TimeText(*v);
      }
    }
    if (a.scheduledFor.empty() && known != nullptr) a.scheduledFor = known->scheduledTime;
    // What this program sent wins over the service's words: a platform
    // draft is reported done as "success", and a task waiting for its time
    // may read as pending or as published.
    if (known != nullptr && known->platformDraft && a.state == TaskState::Published) {
      a.state = TaskState::PlatformDraft;
    } else if (entry == nullptr && a.state == TaskState::Published &&
               message.find("草稿") != std::string::npos) {
      // Without a journal entry, the word for "draft" in the message is the sign used to tell a
      // platform draft from a published task.
      a.state = TaskState::PlatformDraft;
    } else if (known != nullptr && !known->scheduledTime.empty() &&
               (a.state == TaskState::Published || a.state == TaskState::InProgress)) {
      // Wrapped as JSON so that the recorded time goes through the same parser as the service's. A
      // time that cannot be read, or is not after now, leaves the state as it was.
      auto when = ServiceTime(core::Json(known->scheduledTime));
      if (when && *when > now) a.state = TaskState::Scheduled;
    }
    if (a.state == TaskState::Failed) a.reason = message;
    report.accounts.push_back(std::move(a));
  }
  // std::all_of holds for an empty range, so the first test keeps a task set without tasks from
  // being reported as final.
  report.final = !report.accounts.empty() &&
                 std::all_of(report.accounts.begin(), report.accounts.end(),
                             [](const AccountReport& a) { return IsFinalState(a.state); });
  return report;
}

StateCounts CountStates(const std::vector<TaskSetReport>& reports) {
  // The braces zero the counters; the index is the state's numeric value.
  StateCounts counts{};
  for (const auto& r : reports) {
    for (const auto& a : r.accounts) ++counts[static_cast<std::size_t>(a.state)];
  }
  return counts;
}

// Empty texts and absent values are left out, while platformAccountId and state are always
// written.
core::OrderedJson ToJson(const AccountReport& a) {
  core::OrderedJson j = core::OrderedJson::object();
  j["platformAccountId"] = a.platformAccountId;
  if (!a.platformAccountName.empty()) j["platformAccountName"] = a.platformAccountName;
  j["state"] = TaskStateName(a.state);
  if (!a.url.empty()) j["url"] = a.url;
  if (!a.platformItemId.empty()) j["platformItemId"] = a.platformItemId;
  if (!a.scheduledFor.empty()) j["scheduledFor"] = a.scheduledFor;
  if (!a.reason.empty()) j["reason"] = a.reason;
  if (a.status) j["status"] = core::OrderedJson(*a.status);
  if (a.statusText) j["statusText"] = core::OrderedJson(*a.statusText);
  if (a.message) j["message"] = core::OrderedJson(*a.message);
  return j;
}

core::OrderedJson ToJson(const TaskSetReport& r) {
  core::OrderedJson j = core::OrderedJson::object();
  j["taskSetId"] = r.taskSetId;
  j["final"] = r.final;
  j["accounts"] = core::OrderedJson::array();
  for (const auto& a : r.accounts) j["accounts"].push_back(ToJson(a));
  return j;
}

// Writes all states, zero counts included. These keys are spelled "platformDraft" and
// "inProgress", unlike the hyphenated names of TaskStateName.
core::OrderedJson SummaryJson(const StateCounts& counts) {
  core::OrderedJson j = core::OrderedJson::object();
  auto count = [&](TaskState s) { return counts[static_cast<std::size_t>(s)]; };
  j["published"] = count(TaskState::Published);
  j["scheduled"] = count(TaskState::Scheduled);
  j["platformDraft"] = count(TaskState::PlatformDraft);
  j["failed"] = count(TaskState::Failed);
  j["inProgress"] = count(TaskState::InProgress);
  j["unrecognized"] = count(TaskState::Unrecognized);
  return j;
}

std::vector<JournalAccount> RequestAccounts(const core::Json& body,
                                            const std::vector<std::string>& accountIds) {
  std::vector<JournalAccount> out;
  // One record per requested id, in the order given, so accounts without a form of their own still
  // appear.
  for (const auto& id : accountIds) out.push_back({id, false, {}, {}});
  const core::Json* args = core::Member(body, "publishArgs");
  if (args == nullptr) return out;
  auto isDraft = [](const core::Json* form) {
    const core::Json* pubType = form ? core::Member(*form, "pubType") : nullptr;
    // Only a JSON number counts; the string "0" does not mark a draft. A null form is not a draft
    // either.
    return pubType != nullptr && pubType->is_number() && pubType->get<double>() == 0;
  };
  // A draft mark on this form covers all accounts; an account's own form can add the mark but not
  // remove it.
  bool platformDraft = isDraft(WeixinAccountPlatformForm(*args));
  const core::Json* forms = core::Member(*args, "accountForms");
  for (auto& account : out) {
    account.platformDraft = platformDraft;
    if (forms == nullptr || !forms->is_array()) continue;
    for (const auto& form : *forms) {
      if (!form.is_object() || TextOf(form, "platformAccountId") != account.id) continue;
      const core::Json* content = core::Member(form, "contentPublishForm");
      account.platformDraft = platformDraft || isDraft(content);
      const core::Json* when = content ? PresentMember(*content, "scheduledTime") : nullptr;
      // A time that comes to zero seconds means no schedule, so 0 and 500 milliseconds both leave
      // scheduledTime empty.
      if (auto seconds = when ? ServiceTime(*when) : std::nullopt; seconds && *seconds > 0) {
        account.scheduledTime = core::FormatUTC(*seconds);
      }
      // The first form with the account's id decides; later ones are ignored.
      break;
    }
  }
  return out;
}

std::string_view ReadBackName(ReadBack::Kind kind) {
  switch (kind) {
    case ReadBack::Kind::Found: return "found";
    case ReadBack::Kind::NotFound: return "not-found";
    case ReadBack::Kind::Ambiguous: return "ambiguous";
    case ReadBack::Kind::Failed: return "failed";
  }
  // Reached only for a value outside the enumerators.
  return "failed";
}

ReadBack MatchRecords(const core::Json& records, const JournalEntry& entry) {
  ReadBack result;
  for (const core::Json& record : ListOf(records, {"list", "records", "taskSets"})) {
    if (!RecordMatches(record, entry)) continue;
    std::string id = FirstText(record, {"taskSetId", "id"});
    // A matching record without an id is no candidate, so it cannot make the result ambiguous.
    if (!id.empty()) result.candidates.push_back(std::move(id));
  }
  // With no candidate, kind keeps the value ReadBack starts with.
  if (result.candidates.size() == 1) {
    result.kind = ReadBack::Kind::Found;
    result.taskSetId = result.candidates.front();
    // On a single match the id moves to taskSetId, so candidates is filled only for an ambiguous
    // result.
    result.candidates.clear();
  } else if (result.candidates.size() > 1) {
    result.kind = ReadBack::Kind::Ambiguous;
  }
  return result;
}

}  // namespace vmer::publish
