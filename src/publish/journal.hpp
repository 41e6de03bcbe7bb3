// The publish journal: what every real publish sent, kept beside the
// configuration file so that a later run can refuse to send it again.
//
// The file holds one JSON object per line, appended and flushed to disk one
// line at a time. An entry line is written (outcome "pending") before the
// task-set request leaves; an outcome line naming the entry follows the
// answer. A line is complete only with its line break: a last line without
// one was cut short by a crash while it was written, its request never left,
// and it is dropped. Every other line must read as one of the two kinds;
// anything else makes the journal unreadable, and it is never replaced.
//
// Bounds: entries older than 30 days and all but the newest 10,000 are no
// longer read; the file is rewritten without them (atomically, under the
// lock) once it holds a day or a tenth more than that.
#pragma once

#include "core/error.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/utc.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

inline constexpr const char* kOutcomePending = "pending";
inline constexpr const char* kOutcomeSent = "sent";
inline constexpr const char* kOutcomeUnknown = "unknown";
inline constexpr const char* kOutcomeFailed = "failed";

inline constexpr const char* kJournalFile = "publish-journal.jsonl";
inline constexpr std::int64_t kJournalMaxAgeSeconds = 30 * 24 * 3600;
inline constexpr std::size_t kJournalMaxEntries = 10000;

// One account of a publish: what its form asked for, and the final state
// that a later follow-up learned (a TaskStateName; empty until then).
struct JournalAccount {
  std::string id;
  bool platformDraft = false;
  std::string scheduledTime;  // RFC 3339; empty: published at once
  std::string finalState;
};

inline constexpr const char* kSettledByReadBack = "read-back";

struct JournalEntry {
  std::string time;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string id;    // 16 lower-case hex digits, names the entry in its outcome line
  std::string publishType;
  std::string platform;  // Chinese name
  std::string channel;
  std::string clientId;
  std::vector<std::string> accountIds;
  std::string bodyHash;  // SHA-256, lower-case hex
  std::string idempotencyKey;
  std::string label;
  std::string outcome;  // pending, sent, unknown or failed
  std::string taskSetId;
  std::vector<JournalAccount> accounts;  // per account of the request
  std::string settledBy;                 // "read-back": an unknown outcome settled from the records
  std::int64_t epoch = 0;  // time in seconds since 1970
};

// Which fields of an entry a record shows: all of them on its journal line,
// those a person reads in the history.
enum class EntryFields { Line, History };
core::OrderedJson EntryRecord(const JournalEntry& entry, EntryFields fields);

// Journal times are written by core::FormatUTC ("2026-12-19T19:03:52Z")
// and read back by core::ParseUTC.
using core::FormatUTC;
using core::ParseUTC;

// The two kinds of line, each with its line break.
std::string EntryLine(const JournalEntry& entry);
std::string OutcomeLine(const JournalEntry& entry);

// What a read keeps.
struct JournalScan {
  // Entries of the window in file order (oldest first), outcomes applied.
  std::vector<JournalEntry> entries;
  // The number of bytes that form complete lines; less than the text when
  // its last line was cut short.
  std::size_t completeBytes = 0;
  // True when the file holds enough expired entries to be rewritten.
  bool overdue = false;
  // The entry lines of the whole file and the time of the oldest (0 when
  // there is none): what decides `overdue` as of a given time.
  std::size_t entryLines = 0;
  std::int64_t oldestEpoch = 0;
};

// Reads journal text as of now. Only entries inside the bounds are kept.
// With needles, only the lines that contain one of them are decoded in full
// (the others are checked for the shape of a line); without, every line is.
// An unreadable line fails with a plain error naming its line number.
core::Result<JournalScan> ScanJournal(std::string_view text, std::int64_t now,
                                      const std::vector<std::string>& needles = {});

// The same read of text that comes in pieces, split anywhere (a file read
// through a small buffer): Feed each piece in order, then Finish. The first
// unreadable line stops it with the error ScanJournal gives.
class JournalScanner {
 public:
  virtual ~JournalScanner() = default;
  virtual core::Status Feed(std::string_view bytes) = 0;
  virtual core::Result<JournalScan> Finish() = 0;
};
std::unique_ptr<JournalScanner> NewJournalScanner(std::int64_t now,
                                                  std::vector<std::string> needles);

// The text that finds the lines of a body hash or of an idempotency key.
std::string HashNeedle(const std::string& bodyHash);
std::string KeyNeedle(const std::string& key);

// The journal file of a configuration file: same folder.
std::string JournalPath(const std::string& configPath);

// The error for a journal that cannot be read: it names the file and says
// how to move it aside; the publish stops before anything is sent.
core::Error JournalUnreadableError(const std::string& path, const std::string& cause);
// The error for a journal whose lock another run held for the whole wait:
// retryable, nothing was sent, and the file is left where it is.
core::Error JournalBusyError(const std::string& path);

// A read of the journal made without its lock, kept for the read under the
// lock: while the file is still the one read (the same stamp), that read
// takes this scan instead of reading the file again. The view keeps the
// file open, so no other file can take its inode meanwhile.
class JournalView {
 public:
  // Reads the journal at path without taking the lock, as ReadAll does.
  static core::Result<JournalView> Read(const std::string& path, std::int64_t now,
                                        std::vector<std::string> needles = {});

  const std::vector<JournalEntry>& Entries() const { return scan_.entries; }

 private:
  friend class Journal;
  JournalView(std::string path, std::int64_t now, std::vector<std::string> needles,
              std::optional<core::FileReader> file, JournalScan scan)
      : path_(std::move(path)),
        now_(now),
        needles_(std::move(needles)),
        file_(std::move(file)),
        scan_(std::move(scan)) {}
  std::string path_;
  std::int64_t now_ = 0;
  std::vector<std::string> needles_;
  std::optional<core::FileReader> file_;  // nothing: there was no file
  JournalScan scan_;
};

// The journal held under its lock.
class Journal {
 public:
  // Locks the journal at path (creating its folder, mode 0700), waiting at
  // most lockWait for another run to let go, and reads it. A kept view of the
  // same path and needles is taken instead of a new read when the file has
  // not changed since it was read.
  static core::Result<Journal> Open(const std::string& path, std::int64_t now,
                                    const std::vector<std::string>& needles = {},
                                    std::optional<JournalView> kept = std::nullopt,
                                    std::chrono::milliseconds lockWait = core::kLockWait);
  // Reads without taking the lock (history): a line being appended is not
  // complete yet and is left out.
  static core::Result<std::vector<JournalEntry>> ReadAll(
      const std::string& path, std::int64_t now, const std::vector<std::string>& needles = {});

  const std::vector<JournalEntry>& Entries() const { return scan_.entries; }
  // Whether Open took the kept view rather than reading the file.
  bool TookKeptView() const { return tookKeptView_; }
  // Appends one line and flushes it to disk; the first write after a cut-
  // short line, or when the file is overdue, rewrites the file whole.
  core::Status Append(const std::string& line);
  // Releases the lock.
  void Close() { lock_.reset(); }

 private:
  Journal(std::string path, std::int64_t now, core::FileLock lock, JournalScan scan,
          std::size_t size, bool tookKeptView)
      : path_(std::move(path)),
        now_(now),
        lock_(std::move(lock)),
        scan_(std::move(scan)),
        size_(size),
        tookKeptView_(tookKeptView) {}
  std::string path_;
  std::int64_t now_ = 0;
  std::optional<core::FileLock> lock_;
  JournalScan scan_;
  std::size_t size_ = 0;  // bytes of the file as read
  bool tookKeptView_ = false;
};

// Appends an outcome line for entry under the journal's lock.
core::Status RecordOutcome(const std::string& path, const JournalEntry& entry, std::int64_t now);

}  // namespace vmer::publish
