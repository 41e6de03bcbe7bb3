// The publish journal's SQLite engine: one file beside the configuration,
// in WAL mode with synchronous FULL, so an entry is on disk when its
// transaction commits, before the request it records leaves.
#include "core/file.hpp"
#include "publish/journal_engine.hpp"
#include "publish/journal_store.hpp"
#include "publish/sqlite_lib.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vmer::publish {
namespace {

// As long as the configuration lock waits.
constexpr int kSqliteBusyMillis = 10000;

class SqliteJournal final : public JournalEngine {
 public:
  SqliteJournal(const SqliteLib* lib, sqlite3* db, std::string path)
      : lib_(lib), db_(db), path_(std::move(path)) {}
  ~SqliteJournal() override {
    if (inTransaction_) Rollback();
    lib_->close_v2(db_);
  }
  const char* Name() const override { return kEngineSqlite; }
  std::string Location() const override { return path_; }

  core::Status Exec(std::string_view sql, const std::vector<std::string>& params) override {
    auto rows = Run(sql, params, false);
    if (!rows.ok()) return std::move(rows).error();
    return std::nullopt;
  }
  core::Result<std::vector<JournalRow>> Query(std::string_view sql,
                                              const std::vector<std::string>& params) override {
    return Run(sql, params, true);
  }
  core::Status Begin() override {
    // IMMEDIATE takes the write lock now, so the check that follows and the
    // entry it lets through are one step for every other writer.
    if (auto err = Exec("BEGIN IMMEDIATE", {}); !err.ok()) return err;
    inTransaction_ = true;
    return std::nullopt;
  }
  core::Status Commit() override {
    auto err = Exec("COMMIT", {});
    if (!err.ok()) {
      Rollback();
      return err;
    }
    inTransaction_ = false;
    return std::nullopt;
  }
  void Rollback() override {
    inTransaction_ = false;
    (void)Exec("ROLLBACK", {}).ok();
  }
  core::Status LockNames(const std::vector<std::string>&) override { return std::nullopt; }
  std::string_view SequenceColumn() const override { return "seq INTEGER PRIMARY KEY"; }

  core::Status Pragmas() {
    lib_->busy_timeout(db_, kSqliteBusyMillis);
    // Runs that open a new file together all switch it to WAL; the switch
    // can be refused as busy without the busy wait, so it is tried again
    // for as long as that wait would take.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyMillis);
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA trusted_schema=OFF"}) {
      while (true) {
        auto rows = Run(pragma, {}, true);
        if (rows.ok()) break;
        int code = lib_->extended_errcode(db_) & 0xff;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() > deadline) {
          return std::move(rows).error();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return std::nullopt;
  }

 private:
  core::Error Failure(int code) const {
    std::string cause = lib_->errmsg(db_);
    int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      return JournalUnavailableError(path_, "the journal stayed busy for 10 s: " + cause);
    }
    return JournalUnreadableError(path_, cause);
  }

  core::Result<std::vector<JournalRow>> Run(std::string_view sql,
                                            const std::vector<std::string>& params, bool rows) {
    sqlite3_stmt* stmt = nullptr;
    int rc = lib_->prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return Failure(rc);
    struct Finalize {
      const SqliteLib* lib;
      sqlite3_stmt* stmt;
      ~Finalize() { lib->finalize(stmt); }
    } finalize{lib_, stmt};
    for (std::size_t i = 0; i < params.size(); ++i) {
      rc = lib_->bind_text(stmt, static_cast<int>(i + 1), params[i].data(),
                           static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) return Failure(rc);
    }
    std::vector<JournalRow> out;
    while ((rc = lib_->step(stmt)) == SQLITE_ROW) {
      if (!rows) continue;
      int columns = lib_->column_count(stmt);
      JournalRow row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        const unsigned char* text = lib_->column_text(stmt, c);
        int bytes = lib_->column_bytes(stmt, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                         text ? static_cast<std::size_t>(bytes) : 0);
      }
      out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return Failure(rc);
    return out;
  }

  const SqliteLib* lib_;
  sqlite3* db_;
  std::string path_;
  bool inTransaction_ = false;
};

}  // namespace

core::Result<std::unique_ptr<JournalEngine>> OpenSqliteJournal(const std::string& path,
                                                               bool create) {
  if (!create && !core::PathExists(path)) return std::unique_ptr<JournalEngine>();
  if (auto err = core::MakeDirs(core::ParentDir(path), 0700); !err.ok()) {
    return JournalUnreadableError(path, err.error().message);
  }
  // Made private before SQLite opens it: its -wal and -shm files take the
  // mode of the database file.
  // Runs that start together may all make it: whichever does, it is empty.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return JournalUnreadableError(path, "open: " + std::string(std::strerror(errno)));
  ::close(fd);
  core::RestrictMode(path, 0600);
  auto lib = Sqlite();
  if (!lib.ok()) return JournalUnavailableError(path, lib.error().message);
  sqlite3* db = nullptr;
  int rc = (*lib)->open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    std::string cause = db ? (*lib)->errmsg(db) : (*lib)->errstr(rc);
    (*lib)->close_v2(db);
    return JournalUnreadableError(path, cause);
  }
  auto engine = std::make_unique<SqliteJournal>(*lib, db, path);
  if (auto err = engine->Pragmas(); !err.ok()) return std::move(err).error();
  return std::unique_ptr<JournalEngine>(std::move(engine));
}

}  // namespace vmer::publish
