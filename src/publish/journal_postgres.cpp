// The publish journal's PostgreSQL engine: one connection, opened with the
// URL as given, statements sent with their values as separate text
// parameters. Identical content is serialised by transaction-scoped
// advisory locks on the body hash and the key.
#include "publish/journal_engine.hpp"
#include "publish/journal_store.hpp"
#include "publish/pq_lib.hpp"

#include <cstdlib>

namespace vmer::publish {
namespace {

// How long libpq waits for a server that does not answer, unless the URL
// says.
constexpr const char* kPgConnectTimeoutSeconds = "10";

// The password of a connection string, as libpq reads it; empty when none.
std::string PgPassword(const PqLib* lib, const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = lib->conninfoParse(url.c_str(), &error);
  if (error != nullptr) std::free(error);
  std::string password;
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr) password = o->val;
  }
  if (options != nullptr) lib->conninfoFree(options);
  return password;
}

// Text of the server or of libpq with the password, should it appear,
// replaced.
std::string PgScrub(std::string text, const std::string& password) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (password.empty()) return text;
  for (std::size_t at = text.find(password); at != std::string::npos;
       at = text.find(password, at + 3)) {
    text.replace(at, password.size(), "***");
  }
  return text;
}

// "?" placeholders as libpq numbers them.
std::string PgNumbered(std::string_view sql) {
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      out += '$' + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

class PostgresJournal final : public JournalEngine {
 public:
  PostgresJournal(const PqLib* lib, PGconn* conn, std::string masked, std::string password)
      : lib_(lib), conn_(conn), masked_(std::move(masked)), password_(std::move(password)) {}
  ~PostgresJournal() override {
    if (inTransaction_) Rollback();
    lib_->finish(conn_);
  }
  const char* Name() const override { return kEnginePostgres; }
  std::string Location() const override { return masked_; }

  core::Status Exec(std::string_view sql, const std::vector<std::string>& params) override {
    auto rows = Run(sql, params);
    if (!rows.ok()) return std::move(rows).error();
    return std::nullopt;
  }
  core::Result<std::vector<JournalRow>> Query(std::string_view sql,
                                              const std::vector<std::string>& params) override {
    return Run(sql, params);
  }
  core::Status Begin() override {
    if (auto err = Exec("BEGIN", {}); !err.ok()) return err;
    inTransaction_ = true;
    return std::nullopt;
  }
  core::Status Commit() override {
    auto err = Exec("COMMIT", {});
    inTransaction_ = false;
    if (!err.ok()) (void)Exec("ROLLBACK", {}).ok();
    return err;
  }
  void Rollback() override {
    inTransaction_ = false;
    (void)Exec("ROLLBACK", {}).ok();
  }
  core::Status LockNames(const std::vector<std::string>& names) override {
    // Always in the same order (hash, then key), so two transactions never
    // wait on each other in a circle.
    for (const auto& name : names) {
      if (auto err = Exec("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))", {name});
          !err.ok()) {
        return err;
      }
    }
    return std::nullopt;
  }
  std::string_view SequenceColumn() const override { return "seq BIGSERIAL PRIMARY KEY"; }

 private:
  core::Result<std::vector<JournalRow>> Run(std::string_view sql,
                                            const std::vector<std::string>& params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const auto& p : params) {
      values.push_back(p.c_str());
      lengths.push_back(static_cast<int>(p.size()));
    }
    std::string numbered = PgNumbered(sql);
    PGresult* result = lib_->execParams(conn_, numbered.c_str(), static_cast<int>(params.size()),
                                        nullptr, values.data(), lengths.data(), nullptr, 0);
    struct Clear {
      const PqLib* lib;
      PGresult* result;
      ~Clear() { lib->clear(result); }
    } clear{lib_, result};
    ExecStatusType status = result ? lib_->resultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string cause = result ? lib_->resultErrorMessage(result) : "";
      if (cause.empty()) cause = lib_->errorMessage(conn_);
      return JournalUnavailableError(masked_, PgScrub(cause, password_));
    }
    std::vector<JournalRow> rows;
    int count = lib_->ntuples(result), fields = lib_->nfields(result);
    for (int r = 0; r < count; ++r) {
      JournalRow row;
      for (int f = 0; f < fields; ++f) {
        row.emplace_back(lib_->getvalue(result, r, f),
                         static_cast<std::size_t>(lib_->getlength(result, r, f)));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  const PqLib* lib_;
  PGconn* conn_;
  std::string masked_;
  std::string password_;
  bool inTransaction_ = false;
};

}  // namespace

core::Result<std::unique_ptr<JournalEngine>> OpenPostgresJournal(const std::string& url) {
  std::string masked = MaskJournalUrl(url);
  auto lib = Pq();
  if (!lib.ok()) return JournalUnavailableError(masked, lib.error().message);
  std::string password = PgPassword(*lib, url);
  // The URL is handed over whole as the database name, which libpq expands
  // into its settings; the connect timeout before it holds only when the
  // URL sets none, so an unreachable server is a bounded wait.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {kPgConnectTimeoutSeconds, "vmer", url.c_str(), nullptr};
  PGconn* conn = (*lib)->connectdbParams(keywords, values, 1);
  if (conn == nullptr || (*lib)->status(conn) != CONNECTION_OK) {
    std::string cause = conn ? (*lib)->errorMessage(conn) : "out of memory";
    if (conn) (*lib)->finish(conn);
    return JournalUnavailableError(masked, PgScrub(cause, password));
  }
  auto engine = std::make_unique<PostgresJournal>(*lib, conn, masked, password);
  // Notices (a table that already exists) would go to standard error.
  if (auto err = engine->Exec("SET client_min_messages = warning", {}); !err.ok()) {
    return std::move(err).error();
  }
  return std::unique_ptr<JournalEngine>(std::move(engine));
}

}  // namespace vmer::publish
