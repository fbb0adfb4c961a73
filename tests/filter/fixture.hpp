// A small in-memory SQLite table of records and helpers to run compiled filters and sorts against it.
#pragma once

#include <sqlite3.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillo/filter/filter.hpp"

namespace quillo::filter::testing {

// The collection of the fixture: declared fields by the name used in expressions.
inline std::optional<FieldInfo> fixture_field(std::string_view name) {
  // Built once on first call. The transparent std::less<> comparator lets find take the
  // string_view directly without building a std::string. Lookup is case-sensitive, so "Title"
  // finds nothing. The expression name weird maps to the column we"ird, so SQL that names it must
  // double the inner quote, as the CREATE TABLE below does.
  static const std::map<std::string, FieldInfo, std::less<>> fields = {
      {"id", {"id", FieldType::Text}},
      {"title", {"title", FieldType::Text}},
      {"n", {"n", FieldType::Number}},
      {"qty", {"qty", FieldType::Number}},
      {"done", {"done", FieldType::Bool}},
      {"due", {"due", FieldType::Date}},
      {"meta", {"meta", FieldType::Json}},
      {"tags", {"tags", FieldType::MultiText}},
      {"owner", {"owner", FieldType::Text}},
      {"created", {"created", FieldType::Date}},
      // Names that json_each also uses for its own columns, and a column that needs quoting.
      {"value", {"value", FieldType::Text}},
      {"type", {"type", FieldType::Text}},
      {"weird", {"we\"ird", FieldType::Text}},
  };
  auto it = fields.find(name);
  // A name the collection does not declare gives nullopt, never a default field.
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

// Bundles what the compiler reads: the field lookup above, the auth object, a fixed clock and the
// table alias. Db::ids takes the same alias, so compiled column references and the FROM clause
// agree.
inline Context fixture_context(nlohmann::json auth = nlohmann::json::object(), std::string alias = "") {
  Context ctx;
  ctx.field = fixture_field;
  ctx.auth = std::move(auth);
  // A fixed instant keeps time-based filters reproducible. It falls on the same day as the due
  // values of r5 (midnight) and r6 (one millisecond before the next day).
  ctx.now = "2024-07-15 13:45:30.250Z";
  ctx.table_alias = std::move(alias);
  return ctx;
}

// Owns one in-memory SQLite connection holding table t and its six rows. Copying is deleted
// because the destructor closes the handle, and two copies would close it twice.
class Db {
 public:
  Db() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("cannot open SQLite");
    // The rows cover edge cases: NULL and empty text, the same word in two cases (Alpha, ALPHA),
    // LIKE wildcards and a backslash in titles, quotes and non-ASCII text, meta as an object,
    // null, array and string, and tags holding text that is not JSON (r5).
    exec(R"sql(
      CREATE TABLE t (id TEXT PRIMARY KEY, title TEXT, n REAL, qty INTEGER, done INTEGER, due TEXT, meta TEXT,
                      tags TEXT, owner TEXT, created TEXT, "value" TEXT, "type" TEXT, "we""ird" TEXT);
      INSERT INTO t VALUES
        ('r1', 'Alpha', 2.5, 3, 1, '2024-07-01 10:00:00.000Z', '{"a":{"b":[10,20]},"s":"x"}', '["a","b"]',
         'u1', '2024-01-01 00:00:00.000Z', 'a', 'kind1', 'w1'),
        ('r2', 'beta 50%', 0, 0, 0, '', 'null', '[]', '', '2024-02-01 00:00:00.000Z', 'v2', '', ''),
        ('r3', NULL, 10, 10, 0, '2024-12-31 23:59:59.999Z', '{"s":""}', '["x","ab_c"]', 'u2',
         '2024-03-01 00:00:00.000Z', NULL, 'kind2', NULL),
        ('r4', 'Éclair o''brien "q" \ end', -1, -5, 1, '2025-01-01 00:00:00.000Z', '[1,2]', '["b"]', 'u1',
         '2024-04-01 00:00:00.000Z', 'b', 'kind1', 'w"4'),
        ('r5', 'a_b\c', 100, 7, 0, '2024-07-15 00:00:00.000Z', '"str"', 'not json', 'u3',
         '2024-05-01 00:00:00.000Z', '', NULL, 'w5'),
        ('r6', 'ALPHA', 2.5, 3, 1, '2024-07-15 23:59:59.999Z', '{"a":{"b":[30]}}', '["ALPHA","beta"]', 'u2',
         '2024-06-01 00:00:00.000Z', 'ALPHA', 'kind2', 'w6');
    )sql");
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one or more statements with no row callback. SQLite's message is copied before
  // sqlite3_free releases it, and "?" stands in when SQLite gave none.
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }

  // Runs `SELECT id FROM t WHERE <where> ORDER BY <order>`; returns the ids, or throws with SQLite's message.
  std::vector<std::string> ids(const std::string& where, const std::vector<Param>& params,
                               const std::string& alias = "", const std::string& order = "id") {
    // With an alias, the select list and the table are both qualified by it. The alias is put
    // between double quotes as is, so it must not itself contain a double quote.
    std::string sql = "SELECT " + (alias.empty() ? std::string("id") : "\"" + alias + "\".id") + " FROM t";
    if (!alias.empty()) sql += " AS \"" + alias + "\"";
    if (!where.empty()) sql += " WHERE " + where;
    // An empty where or order leaves out that clause. Without ORDER BY, SQLite's row order is
    // unspecified, which is why the random-sort test compares sorted ids.
    if (!order.empty()) sql += " ORDER BY " + order;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    }
    // A compiled fragment whose placeholder count differs from its params fails here rather than
    // running with some placeholders left NULL. The statement is finalized before throwing so it
    // is not leaked.
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
      sqlite3_finalize(stmt);
      throw std::runtime_error("placeholder count differs from params in: " + sql);
    }
    // Placeholders are numbered from 1, so params[i] binds to k = i + 1.
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int k = static_cast<int>(i + 1);
      const Param& p = params[i];
      if (auto v = std::get_if<std::int64_t>(&p)) {
        sqlite3_bind_int64(stmt, k, *v);
      } else if (auto d = std::get_if<double>(&p)) {
        sqlite3_bind_double(stmt, k, *d);
      } else if (auto s = std::get_if<std::string>(&p)) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
        // lifetime of params.
        sqlite3_bind_text(stmt, k, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      } else {
        // Any Param alternative other than int64, double or string binds as NULL.
        sqlite3_bind_null(stmt, k);
      }
    }
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    // The message is read before finalizing, so it belongs to the step that stopped the loop.
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    // Any step result other than SQLITE_DONE, such as a runtime error while sorting, throws with
    // the SQL appended.
    if (rc != SQLITE_DONE) throw std::runtime_error(msg + " in: " + sql);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace quillo::filter::testing
