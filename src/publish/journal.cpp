#include "publish/journal.hpp"

#include "core/next_command.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace vmer::publish {

// What the header's scanner runs: the line scanner below, kept in the
// unnamed namespace with the helpers it holds.
class JournalScanner::Impl {
 public:
  virtual ~Impl() = default;
  virtual core::Status Feed(std::string_view bytes) = 0;
  virtual core::Result<JournalScan> Finish() = 0;
};

namespace {

// The last date read and where its day starts: lines come in time order,
// hundreds a day, so a date is worked out once and its clock times added.
struct JournalDateMemo {
  static constexpr std::size_t kDateLength = 10;  // YYYY-MM-DD
  char date[kDateLength] = {};
  std::int64_t dayStart = -1;
};

// What the shape of a line tells without decoding it.
struct JournalLineHead {
  std::int64_t epoch = 0;
  bool entry = false;  // an entry line; otherwise an outcome line
};

// Far above what 11,000 entries of real publishes take; a larger file is
// not a journal this program wrote.
constexpr std::uint64_t kMaxJournalBytes = 64ull << 20;
// Expired entries are tolerated up to these margins before a rewrite.
constexpr std::int64_t kOverdueAgeSeconds = kJournalMaxAgeSeconds + 24 * 3600;
constexpr std::size_t kOverdueEntries = kJournalMaxEntries + kJournalMaxEntries / 10;

constexpr std::string_view kTimePrefix = "{\"time\":\"";
constexpr std::size_t kTimeLength = 20;  // YYYY-MM-DDTHH:MM:SSZ
constexpr std::string_view kIdPrefix = "\",\"entry\":\"";
constexpr std::size_t kIdLength = 16;
constexpr std::string_view kEntryKind = "\",\"publishType\":";
constexpr std::string_view kOutcomeKind = "\",\"outcome\":";

// Every line is checked for its shape, so these look at a few fixed
// places of a line and compare fixed lengths (which compile to a few word
// compares rather than calls).
constexpr auto kHexDigits = [] {
  std::array<bool, 256> table{};
  for (char c : std::string_view("0123456789abcdef")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsLowerHex(std::string_view s) {
  bool hex = true;
  for (char c : s) hex &= kHexDigits[static_cast<unsigned char>(c)];
  return hex;
}

// Whether the bytes at `at` are `what`; the caller made sure they exist.
inline bool Same(const char* at, std::string_view what) {
  return std::memcmp(at, what.data(), what.size()) == 0;
}

bool IsOutcome(const std::string& s) {
  return s == kOutcomePending || s == kOutcomeSent || s == kOutcomeUnknown || s == kOutcomeFailed;
}

std::optional<JournalLineHead> ReadHead(std::string_view line, JournalDateMemo& memo) {
  constexpr std::size_t kStampAt = kTimePrefix.size();
  constexpr std::size_t kIdMarkAt = kStampAt + kTimeLength;
  constexpr std::size_t kIdAt = kIdMarkAt + kIdPrefix.size();
  constexpr std::size_t kKindAt = kIdAt + kIdLength;
  if (line.size() < kKindAt + kOutcomeKind.size() + 1 || line.back() != '}') return std::nullopt;
  const char* p = line.data();
  if (!Same(p, kTimePrefix) || !Same(p + kIdMarkAt, kIdPrefix) ||
      !IsLowerHex({p + kIdAt, kIdLength})) {
    return std::nullopt;
  }
  std::string_view stamp(p + kStampAt, kTimeLength);
  std::optional<std::int64_t> epoch;
  if (memo.dayStart >= 0 && Same(stamp.data(), {memo.date, JournalDateMemo::kDateLength})) {
    std::optional<std::int64_t> clock = core::ParseUTCClock(stamp);
    if (!clock) return std::nullopt;
    epoch = memo.dayStart + *clock;
  } else {
    epoch = ParseUTC(stamp);
    if (!epoch) return std::nullopt;
    std::memcpy(memo.date, stamp.data(), JournalDateMemo::kDateLength);
    memo.dayStart = *epoch - *epoch % 86400;
  }
  // An entry line names its publish type next, an outcome line its outcome.
  JournalLineHead head{*epoch,
                       line.size() > kKindAt + kEntryKind.size() && Same(p + kKindAt, kEntryKind)};
  if (!head.entry && !Same(p + kKindAt, kOutcomeKind)) return std::nullopt;
  return head;
}

bool MemberText(const core::Json& obj, const char* key, std::string& out, bool required = true) {
  auto it = obj.find(key);
  if (it == obj.end()) return !required;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The per-account records and the settling of an entry or an outcome line;
// both are optional (lines written before they existed have neither).
bool DecodeAccounts(const core::Json& j, JournalEntry& out) {
  if (!MemberText(j, "settledBy", out.settledBy, false)) return false;
  auto accounts = j.find("accounts");
  if (accounts == j.end()) return true;
  if (!accounts->is_array()) return false;
  for (const auto& a : *accounts) {
    JournalAccount account;
    if (!a.is_object() || !MemberText(a, "id", account.id) ||
        !MemberText(a, "scheduledTime", account.scheduledTime, false) ||
        !MemberText(a, "finalState", account.finalState, false)) {
      return false;
    }
    auto draft = a.find("platformDraft");
    if (draft != a.end()) {
      if (!draft->is_boolean()) return false;
      account.platformDraft = draft->get<bool>();
    }
    out.accounts.push_back(std::move(account));
  }
  return true;
}

// Decodes a line whose head was read; false when it is not a whole line of
// its kind.
bool DecodeLine(std::string_view line, const JournalLineHead& head, JournalEntry& out) {
  auto parsed = core::ParseJSON(line);
  if (!parsed.ok() || !parsed->is_object()) return false;
  const core::Json& j = *parsed;
  if (!MemberText(j, "time", out.time) || !MemberText(j, "entry", out.id) ||
      !MemberText(j, "bodyHash", out.bodyHash) || !MemberText(j, "outcome", out.outcome) ||
      !MemberText(j, "taskSetId", out.taskSetId, false) ||
      !MemberText(j, "idempotencyKey", out.idempotencyKey, false) || !IsOutcome(out.outcome)) {
    return false;
  }
  // A key given twice reads as its last value: the line's time must still
  // be the one its head shows.
  if (ParseUTC(out.time) != head.epoch || out.id.size() != kIdLength || !IsLowerHex(out.id)) {
    return false;
  }
  out.epoch = head.epoch;
  if (!DecodeAccounts(j, out)) return false;
  if (!head.entry) return true;
  if (!MemberText(j, "publishType", out.publishType) || !MemberText(j, "platform", out.platform) ||
      !MemberText(j, "channel", out.channel) || !MemberText(j, "clientId", out.clientId, false) ||
      !MemberText(j, "label", out.label, false)) {
    return false;
  }
  auto accounts = j.find("accountIds");
  if (accounts == j.end() || !accounts->is_array()) return false;
  for (const auto& a : *accounts) {
    if (!a.is_string()) return false;
    out.accountIds.push_back(a.get<std::string>());
  }
  return true;
}

core::OrderedJson AccountsRecord(const std::vector<JournalAccount>& accounts, bool finalOnly) {
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& a : accounts) {
    if (finalOnly && a.finalState.empty()) continue;
    core::OrderedJson j = core::OrderedJson::object();
    j["id"] = a.id;
    if (a.platformDraft && !finalOnly) j["platformDraft"] = true;
    if (!a.scheduledTime.empty() && !finalOnly) j["scheduledTime"] = a.scheduledTime;
    if (!a.finalState.empty()) j["finalState"] = a.finalState;
    list.push_back(std::move(j));
  }
  return list;
}

// An outcome line's news for its entry.
void ApplyOutcome(const JournalEntry& outcome, JournalEntry& target) {
  target.outcome = outcome.outcome;
  if (!outcome.taskSetId.empty()) target.taskSetId = outcome.taskSetId;
  if (!outcome.settledBy.empty()) target.settledBy = outcome.settledBy;
  for (const auto& a : outcome.accounts) {
    auto it = std::find_if(target.accounts.begin(), target.accounts.end(),
                           [&](const JournalAccount& t) { return t.id == a.id; });
    if (it == target.accounts.end()) {
      target.accounts.push_back(a);
    } else if (!a.finalState.empty()) {
      it->finalState = a.finalState;
    }
  }
}

bool Overdue(std::size_t entryLines, std::int64_t oldestEpoch, std::int64_t now) {
  return entryLines > kOverdueEntries || (entryLines > 0 && now - oldestEpoch > kOverdueAgeSeconds);
}

// Bytes of journal looked at together (give or take a line): well inside a
// processor's second-level cache.
constexpr std::size_t kScanBlockBytes = 64 << 10;

// Adds where needle occurs in block (offsets from its start) to hits.
void FindAll(std::string_view block, const std::string& needle, std::vector<std::size_t>& hits) {
  if (needle.empty()) return;
  // memmem, not find: find stops at every quote, and every line has dozens.
  const char* begin = block.data();
  const char* end = begin + block.size();
  for (const char* at = begin; at < end;) {
    const void* found =
        ::memmem(at, static_cast<std::size_t>(end - at), needle.data(), needle.size());
    if (found == nullptr) break;
    hits.push_back(static_cast<std::size_t>(static_cast<const char*>(found) - begin));
    at = static_cast<const char*>(found) + 1;
  }
}

core::OrderedJson Head(const JournalEntry& e, std::int64_t fallbackEpoch) {
  core::OrderedJson j = core::OrderedJson::object();
  j["time"] = e.time.empty() ? FormatUTC(fallbackEpoch) : e.time;
  j["entry"] = e.id;
  return j;
}

std::string JournalLineOf(const core::OrderedJson& j) {
  auto text = core::WriteJSON(j, {0, false});
  return (text.ok() ? *text : std::string("{}")) + "\n";
}

}  // namespace

core::OrderedJson EntryRecord(const JournalEntry& e, EntryFields fields) {
  // The one list of an entry's fields, in the order both records keep; the
  // history leaves out what only the guard reads.
  bool line = fields == EntryFields::Line;
  core::OrderedJson j = line ? Head(e, e.epoch) : core::OrderedJson::object();
  if (!line) j["time"] = e.time;
  j["publishType"] = e.publishType;
  j["platform"] = e.platform;
  if (line) {
    j["channel"] = e.channel;
    j["clientId"] = e.clientId;
  }
  j["accountIds"] = e.accountIds;
  if (line) {
    j["bodyHash"] = e.bodyHash;
    if (!e.idempotencyKey.empty()) j["idempotencyKey"] = e.idempotencyKey;
  }
  j["label"] = e.label;
  j["outcome"] = e.outcome;
  if (!e.taskSetId.empty()) j["taskSetId"] = e.taskSetId;
  if (!e.accounts.empty()) j["accounts"] = AccountsRecord(e.accounts, false);
  if (!e.settledBy.empty()) j["settledBy"] = e.settledBy;
  // Who sent it: on a journal a team shares, the machine and its user.
  if (!e.machine.empty()) j["machine"] = e.machine;
  if (!e.user.empty()) j["user"] = e.user;
  return j;
}

std::string EntryLine(const JournalEntry& e) {
  return JournalLineOf(EntryRecord(e, EntryFields::Line));
}

std::string OutcomeLine(const JournalEntry& e) {
  core::OrderedJson j = Head(e, e.epoch);
  j["outcome"] = e.outcome;
  j["bodyHash"] = e.bodyHash;
  if (!e.idempotencyKey.empty()) j["idempotencyKey"] = e.idempotencyKey;
  if (!e.taskSetId.empty()) j["taskSetId"] = e.taskSetId;
  // Only what a follow-up learned: the final state of each account.
  auto finals = AccountsRecord(e.accounts, true);
  if (!finals.empty()) j["accounts"] = std::move(finals);
  if (!e.settledBy.empty()) j["settledBy"] = e.settledBy;
  return JournalLineOf(j);
}

std::string HashNeedle(const std::string& bodyHash) {
  return "\"bodyHash\":" + core::Json(bodyHash).dump();
}

std::string KeyNeedle(const std::string& key) {
  return "\"idempotencyKey\":" + core::Json(key).dump();
}

namespace {

// Reads journal text as it comes, in pieces split anywhere. Each run of
// whole lines is taken a block at a time: the needles are looked for in
// the block, then its lines are checked while it is still in the cache, so
// the text is brought in from memory once. A needle holds no line break, so
// it never reaches across lines, nor across blocks. The wanted lines are
// kept and decoded at the end, once the number of entries, and so the first
// one kept, is known.
class JournalLineScanner final : public JournalScanner::Impl {
 public:
  JournalLineScanner(std::int64_t now, std::vector<std::string> needles, bool bounded)
      : now_(now), needles_(std::move(needles)), decodeAll_(needles_.empty()), bounded_(bounded) {}

  core::Status Feed(std::string_view bytes) override {
    if (!partial_.empty()) {
      // The end of a line begun in an earlier piece.
      std::size_t lineEnd = bytes.find('\n');
      if (lineEnd == std::string_view::npos) {
        partial_.append(bytes);
        return std::nullopt;
      }
      partial_.append(bytes.substr(0, lineEnd + 1));
      if (auto err = Lines(partial_); !err.ok()) return err;
      partial_.clear();
      bytes.remove_prefix(lineEnd + 1);
    }
    std::size_t lastBreak = bytes.rfind('\n');
    if (lastBreak != std::string_view::npos) {
      if (auto err = Lines(bytes.substr(0, lastBreak + 1)); !err.ok()) return err;
      bytes.remove_prefix(lastBreak + 1);
    }
    partial_.assign(bytes);
    return std::nullopt;
  }

  // A line still open at the end is kept when it reads as a whole line
  // that lacks only its line break (an editor or another program writes
  // files that way); otherwise it was cut short and is left out. Either way
  // it does not count as complete, so the next write rewrites the file
  // rather than appending to that line.
  core::Result<JournalScan> Finish() override {
    if (!partial_.empty() && IsWholeLine(partial_)) {
      partial_ += '\n';
      if (auto err = Lines(partial_); !err.ok()) return err.error();
      complete_ -= partial_.size();
    }
    partial_.clear();
    JournalScan scan;
    scan.completeBytes = complete_;
    scan.entryLines = entries_;
    scan.oldestEpoch = oldest_;
    scan.overdue = Overdue(entries_, oldest_, now_);
    std::size_t firstKept =
        bounded_ && entries_ > kJournalMaxEntries ? entries_ - kJournalMaxEntries : 0;
    std::unordered_map<std::string, std::size_t> byId;
    for (const Kept& k : kept_) {
      JournalEntry e;
      if (!DecodeLine(k.text, k.head, e)) return NotAnEntry(k.lineNo);
      if (k.head.entry) {
        if (k.entryOrdinal < firstKept ||
            (bounded_ && now_ - k.head.epoch > kJournalMaxAgeSeconds)) {
          continue;
        }
        byId[e.id] = scan.entries.size();
        scan.entries.push_back(std::move(e));
      } else if (auto it = byId.find(e.id); it != byId.end()) {
        ApplyOutcome(e, scan.entries[it->second]);
      }
    }
    return scan;
  }

 private:
  struct Kept {
    std::string text;
    std::size_t lineNo;
    JournalLineHead head;
    std::size_t entryOrdinal;
  };

  // Whether line (without a line break) is a whole entry or outcome line.
  bool IsWholeLine(std::string_view line) const {
    JournalDateMemo memo = memo_;
    auto head = ReadHead(line, memo);
    JournalEntry e;
    return head && DecodeLine(line, *head, e);
  }

  static core::Error NotAnEntry(std::size_t lineNo) {
    return core::Error::Plain("line " + std::to_string(lineNo) + " is not a journal entry");
  }

  // Whole lines, each with its line break.
  core::Status Lines(std::string_view lines) {
    complete_ += lines.size();
    while (!lines.empty()) {
      std::size_t blockEnd = lines.size();
      if (blockEnd > kScanBlockBytes) blockEnd = lines.find('\n', kScanBlockBytes - 1) + 1;
      if (auto err = Block(lines.substr(0, blockEnd)); !err.ok()) return err;
      lines.remove_prefix(blockEnd);
    }
    return std::nullopt;
  }

  core::Status Block(std::string_view block) {
    hits_.clear();
    for (const auto& needle : needles_) FindAll(block, needle, hits_);
    std::sort(hits_.begin(), hits_.end());
    auto hit = hits_.begin();
    for (std::size_t at = 0; at < block.size();) {
      std::size_t end = block.find('\n', at);
      std::string_view line = block.substr(at, end - at);
      ++lineNo_;
      auto head = ReadHead(line, memo_);
      if (!head) return NotAnEntry(lineNo_);
      std::size_t ordinal = 0;
      if (head->entry) {
        oldest_ = entries_ == 0 ? head->epoch : std::min(oldest_, head->epoch);
        ordinal = entries_++;
      }
      while (hit != hits_.end() && *hit < at) ++hit;
      if (decodeAll_ || (hit != hits_.end() && *hit < at + line.size())) {
        kept_.push_back({std::string(line), lineNo_, *head, ordinal});
      }
      at = end + 1;
    }
    return std::nullopt;
  }

  const std::int64_t now_;
  const std::vector<std::string> needles_;
  const bool decodeAll_;
  const bool bounded_;
  std::string partial_;  // the start of a line whose end has not come yet
  std::size_t complete_ = 0;
  std::size_t lineNo_ = 0;
  std::size_t entries_ = 0;
  std::int64_t oldest_ = 0;
  JournalDateMemo memo_;
  std::vector<std::size_t> hits_;
  std::vector<Kept> kept_;
};

}  // namespace

JournalScanner::JournalScanner(std::int64_t now, std::vector<std::string> needles, bool bounded)
    : impl_(std::make_unique<JournalLineScanner>(now, std::move(needles), bounded)) {}
JournalScanner::~JournalScanner() = default;
core::Status JournalScanner::Feed(std::string_view bytes) { return impl_->Feed(bytes); }
core::Result<JournalScan> JournalScanner::Finish() { return impl_->Finish(); }

core::Result<JournalScan> ScanJournal(std::string_view text, std::int64_t now,
                                      const std::vector<std::string>& needles) {
  JournalScanner scanner(now, needles);
  if (auto err = scanner.Feed(text); !err.ok()) return err.error();
  return scanner.Finish();
}

std::string JournalPath(const std::string& configPath) {
  return core::JoinPath(core::ParentDir(configPath), kJournalFile);
}

core::Error JournalUnreadableError(const std::string& path, const std::string& cause) {
  // Nothing was sent: the agent moves the file aside (a host without a shell
  // asks the person to) and checks the listing before it publishes again.
  return core::Error::Internal("publish journal cannot be read",
                               core::Json{{"path", path}, {"cause", cause}})
      .WithCategory("journal_unreadable")
      .WithRetryable(false)
      .WithHint("发布记录文件 " + path + " 无法读取，本次没有发出任何请求。请先把它移到别处（mv " +
                path + " " + path + ".broken），并用 " + std::string(core::next::kTaskSets) +
                " 确认最近的任务集，再重新发布。");
}

core::Result<std::optional<std::vector<JournalEntry>>> ReadLineJournal(const std::string& path) {
  auto file = core::FileReader::OpenIfExists(path, kMaxJournalBytes);
  if (!file.ok()) return JournalUnreadableError(path, file.error().message);
  if (!file->has_value()) return std::optional<std::vector<JournalEntry>>();
  JournalScanner scanner(0, {}, false);
  if (auto err = (*file)->ReadAll([&](std::string_view piece) { return scanner.Feed(piece); });
      !err.ok()) {
    return JournalUnreadableError(path, err.error().message);
  }
  auto scan = scanner.Finish();
  if (!scan.ok()) return JournalUnreadableError(path, scan.error().message);
  return std::optional<std::vector<JournalEntry>>(std::move(scan->entries));
}

}  // namespace vmer::publish
