/*
 * Keeps a journal of publish attempts in SQL tables and refuses a new entry when earlier ones
 * speak against it. JournalStore::Open picks the engine from the location's URL, and Prepare then
 * creates or checks the tables and takes over the entries of an older line journal before the
 * store is handed out. A publish goes through Reserve, which looks up earlier entries, lets the
 * caller's callback decide and inserts the new entry, all in one transaction; RecordOutcome or
 * Settle later update that row by its id. Rows cross the engine as lists of strings, so
 * EncodeJournalRow and DecodeJournalRow must agree on the column order. Select is the shared path
 * for reading whole entries, and one undecodable row makes its query fail.
 */
#include "publish/journal_store.hpp"

#include "core/file.hpp"
#include "core/json.hpp"
#include "core/next_command.hpp"
#include "core/text.hpp"
#include "publish/guard.hpp"
#include "publish/journal_engine.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmer::publish {
namespace {

// The tables' layout; a journal of another version is not read.
constexpr const char* kJournalSchemaVersion = "1";
// Serialises the creation of the tables by runs started together.
constexpr const char* kJournalSchemaLockName = "vmer publish journal schema";

std::string JournalNumber(std::int64_t n) { return std::to_string(n); }

// Accepts a string only when the whole of it is a 64-bit decimal number. Empty text, trailing
// characters and overflow all give nullopt, and the round trip through to_string also turns away
// "007", which parses as 7 but prints as "7".
std::optional<std::int64_t> JournalInteger(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // Only as the database writes a number: no leading zeros, no "-0".
  if (std::to_string(v) != text) return std::nullopt;
  return v;
}

std::string ThisMachine() {
  // The buffer starts zeroed and gethostname is told it is one byte shorter, so the last byte
  // stays zero and the text is terminated even when a long name is cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

// The account of the effective user id comes first; USER is consulted only when the user database
// has no name for it. With neither, the entry is stored with an empty user.
std::string ThisUser() {
  if (passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  const char* user = std::getenv("USER");
  return user ? user : "";
}

// Counts bytes of the encoded columns, so the JSON quoting of the accounts and multi-byte
// characters count towards the limit Reserve enforces.
std::size_t EntryBytes(const JournalRow& row) {
  std::size_t n = 0;
  for (const auto& v : row) n += v.size();
  return n;
}

// The masked form of the value that starts at `at` of a key=value string:
// up to the next space, or a quoted value whole.
void MaskKeywordPasswords(std::string& text) {
  for (std::size_t at = text.find("password"); at != std::string::npos;
       at = text.find("password", at + 1)) {
    // 8 is the length of "password". A hit with no '=' after it, apart from spaces, is not a key
    // and is passed over.
    std::size_t eq = at + 8;
    while (eq < text.size() && text[eq] == ' ') ++eq;
    if (eq >= text.size() || text[eq] != '=') continue;
    std::size_t begin = eq + 1;
    while (begin < text.size() && text[begin] == ' ') ++begin;
    std::size_t end = begin;
    if (begin < text.size() && text[begin] == '\'') {
      // A backslash takes the next character with it, so an escaped quote does not end the value:
      // password='a\'b c' is masked as a whole. An unclosed quote runs to the end of the text,
      // which is why the end is capped below.
      for (end = begin + 1; end < text.size() && text[end] != '\''; ++end) {
        if (text[end] == '\\') ++end;
      }
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && text[end] != ' ') ++end;
    }
    text.replace(begin, end - begin, "***");
  }
}

}  // namespace

std::string JournalDatabasePath(const std::string& linePath) {
  return core::JoinPath(core::ParentDir(linePath), kJournalDatabaseFile);
}

JournalLocation JournalLocationOf(const std::string& linePath, const std::string& configuredUrl) {
  const char* env = std::getenv(kJournalUrlEnv);
  // A non-empty environment value wins over the configured URL; a variable set to nothing counts
  // as not set. If the URL is empty after trimming, Open uses the SQLite file beside the line
  // journal.
  std::string url = env != nullptr && *env != '\0' ? std::string(env) : configuredUrl;
  return JournalLocation{linePath, core::TrimSpace(url)};
}

JournalLocation JournalLocationOf(const config::Config& cfg) {
  return JournalLocationOf(JournalPath(cfg.configPath), cfg.journalUrl);
}

std::string MaskJournalUrl(const std::string& url) {
  std::string out = url;
  std::size_t scheme = out.find("://");
  if (scheme == std::string::npos) {
    MaskKeywordPasswords(out);
    return out;
  }
  std::size_t authority = scheme + 3;
  std::size_t authorityEnd = out.find_first_of("/?", authority);
  if (authorityEnd == std::string::npos) authorityEnd = out.size();
  // Searching backwards finds the last '@' before the path or query, so a password that itself
  // contains '@' is masked whole. A colon after the '@' belongs to the port and is left alone.
  std::size_t at = out.rfind('@', authorityEnd - 1);
  if (at != std::string::npos && at >= authority) {
    std::size_t colon = out.find(':', authority);
    if (colon != std::string::npos && colon < at) {
      out.replace(colon + 1, at - colon - 1, "***");
      authorityEnd = out.find_first_of("/?", authority);
      if (authorityEnd == std::string::npos) authorityEnd = out.size();
    }
  }
  // password=... among the parameters.
  std::size_t query = out.find('?', authorityEnd);
  for (std::size_t p = query; p != std::string::npos && p < out.size();) {
    std::size_t begin = p + 1;
    std::size_t end = out.find('&', begin);
    if (end == std::string::npos) end = out.size();
    if (out.compare(begin, 9, "password=") == 0) {
      out.replace(begin + 9, end - begin - 9, "***");
      // Nine characters of "password=" plus three of "***" put the end on the following '&' or on
      // the end of the text, from where the loop goes on.
      end = begin + 12;
    }
    p = end < out.size() ? end : std::string::npos;
  }
  return out;
}

// The location is copied into both the JSON details and the hint, so a URL must go through
// MaskJournalUrl before it is passed in.
core::Error JournalUnavailableError(const std::string& maskedLocation, const std::string& cause) {
  return core::Error::Internal("publish journal unavailable",
                               core::Json{{"location", maskedLocation}, {"cause", cause}})
      .WithCategory("journal_unavailable")
      .WithRetryable(true)
      .WithHint(
          "发布记录数据库 " + maskedLocation +
          " 当前无法使用，本次没有发出任何请求。请确认数据库可以连接后重试；不要绕过发布记录直接重复发布。");
}

// The hint spells out ten minutes in words, so it has to change together with
// kJournalClockSlackSeconds, which Lookup compares against.
core::Error ClockBehindJournalError(std::int64_t now, std::int64_t newest) {
  std::string clock = FormatUTC(now), last = FormatUTC(newest);
  return core::Error::Internal(
             "this machine's clock (" + clock + ") is behind the publish journal's newest entry (" +
                 last +
                 "); set the clock right, then publish again (if the clock is right, that "
                 "entry was written by a clock ahead: vmer history shows it)",
             core::Json{{"clock", clock}, {"newestEntry", last}})
      .WithCategory("clock_behind_journal")
      .WithRetryable(false)
      .WithHint(
          "本机时钟 " + clock + " 比发布记录中最新的一条（" + last +
          "）早了 10 分钟以上，本次没有发出任何请求。请先校正系统时间（例如开启 NTP 同步）再重新发布；若本机时间无误，说明那条记录来自时钟偏快的机器，可用 vmer history 查看。")
      .WithNextCommand(std::string(core::next::kHistory));
}

// The order here must match kJournalColumns, the seventeen placeholders of the INSERT statements
// and the indexes in DecodeJournalRow; RecordAccounts also relies on accounts being at index 8.
// The seq column is left out because the database assigns it.
JournalRow EncodeJournalRow(const JournalEntry& e) {
  core::Json accounts = core::Json::array();
  for (const auto& a : e.accounts) {
    accounts.push_back({{"id", a.id},
                        {"platformDraft", a.platformDraft},
                        {"scheduledTime", a.scheduledTime},
                        {"finalState", a.finalState}});
  }
  return {e.id,
          JournalNumber(e.epoch),
          e.time,
          e.publishType,
          e.platform,
          e.channel,
          e.clientId,
          core::Json(e.accountIds).dump(),
          accounts.dump(),
          e.bodyHash,
          e.idempotencyKey,
          e.label,
          e.outcome,
          e.taskSetId,
          e.settledBy,
          e.machine,
          e.user};
}

// Strict on purpose of the guard: a row that does not read becomes an error in Select and so stops
// Reserve, whereas skipping it would make an earlier publish look as if it had never been made.
core::Result<JournalEntry> DecodeJournalRow(const JournalRow& row) {
  auto bad = [](const std::string& what) {
    return core::Error::Plain("journal row does not read: " + what);
  };
  if (row.size() != kJournalColumnCount) return bad("wrong number of columns");
  JournalEntry e;
  e.id = row[0];
  auto epoch = JournalInteger(row[1]);
  if (!epoch) return bad("epoch");
  e.epoch = *epoch;
  e.time = row[2];
  e.publishType = row[3];
  e.platform = row[4];
  e.channel = row[5];
  e.clientId = row[6];
  auto ids = core::ParseJSON(row[7]);
  if (!ids.ok() || !ids->is_array()) return bad("account ids");
  for (const auto& id : *ids) {
    if (!id.is_string()) return bad("account ids");
    e.accountIds.push_back(id.get<std::string>());
  }
  auto accounts = core::ParseJSON(row[8]);
  if (!accounts.ok() || !accounts->is_array()) return bad("accounts");
  for (const auto& a : *accounts) {
    const core::Json* id = core::Member(a, "id");
    const core::Json* draft = core::Member(a, "platformDraft");
    const core::Json* scheduled = core::Member(a, "scheduledTime");
    const core::Json* state = core::Member(a, "finalState");
    if (!id || !id->is_string() || !draft || !draft->is_boolean() || !scheduled ||
        !scheduled->is_string() || !state || !state->is_string()) {
      return bad("accounts");
    }
    e.accounts.push_back({id->get<std::string>(), draft->get<bool>(), scheduled->get<std::string>(),
                          state->get<std::string>()});
  }
  e.bodyHash = row[9];
  e.idempotencyKey = row[10];
  e.label = row[11];
  e.outcome = row[12];
  // The UPDATE statements store whatever outcome they are given, so a new outcome must be added
  // here as well or its rows make Select fail.
  if (e.outcome != kOutcomePending && e.outcome != kOutcomeSent && e.outcome != kOutcomeUnknown &&
      e.outcome != kOutcomeFailed) {
    return bad("outcome");
  }
  e.taskSetId = row[13];
  e.settledBy = row[14];
  e.machine = row[15];
  e.user = row[16];
  return e;
}

JournalStore::JournalStore(std::unique_ptr<JournalEngine> engine) : engine_(std::move(engine)) {}
JournalStore::~JournalStore() = default;

const char* JournalStore::Engine() const { return engine_->Name(); }
std::string JournalStore::Location() const { return engine_->Location(); }

// Has three results: an error, a ready store, or a null pointer when create is false and neither
// the SQLite file nor a line journal exists. Callers must test for null before using the store.
// The create flag has no effect on a PostgreSQL journal.
core::Result<std::shared_ptr<JournalStore>> JournalStore::Open(const JournalLocation& where,
                                                               bool create) {
  std::unique_ptr<JournalEngine> engine;
  if (where.url.empty()) {
    // A line journal waiting to be imported forces the database to be made even for a caller that
    // only reads, since otherwise its entries would appear to be missing.
    bool importing = core::PathExists(where.linePath);
    auto opened = OpenSqliteJournal(JournalDatabasePath(where.linePath), create || importing);
    if (!opened.ok()) return std::move(opened).error();
    engine = std::move(*opened);
    if (!engine) return std::shared_ptr<JournalStore>();
  } else {
    auto opened = OpenPostgresJournal(where.url);
    if (!opened.ok()) return std::move(opened).error();
    engine = std::move(*opened);
  }
  std::shared_ptr<JournalStore> store(new JournalStore(std::move(engine)));
  if (auto err = store->Prepare(where); !err.ok()) return std::move(err).error();
  return store;
}

core::Status JournalStore::Prepare(const JournalLocation& where) {
  // The version is read first: a journal of this layout needs no write, so
  // runs started together do not queue for the schema.
  auto version = engine_->Query("SELECT value FROM journal_meta WHERE name = 'schema'", {});
  // A failed query counts as not ready because on a new database the table does not exist yet. If
  // the cause is something else, the steps below run into it and report it.
  bool ready = version.ok() && !version->empty();
  if (!ready) {
    if (auto err = engine_->Begin(); !err.ok()) return err;
    auto fail = [&](core::Error err) {
      engine_->Rollback();
      return core::Status(std::move(err));
    };
    // The SQLite engine does nothing here, as its Begin already holds the write lock; the call is
    // for an engine whose Begin does not keep other writers out.
    if (auto err = engine_->LockNames({kJournalSchemaLockName}); !err.ok()) {
      return fail(std::move(err).error());
    }
    // Each statement tolerates finding its work done, because another run may have created the
    // tables between the version query and the lock. For the same reason IF NOT EXISTS leaves an
    // older table as it is, so a change of columns needs a new kJournalSchemaVersion.
    const std::string statements[] = {
        "CREATE TABLE IF NOT EXISTS journal_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS journal_entries (" + std::string(engine_->SequenceColumn()) +
            ", id TEXT NOT NULL UNIQUE, epoch BIGINT NOT NULL, time TEXT NOT NULL,"
            " publish_type TEXT NOT NULL, platform TEXT NOT NULL, channel TEXT NOT NULL,"
            " client_id TEXT NOT NULL, account_ids TEXT NOT NULL, accounts TEXT NOT NULL,"
            " body_hash TEXT NOT NULL, idempotency_key TEXT NOT NULL, label TEXT NOT NULL,"
            " outcome TEXT NOT NULL, task_set_id TEXT NOT NULL, settled_by TEXT NOT NULL,"
            " machine TEXT NOT NULL, user_name TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS journal_entries_by_body ON journal_entries (body_hash, epoch)",
        "CREATE INDEX IF NOT EXISTS journal_entries_by_key ON journal_entries (idempotency_key, "
        "epoch)",
        "CREATE INDEX IF NOT EXISTS journal_entries_by_time ON journal_entries (epoch)",
        "INSERT INTO journal_meta (name, value) VALUES ('schema', '" +
            std::string(kJournalSchemaVersion) + "') ON CONFLICT (name) DO NOTHING",
    };
    for (const auto& sql : statements) {
      if (auto err = engine_->Exec(sql, {}); !err.ok()) return fail(std::move(err).error());
    }
    if (auto err = engine_->Commit(); !err.ok()) return err;
    // Read back rather than assumed: the INSERT does nothing when a version row is already there,
    // and that row may hold another version.
    version = engine_->Query("SELECT value FROM journal_meta WHERE name = 'schema'", {});
    if (!version.ok()) return std::move(version).error();
  }
  if (version->empty() || version->front().empty() ||
      version->front().front() != kJournalSchemaVersion) {
    std::string found = version->empty() || version->front().empty() ? "" : version->front()[0];
    return JournalUnreadableError(
        engine_->Location(), "journal layout version " + found + " is not one this vmer reads");
  }
  // Runs on each successful check of the layout and for both engines, so a local line journal is
  // also carried into a configured PostgreSQL database.
  return Import(where.linePath);
}

// Moves the old line journal into the table in one transaction, so either all its entries arrive
// or none do. No line journal means nothing to do.
core::Status JournalStore::Import(const std::string& linePath) {
  auto lines = ReadLineJournal(linePath);
  if (!lines.ok()) return std::move(lines).error();
  if (!lines->has_value()) return std::nullopt;
  if (auto err = engine_->Begin(); !err.ok()) return err;
  // Entries already there (an import whose rename failed) are kept as they
  // are.
  const std::string insert = std::string("INSERT INTO journal_entries (") + kJournalColumns +
                             ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                             " ON CONFLICT (id) DO NOTHING";
  for (const auto& e : **lines) {
    if (auto err = engine_->Exec(insert, EncodeJournalRow(e)); !err.ok()) {
      engine_->Rollback();
      return err;
    }
  }
  if (auto err = engine_->Commit(); !err.ok()) return err;
  // Never read again: a failed rename only means the next run imports the
  // same entries, which are already there.
  std::string aside = linePath + kJournalImportedSuffix;
  // The rename comes after the commit, so the old file keeps its name until its entries are
  // stored. ENOENT is accepted because another run may have imported and moved the same file
  // meanwhile.
  if (std::rename(linePath.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
    return JournalUnreadableError(
        linePath, std::string("cannot move the imported journal aside: ") + std::strerror(errno));
  }
  return std::nullopt;
}

// The where text is pasted into the statement and may go on with ORDER BY and LIMIT, so it must be
// fixed text from this code; outside values belong in params, one for each '?' in order.
core::Result<std::vector<JournalEntry>> JournalStore::Select(
    const std::string& where, const std::vector<std::string>& params) {
  auto rows = engine_->Query(
      std::string("SELECT ") + kJournalColumns + " FROM journal_entries WHERE " + where, params);
  if (!rows.ok()) return std::move(rows).error();
  std::vector<JournalEntry> entries;
  for (const auto& row : *rows) {
    auto e = DecodeJournalRow(row);
    if (!e.ok()) return JournalUnreadableError(engine_->Location(), e.error().message);
    entries.push_back(std::move(*e));
  }
  return entries;
}

core::Result<std::optional<std::int64_t>> JournalStore::NewestEpoch() {
  auto newest = engine_->Query("SELECT MAX(epoch) FROM journal_entries", {});
  if (!newest.ok()) return std::move(newest).error();
  // MAX over an empty table still gives one row, holding NULL. The SQLite engine returns that as
  // an empty string, which JournalInteger turns into nullopt, meaning no entry yet.
  if (newest->empty() || newest->front().empty()) return std::optional<std::int64_t>();
  return JournalInteger(newest->front()[0]);
}

// Finds the entries inside the guard window that share the body hash or the idempotency key,
// oldest first. Reserve calls it inside its transaction, so the answer stays true until the
// insert.
core::Result<std::vector<JournalEntry>> JournalStore::Lookup(const std::string& bodyHash,
                                                             const std::string& key,
                                                             std::int64_t now) {
  auto newest = NewestEpoch();
  if (!newest.ok()) return std::move(newest).error();
  // The clock may lag the newest entry by exactly the slack and no more. With the newest entry at
  // 5000, a clock at 5000 minus the slack passes, and one second earlier is refused.
  if (*newest && now + kJournalClockSlackSeconds < **newest) {
    return ClockBehindJournalError(now, **newest);
  }
  // Later than the window's start, including entries dated ahead of now.
  std::string since = JournalNumber(now - kGuardWindowSeconds);
  // Entries made without a key store an empty string, so comparing an empty key would match every
  // one of them in the window, whatever their body.
  if (key.empty()) {
    return Select("body_hash = ? AND epoch > ? ORDER BY seq", {bodyHash, since});
  }
  return Select("(body_hash = ? AND epoch > ?) OR (idempotency_key = ? AND epoch > ?) ORDER BY seq",
                {bodyHash, since, key, since});
}

// Returns true only once the entry is committed, which is the caller's leave to send the request.
// False means mayRecord declined and nothing was written; an error also leaves no new entry to
// rely on. The callback runs while the transaction is open, and under SQLite that holds up other
// writers, so it should be quick.
core::Result<bool> JournalStore::Reserve(
    const JournalEntry& pending,
    const std::function<bool(const std::vector<JournalEntry>&)>& mayRecord, std::int64_t now) {
  JournalEntry entry = pending;
  if (entry.machine.empty()) entry.machine = ThisMachine();
  if (entry.user.empty()) entry.user = ThisUser();
  JournalRow row = EncodeJournalRow(entry);
  // Checked before Begin, so a refusal has no transaction to undo.
  if (EntryBytes(row) > kJournalMaxEntryBytes) {
    return core::Error::Internal(
               "publish journal entry too large",
               core::Json{{"bytes", EntryBytes(row)}, {"limit", kJournalMaxEntryBytes}})
        .WithCategory("journal_entry_too_large")
        .WithRetryable(false)
        .WithHint(
            "这次发布要记录的内容（账号、clientId 等）过大，本次没有发出任何请求。请缩短 clientId 或减少账号后重试。");
  }
  if (auto err = engine_->Begin(); !err.ok()) return std::move(err).error();
  auto fail = [&](core::Error err) -> core::Result<bool> {
    engine_->Rollback();
    return err;
  };
  // Two runs conflict when they share either the body or the key, so both are named. The prefixes
  // keep a key that happens to equal a body hash from naming the same lock.
  std::vector<std::string> names = {"body " + entry.bodyHash};
  if (!entry.idempotencyKey.empty()) names.push_back("key " + entry.idempotencyKey);
  if (auto err = engine_->LockNames(names); !err.ok()) return fail(std::move(err).error());
  auto seen = Lookup(entry.bodyHash, entry.idempotencyKey, now);
  if (!seen.ok()) return fail(std::move(seen).error());
  if (!mayRecord(*seen)) {
    engine_->Rollback();
    return false;
  }
  // Entries past what history keeps go, as of the newest entry before this
  // one and only when the clock is not behind it: a clock behind the
  // journal prunes nothing, and one ahead of it does not prune by its own
  // time.
  auto newest = NewestEpoch();
  if (!newest.ok()) return fail(std::move(newest).error());
  // Lookup lets a clock through that lags within the slack, so this test is still needed. With the
  // newest entry at 5000, a clock at 4990 deletes nothing, while one at 9000 deletes entries older
  // than 5000 minus the kept span, not 9000 minus it.
  if (*newest && now >= **newest) {
    if (auto err = engine_->Exec("DELETE FROM journal_entries WHERE epoch < ?",
                                 {JournalNumber(**newest - kJournalKeepSeconds)});
        !err.ok()) {
      return fail(std::move(err).error());
    }
  }
  // Unlike the import, this has no ON CONFLICT clause: a repeated id breaks the UNIQUE rule, and
  // the failure rolls back the pruning too.
  if (auto err = engine_->Exec(std::string("INSERT INTO journal_entries (") + kJournalColumns +
                                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               row);
      !err.ok()) {
    return fail(std::move(err).error());
  }
  if (auto err = engine_->Commit(); !err.ok()) return std::move(err).error();
  return true;
}

// An empty settledBy or an empty account list means "leave the stored value", so each has its own
// statement. They are not wrapped in a transaction: if a later one fails, the outcome is already
// recorded. An id that is not in the table changes no row and still counts as success.
core::Status JournalStore::RecordOutcome(const JournalEntry& entry) {
  if (auto err =
          engine_->Exec("UPDATE journal_entries SET outcome = ?, task_set_id = ? WHERE id = ?",
                        {entry.outcome, entry.taskSetId, entry.id});
      !err.ok()) {
    return err;
  }
  if (!entry.settledBy.empty()) {
    if (auto err = engine_->Exec("UPDATE journal_entries SET settled_by = ? WHERE id = ?",
                                 {entry.settledBy, entry.id});
        !err.ok()) {
      return err;
    }
  }
  if (entry.accounts.empty()) return std::nullopt;
  return RecordAccounts(entry.id, entry.accounts);
}

// Opening can first import a line journal, so an entry that was pending there is in the table by
// the time the update looks for it.
core::Status RecordJournalOutcome(const JournalLocation& where, const JournalEntry& entry) {
  auto store = JournalStore::Open(where, false);
  if (!store.ok()) return std::move(store).error();
  if (!*store) return std::nullopt;  // no journal: nothing to record against
  return (*store)->RecordOutcome(entry);
}

// Writes all three columns in one statement, so an empty settledBy here clears the stored one,
// where RecordOutcome would keep it.
core::Status JournalStore::Settle(const std::string& id, const std::string& outcome,
                                  const std::string& taskSetId, const std::string& settledBy) {
  return engine_->Exec(
      "UPDATE journal_entries SET outcome = ?, task_set_id = ?, settled_by = ? WHERE id = ?",
      {outcome, taskSetId, settledBy, id});
}

core::Status JournalStore::RecordAccounts(const std::string& id,
                                          const std::vector<JournalAccount>& accounts) {
  // An otherwise empty entry is encoded just to get the accounts column in the exact form
  // DecodeJournalRow expects. The limit is applied to that column alone, not to the whole stored
  // row.
  JournalEntry carrier;
  carrier.accounts = accounts;
  JournalRow row = EncodeJournalRow(carrier);
  if (row[8].size() > kJournalMaxEntryBytes) {
    return core::Error::Internal("publish journal entry too large")
        .WithCategory("journal_entry_too_large");
  }
  return engine_->Exec("UPDATE journal_entries SET accounts = ? WHERE id = ?", {row[8], id});
}

core::Result<std::optional<JournalEntry>> JournalStore::Entry(const std::string& id) {
  auto found = Select("id = ?", {id});
  if (!found.ok()) return std::move(found).error();
  if (found->empty()) return std::optional<JournalEntry>();
  return std::optional<JournalEntry>(std::move(found->front()));
}

core::Result<std::vector<JournalEntry>> JournalStore::Newest(const std::string& platform,
                                                             std::size_t limit) {
  std::string n = JournalNumber(static_cast<std::int64_t>(limit));
  // Select always writes WHERE, so "1 = 1" stands in when there is no filter. Sorting by seq after
  // epoch puts the later insert first among entries of the same second.
  if (platform.empty()) return Select("1 = 1 ORDER BY epoch DESC, seq DESC LIMIT ?", {n});
  return Select("platform = ? ORDER BY epoch DESC, seq DESC LIMIT ?", {platform, n});
}

core::Result<std::vector<JournalEntry>> JournalStore::All() {
  return Select("1 = 1 ORDER BY seq", {});
}

core::Result<std::int64_t> JournalStore::Count() {
  auto rows = engine_->Query("SELECT COUNT(*) FROM journal_entries", {});
  if (!rows.ok()) return std::move(rows).error();
  if (rows->empty() || rows->front().empty()) return std::int64_t{0};
  return JournalInteger(rows->front()[0]).value_or(0);
}

// Returns failures in the report instead of as an error. Engine and location are filled in before
// opening, so they are shown even when the journal cannot be reached, with the URL masked.
JournalReport ReportJournal(const JournalLocation& where) {
  JournalReport report;
  report.engine = where.url.empty() ? kEngineSqlite : kEnginePostgres;
  report.location =
      where.url.empty() ? JournalDatabasePath(where.linePath) : MaskJournalUrl(where.url);
  auto store = JournalStore::Open(where, false);
  if (!store.ok()) {
    report.error = store.error().message;
    return report;
  }
  report.reachable = true;
  if (!*store) {
    report.entries = 0;  // not made yet: the first publish makes it
    return report;
  }
  auto count = (*store)->Count();
  if (count.ok()) {
    report.entries = *count;
  } else {
    // Opening worked but counting did not, so the earlier reachable mark is taken back.
    report.reachable = false;
    report.error = count.error().message;
  }
  return report;
}

core::Result<std::vector<JournalEntry>> ReadJournal(const JournalLocation& where) {
  auto store = JournalStore::Open(where, false);
  if (!store.ok()) return std::move(store).error();
  // A journal that does not exist yet reads as an empty list, so callers cannot tell it from one
  // without entries.
  if (!*store) return std::vector<JournalEntry>();
  return (*store)->All();
}

}  // namespace vmer::publish
