// What an engine gives the publish journal: statements with "?"
// placeholders, each value bound as text, run on one connection.
#pragma once

#include "core/error.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vmer::publish {

// One row of a query, each column as text (null as empty).
using JournalRow = std::vector<std::string>;

class JournalEngine {
 public:
  virtual ~JournalEngine() = default;
  virtual const char* Name() const = 0;
  // The file, or the URL masked.
  virtual std::string Location() const = 0;
  virtual core::Status Exec(std::string_view sql, const std::vector<std::string>& params = {}) = 0;
  virtual core::Result<std::vector<JournalRow>> Query(
      std::string_view sql, const std::vector<std::string>& params = {}) = 0;
  // A write transaction; Begin waits for other writers (bounded).
  virtual core::Status Begin() = 0;
  virtual core::Status Commit() = 0;
  virtual void Rollback() = 0;
  // Inside a transaction: waits until no other transaction holds any of
  // names, then holds them until this one ends. An engine whose Begin
  // already excludes every other writer does nothing.
  virtual core::Status LockNames(const std::vector<std::string>& names) = 0;
  // The column that orders entries as they were written.
  virtual std::string_view SequenceColumn() const = 0;
};

// The SQLite file at path (its folder made 0700, the file 0600); with create
// false, nullptr when the file does not exist.
core::Result<std::unique_ptr<JournalEngine>> OpenSqliteJournal(const std::string& path,
                                                               bool create);
// The PostgreSQL database of url.
core::Result<std::unique_ptr<JournalEngine>> OpenPostgresJournal(const std::string& url);

}  // namespace vmer::publish

namespace vmer::publish {

struct JournalEntry;

// The columns of an entry, in the order Decode reads them.
inline constexpr const char* kJournalColumns =
    "id, epoch, time, publish_type, platform, channel, client_id, account_ids, accounts, "
    "body_hash, idempotency_key, label, outcome, task_set_id, settled_by, machine, user_name";
inline constexpr std::size_t kJournalColumnCount = 17;

// A row of those columns as an entry; an error naming what does not read
// (a row written by something else, or damaged).
core::Result<JournalEntry> DecodeJournalRow(const JournalRow& row);
// The values of those columns for entry.
JournalRow EncodeJournalRow(const JournalEntry& entry);

}  // namespace vmer::publish
