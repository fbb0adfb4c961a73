// A thin SQLite connection: prepared statements cached by SQL text, typed binding of filter parameters, and
// transactions. One Db per thread; the writer owns one, every reading thread owns its own (see writer.hpp).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quillo::server {

// NULL, integer, real or text, like quillo::filter::Param (same alternatives, so they convert freely).
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class DbError : public std::runtime_error {
 public:
  DbError(int code, int extended, const std::string& what)
      : std::runtime_error(what), code(code), extended_code(extended) {}
  int code;
  int extended_code;
};

// A statement borrowed from the cache: reset and unbound when it goes out of scope.
class Stmt {
 public:
  // `owned`: finalised on destruction (statements that did not fit in the cache).
  explicit Stmt(sqlite3_stmt* s, bool owned = false) : s_(s), owned_(owned) {}
  Stmt(Stmt&& o) noexcept : s_(o.s_), owned_(o.owned_) { o.s_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  void bind(int index, const SqlValue& v);
  void bind_all(const std::vector<SqlValue>& values, int first = 1);
  // Steps once: true when a row is available, false when done; throws DbError on failure.
  bool step();
  int columns() const { return sqlite3_column_count(s_); }
  bool is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  std::int64_t int64(int col) const { return sqlite3_column_int64(s_, col); }
  double real(int col) const { return sqlite3_column_double(s_, col); }
  std::string text(int col) const;
  const char* column_name(int col) const { return sqlite3_column_name(s_, col); }
  sqlite3_stmt* raw() const { return s_; }

 private:
  sqlite3_stmt* s_;
  bool owned_ = false;
};

class Db {
 public:
  // Opens (creating if needed) the database in WAL mode with the server's pragmas.
  explicit Db(const std::string& path, bool read_only = false);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // A cached prepared statement for this SQL text.
  Stmt prepare(std::string_view sql);
  // Runs one or more statements without results (DDL, BEGIN, COMMIT...).
  void exec(std::string_view sql);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Quotes an identifier for SQL ("a""b"). Identifiers come from the schema, never from requests.
std::string quote_ident(std::string_view name);

}  // namespace quillo::server
