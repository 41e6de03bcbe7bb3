// The publish journal's entry, and the reader of the line journal that
// earlier releases kept beside the configuration file, read once to import
// it into the journal's database (publish/journal_store.hpp).
//
// The line file holds one JSON object per line, appended and flushed to
// disk one line at a time. An entry line is written (outcome "pending") before the
// task-set request leaves; an outcome line naming the entry follows the
// answer. A line is complete only with its line break: a last line without
// one was cut short by a crash while it was written, its request never left,
// and it is dropped. Every other line must read as one of the two kinds;
// anything else makes the journal unreadable, and it is never replaced.
//
// Bounds: entries older than 30 days and all but the newest 10,000 are no
// longer read, unless a read is asked to keep every entry (the import).
#pragma once

#include "core/error.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/utc.hpp"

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
  std::int64_t epoch = 0;                // time in seconds since 1970
  std::string machine;                   // the host that sent it
  std::string user;                      // the user who sent it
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

// Reads the line journal at path, keeping every entry with its outcome
// (no bounds); nothing when there is no file. A file that does not read
// fails with JournalUnreadableError.
core::Result<std::optional<std::vector<JournalEntry>>> ReadLineJournal(const std::string& path);

// The same read of text that comes in pieces, split anywhere (a file read
// through a small buffer): Feed each piece in order, then Finish. The first
// unreadable line stops it with the error ScanJournal gives.
class JournalScanner {
 public:
  // With bounded false, every entry is kept, however old or many.
  JournalScanner(std::int64_t now, std::vector<std::string> needles, bool bounded = true);
  JournalScanner(const JournalScanner&) = delete;
  JournalScanner& operator=(const JournalScanner&) = delete;
  ~JournalScanner();
  core::Status Feed(std::string_view bytes);
  core::Result<JournalScan> Finish();

  // What runs the scan: an interface the source's scanner implements.
  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The text that finds the lines of a body hash or of an idempotency key.
std::string HashNeedle(const std::string& bodyHash);
std::string KeyNeedle(const std::string& key);

// The line journal of a configuration file: same folder.
std::string JournalPath(const std::string& configPath);

// The error for a journal that cannot be read (the line file, the SQLite
// file, or a database of another layout): it names the file and says how to
// move it aside; the publish stops before anything is sent.
core::Error JournalUnreadableError(const std::string& path, const std::string& cause);

}  // namespace vmer::publish
