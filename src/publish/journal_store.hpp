// The publish journal's one interface: what the publish guard, idempotency
// keys, history and the follow-up of unknown outcomes use, over either
// engine. By default the journal is the SQLite file publish-journal.db
// beside the configuration file; a team points every machine at one
// PostgreSQL database (MIVORA_JOURNAL_URL, or journalUrl in the
// configuration) so that one guard covers them all.
//
// Entries are kept 90 days (history) and the guard looks back 24 hours; the
// lookups go through indexes by body hash and by key, so their cost does not
// grow with the journal. The check and the pending entry of a publish are one
// transaction: two runs started together cannot both send.
//
// Clock rules: an entry dated ahead of the clock counts as fresh; nothing is
// pruned by a clock behind the newest entry; a publish whose clock is more
// than 10 minutes behind the newest entry is refused.
#pragma once

#include "config/config.hpp"
#include "core/error.hpp"
#include "publish/journal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vmer::publish {

inline constexpr const char* kJournalDatabaseFile = "publish-journal.db";
// The line journal of earlier releases, once imported, is renamed to this.
inline constexpr const char* kJournalImportedSuffix = ".imported";
inline constexpr const char* kJournalUrlEnv = "MIVORA_JOURNAL_URL";
inline constexpr std::int64_t kJournalKeepSeconds = 90 * 24 * 3600;
// How far the clock may be behind the newest entry before a publish is
// refused.
inline constexpr std::int64_t kJournalClockSlackSeconds = 10 * 60;
// The most an entry takes: the journal never holds one it could not give
// back whole.
inline constexpr std::size_t kJournalMaxEntryBytes = 256 << 10;

inline constexpr const char* kEngineSqlite = "sqlite";
inline constexpr const char* kEnginePostgres = "postgresql";

// Where the journal lives.
struct JournalLocation {
  // The line journal in the configuration folder: imported once; the SQLite
  // file sits beside it.
  std::string linePath;
  // A PostgreSQL connection URL (or libpq key=value string), given to libpq
  // as it is; empty: the SQLite file.
  std::string url;
};

// The location for the line journal path and the configured URL:
// MIVORA_JOURNAL_URL, when set and not empty, wins over configuredUrl.
JournalLocation JournalLocationOf(const std::string& linePath, const std::string& configuredUrl);
// The same for a run's configuration.
JournalLocation JournalLocationOf(const config::Config& cfg);
std::string JournalDatabasePath(const std::string& linePath);

// The URL with its password (in the user part or as a parameter) shown as
// "***": the only form of it that any output holds.
std::string MaskJournalUrl(const std::string& url);

// The refusals of a journal that cannot be used; nothing is sent after any.
core::Error JournalUnavailableError(const std::string& maskedLocation, const std::string& cause);
core::Error ClockBehindJournalError(std::int64_t now, std::int64_t newest);

class JournalEngine;

// An open journal. Every call is bounded: a busy journal is waited for at
// most 10 seconds.
class JournalStore {
 public:
  // Opens the journal, creating its tables (and, for SQLite, its folder and
  // file) when missing, and imports the line journal when one is there.
  // With create false, a journal that does not exist yet, with no line
  // journal to import either, gives nullptr instead.
  static core::Result<std::shared_ptr<JournalStore>> Open(const JournalLocation& where,
                                                          bool create = true);
  ~JournalStore();
  JournalStore(const JournalStore&) = delete;
  JournalStore& operator=(const JournalStore&) = delete;

  const char* Engine() const;
  // The file, or the URL masked.
  std::string Location() const;

  // The guard's lookup: the entries with this body hash or (when not empty)
  // this key that are younger than the guard window or dated ahead of now,
  // oldest first. Fails with the clock error when now is too far behind the
  // newest entry.
  core::Result<std::vector<JournalEntry>> Lookup(const std::string& bodyHash,
                                                 const std::string& key, std::int64_t now);
  // One transaction: the lookup again, then, when mayRecord lets the publish
  // through, pending is recorded; it is on disk (or committed) when this
  // returns. Returns whether it was recorded.
  core::Result<bool> Reserve(const JournalEntry& pending,
                             const std::function<bool(const std::vector<JournalEntry>&)>& mayRecord,
                             std::int64_t now);
  // The outcome, task set, settling and per-account details of the entry
  // that entry names (the last two when entry has them).
  core::Status RecordOutcome(const JournalEntry& entry);
  // Settles an entry whose outcome was unknown, from the service's records.
  core::Status Settle(const std::string& id, const std::string& outcome,
                      const std::string& taskSetId, const std::string& settledBy);
  // The per-account details of an entry, final states included.
  core::Status RecordAccounts(const std::string& id, const std::vector<JournalAccount>& accounts);

  // The entry of this id, if kept.
  core::Result<std::optional<JournalEntry>> Entry(const std::string& id);
  // Kept entries, newest first (entries of one second newest written first),
  // of one platform (Chinese name) or, when empty, all; at most limit.
  core::Result<std::vector<JournalEntry>> Newest(const std::string& platform, std::size_t limit);
  // Every kept entry, oldest first.
  core::Result<std::vector<JournalEntry>> All();
  // How many entries are kept.
  core::Result<std::int64_t> Count();

 private:
  explicit JournalStore(std::unique_ptr<JournalEngine> engine);
  core::Status Prepare(const JournalLocation& where);
  core::Status Import(const std::string& linePath);
  core::Result<std::optional<std::int64_t>> NewestEpoch();
  core::Result<std::vector<JournalEntry>> Select(const std::string& where,
                                                 const std::vector<std::string>& params);
  std::unique_ptr<JournalEngine> engine_;
};

// The journal a publish's check opened, kept for its locked step so that a
// run opens (and, for a server, connects to) its journal once.
struct JournalView {
  std::shared_ptr<JournalStore> store;
};

// The journal's report for doctor: engine, location (masked), reachable and
// the number of entries (-1 when it cannot be reached).
struct JournalReport {
  std::string engine;
  std::string location;
  bool reachable = false;
  std::int64_t entries = -1;
  std::string error;  // why it cannot be reached
};
JournalReport ReportJournal(const JournalLocation& where);

// RecordOutcome on the journal at where.
core::Status RecordJournalOutcome(const JournalLocation& where, const JournalEntry& entry);

// Every kept entry, oldest first; empty when there is no journal yet.
core::Result<std::vector<JournalEntry>> ReadJournal(const JournalLocation& where);

}  // namespace vmer::publish
