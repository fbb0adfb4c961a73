// SQLite connection and statement cache.
#include "store/db.hpp"

#include "quillo/filter/filter.hpp"

namespace quillo::server {
namespace {
// Once this many statements are cached, prepare hands out owned statements that are finalised on
// destruction.
constexpr std::size_t kMaxCachedStatements = 512;

// The low byte gives the primary code, so SQLITE_CONSTRAINT_UNIQUE (2067) becomes
// SQLITE_CONSTRAINT (19). The extended code and message come from the connection when there is
// one, otherwise from rc.
[[noreturn]] void fail(sqlite3* db, int rc, std::string_view what) {
  throw DbError(rc & 0xff, db ? sqlite3_extended_errcode(db) : rc,
                std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}
}  // namespace

// A moved-from Stmt has a null s_. A cached statement stays in the cache and is only reset and
// unbound, so its next borrower starts clean.
Stmt::~Stmt() {
  if (!s_) return;
  if (owned_) {
    sqlite3_finalize(s_);
    return;
  }
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

// Indices are 1-based. SQLITE_TRANSIENT makes SQLite copy the text, so `v` may be destroyed before
// step.
void Stmt::bind(int index, const SqlValue& v) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(v)) {
    rc = sqlite3_bind_null(s_, index);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    rc = sqlite3_bind_int64(s_, index, *i);
  } else if (auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(s_, index, *d);
  } else {
    const auto& s = std::get<std::string>(v);
    rc = sqlite3_bind_text(s_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) fail(sqlite3_db_handle(s_), rc, "bind");
}

// With values {a, b} and first = 3, this binds ?3 and ?4.
void Stmt::bind_all(const std::vector<SqlValue>& values, int first) {
  for (std::size_t i = 0; i < values.size(); ++i) bind(first + static_cast<int>(i), values[i]);
}

// Any result other than ROW or DONE throws, including BUSY once the timeout has passed.
bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(sqlite3_db_handle(s_), rc, "step");
}

// A NULL column gives "", the same as empty text, so callers must use is_null to tell them apart.
// Taking the length from column_bytes keeps embedded NUL bytes.
std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}

Db::Db(const std::string& path, bool read_only) {
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Multi-thread mode: SQLite does no locking of its own, so each connection must be used by one
  // thread at a time.
  flags |= SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // open can leave a handle behind even when it fails, so the handle is closed before throwing.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(rc, rc, "open " + path + ": " + msg);
  }
  // Waits up to 5 seconds on a locked database before returning SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  if (!read_only) {
    // WAL with synchronous=NORMAL survives a crash of the process (not of the machine) without losing a
    // committed transaction; the writer commits in groups so fsyncs stay few anyway.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  }
  // Runs for read-only connections too. A negative cache_size is in KiB, about 16 MB per
  // connection.
  exec("PRAGMA temp_store=MEMORY; PRAGMA cache_size=-16000;");
}

Db::~Db() {
  // Cached statements are finalised first. close_v2 defers the close while owned statements are
  // still alive.
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  if (db_) sqlite3_close_v2(db_);
}

// The key is the exact SQL text, so SQL that differs only in whitespace takes separate entries.
// PERSISTENT is requested only for statements that will stay cached.
Stmt Db::prepare(std::string_view sql) {
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end()) return Stmt(it->second);
  // A full cache (many distinct filters) stops caching rather than evicting: an evicted statement could still
  // be borrowed by a caller further up the stack.
  const bool cache = cache_.size() < kMaxCachedStatements;
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                              cache ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc, "prepare");
  if (!cache) return Stmt(s, true);
  cache_.emplace(std::move(key), s);
  return Stmt(s);
}

// Statements separated by semicolons run in order and stop at the first error. SQLite allocates
// `err`, which must be freed with sqlite3_free.
void Db::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(rc & 0xff, sqlite3_extended_errcode(db_), "exec: " + msg);
  }
}

// Delegates to the filter library, so schema DDL and filter SQL quote identifiers the same way.
std::string quote_ident(std::string_view name) {
  return filter::quote_identifier(name);
}

}  // namespace quillo::server
