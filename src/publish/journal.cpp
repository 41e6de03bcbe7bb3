#include "publish/journal.hpp"

#include "core/next_command.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace vmer::publish {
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

// A scan of the same bytes as of a later time: the entries that aged out
// meanwhile are dropped and the rewrite is decided anew, as a new scan
// would.
void AgeScan(JournalScan& scan, std::int64_t now) {
  std::erase_if(scan.entries,
                [&](const JournalEntry& e) { return now - e.epoch > kJournalMaxAgeSeconds; });
  scan.overdue = Overdue(scan.entryLines, scan.oldestEpoch, now);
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
class JournalLineScanner final : public JournalScanner {
 public:
  JournalLineScanner(std::int64_t now, std::vector<std::string> needles)
      : now_(now), needles_(std::move(needles)), decodeAll_(needles_.empty()) {}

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
    std::size_t firstKept = entries_ > kJournalMaxEntries ? entries_ - kJournalMaxEntries : 0;
    std::unordered_map<std::string, std::size_t> byId;
    for (const Kept& k : kept_) {
      JournalEntry e;
      if (!DecodeLine(k.text, k.head, e)) return NotAnEntry(k.lineNo);
      if (k.head.entry) {
        if (k.entryOrdinal < firstKept || now_ - k.head.epoch > kJournalMaxAgeSeconds) continue;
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

std::unique_ptr<JournalScanner> NewJournalScanner(std::int64_t now,
                                                  std::vector<std::string> needles) {
  return std::make_unique<JournalLineScanner>(now, std::move(needles));
}

namespace {

// Reads the journal file through reader.
core::Result<JournalScan> ScanFile(const std::string& path, const core::FileReader& reader,
                                   std::int64_t now, const std::vector<std::string>& needles) {
  auto scanner = NewJournalScanner(now, needles);
  if (auto err = reader.ReadAll([&](std::string_view piece) { return scanner->Feed(piece); });
      !err.ok()) {
    return JournalUnreadableError(path, err.error().message);
  }
  auto scan = scanner->Finish();
  if (!scan.ok()) return JournalUnreadableError(path, scan.error().message);
  return scan;
}

}  // namespace

core::Result<JournalScan> ScanJournal(std::string_view text, std::int64_t now,
                                      const std::vector<std::string>& needles) {
  auto scanner = NewJournalScanner(now, needles);
  if (auto err = scanner->Feed(text); !err.ok()) return err.error();
  return scanner->Finish();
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

core::Error JournalBusyError(const std::string& path) {
  // The file is fine: moving it aside would lose what the guard remembers.
  return core::Error::Internal("another vmer run holds the publish journal",
                               core::Json{{"path", path}})
      .WithCategory("journal_busy")
      .WithRetryable(true)
      .WithHint("另一个 vmer 进程正在使用发布记录文件 " + path +
                "，本次没有发出任何请求。请等它结束后重试；不要移动或删除这个文件。");
}

namespace {

// Takes the journal's lock, making its folder (mode 0700) first.
core::Result<core::FileLock> LockJournal(const std::string& path,
                                         std::chrono::milliseconds wait = core::kLockWait) {
  if (auto err = core::MakeDirs(core::ParentDir(path), 0700); !err.ok()) {
    return JournalUnreadableError(path, err.error().message);
  }
  bool busy = false;
  auto lock = core::FileLock::Acquire(path + ".lock", wait, [&] {
    busy = true;
    return JournalBusyError(path);
  });
  if (!lock.ok() && !busy) return JournalUnreadableError(path, lock.error().message);
  return lock;
}

}  // namespace

core::Result<Journal> Journal::Open(const std::string& path, std::int64_t now,
                                    const std::vector<std::string>& needles,
                                    std::optional<JournalView> kept,
                                    std::chrono::milliseconds lockWait) {
  auto lock = LockJournal(path, lockWait);
  if (!lock.ok()) return std::move(lock).error();
  core::RemoveStaleTempFiles(path);

  // Every write goes through this lock and either appends (the size grows)
  // or puts a new file in place (another inode, which the view's open file
  // keeps from being reused): the same stamp means the same bytes. A clock
  // set back since is read afresh, so entries are never brought back.
  if (kept && kept->path_ == path && kept->needles_ == needles && now >= kept->now_) {
    auto current = core::StampFile(path);
    const auto& file = kept->file_;
    if (current.ok() && current->has_value() == file.has_value() &&
        (!file || **current == file->Stamp())) {
      JournalScan scan = std::move(kept->scan_);
      AgeScan(scan, now);
      std::size_t size = file ? static_cast<std::size_t>(file->Stamp().size) : 0;
      if (file) core::RestrictMode(path, 0600);
      return Journal(path, now, std::move(*lock), std::move(scan), size, true);
    }
  }
  kept.reset();

  auto view = JournalView::Read(path, now, needles);
  if (!view.ok()) return std::move(view).error();
  std::size_t size = view->file_ ? static_cast<std::size_t>(view->file_->Stamp().size) : 0;
  if (view->file_) core::RestrictMode(path, 0600);
  return Journal(path, now, std::move(*lock), std::move(view->scan_), size, false);
}

core::Result<JournalView> JournalView::Read(const std::string& path, std::int64_t now,
                                            std::vector<std::string> needles) {
  auto file = core::FileReader::OpenIfExists(path, kMaxJournalBytes);
  if (!file.ok()) return JournalUnreadableError(path, file.error().message);
  JournalScan scan;
  if (file->has_value()) {
    auto read = ScanFile(path, **file, now, needles);
    if (!read.ok()) return std::move(read).error();
    scan = std::move(*read);
  }
  return JournalView(path, now, std::move(needles), std::move(*file), std::move(scan));
}

core::Result<std::vector<JournalEntry>> Journal::ReadAll(const std::string& path, std::int64_t now,
                                                         const std::vector<std::string>& needles) {
  auto view = JournalView::Read(path, now, needles);
  if (!view.ok()) return std::move(view).error();
  return std::move(view->scan_.entries);
}

core::Status Journal::Append(const std::string& line) {
  if (scan_.completeBytes == size_ && !scan_.overdue) {
    if (auto err = core::AppendFile(path_, line, 0600); !err.ok()) {
      return JournalUnreadableError(path_, err.error().message);
    }
    return std::nullopt;
  }
  // Rewritten whole: without the cut-short line, and without expired
  // entries. Entries still in the window keep their outcome.
  auto all = ReadAll(path_, now_);
  if (!all.ok()) return std::move(all).error();
  std::string content;
  for (const auto& e : *all) content += EntryLine(e);
  content += line;
  if (auto err = core::ReplaceFile(path_, content, 0600); !err.ok()) {
    return JournalUnreadableError(path_, err.error().message);
  }
  scan_.overdue = false;
  size_ = scan_.completeBytes = content.size();
  return std::nullopt;
}

core::Status RecordOutcome(const std::string& path, const JournalEntry& entry, std::int64_t now) {
  {
    // The file was read whole under the lock before the entry went in, and
    // every write ends with a line break: when it still does, the outcome
    // line is simply appended. A file that ends otherwise (a writer died
    // mid-line) is read again and rewritten without the cut-short line.
    auto lock = LockJournal(path);
    if (!lock.ok()) return std::move(lock).error();
    auto last = core::ReadLastByte(path);
    if (!last.ok()) return JournalUnreadableError(path, last.error().message);
    if (!last->has_value() || **last == '\n') {
      if (auto err = core::AppendFile(path, OutcomeLine(entry), 0600); !err.ok()) {
        return JournalUnreadableError(path, err.error().message);
      }
      return std::nullopt;
    }
  }
  auto journal = Journal::Open(path, now, {HashNeedle(entry.bodyHash)});
  if (!journal.ok()) return std::move(journal).error();
  return journal->Append(OutcomeLine(entry));
}

}  // namespace vmer::publish
