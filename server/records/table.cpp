// Tables, columns, indexes and the record statements.
#include "records/table.hpp"

#include <set>

#include "records/record.hpp"

namespace quillo::server {
namespace {

std::string column_decl(const Field& f) {
  std::string q = quote_ident(f.name);
  switch (f.type) {
    case FieldType::Number:
      return q + " REAL NOT NULL DEFAULT 0";
    case FieldType::Bool:
      return q + " INTEGER NOT NULL DEFAULT 0";
    case FieldType::Json:
      return q + " TEXT DEFAULT NULL";
    case FieldType::List:
      return q + " TEXT NOT NULL DEFAULT '[]'";
    default:
      return q + " TEXT NOT NULL DEFAULT ''";
  }
}

std::vector<const Field*> all_fields(const Collection& c) {
  std::vector<const Field*> out{c.field("id"), c.field("created"), c.field("updated")};
  for (const auto& f : c.fields) out.push_back(&f);
  return out;
}

SqlValue value_of(const Field& f, const nlohmann::json& record) {
  auto it = record.find(f.name);
  return to_sql(f, it == record.end() ? default_value(f) : *it);
}

}  // namespace

void ensure_tables(Db& db, const Schema& schema) {
  db.exec("BEGIN IMMEDIATE");
  try {
    for (const auto& c : schema.collections()) {
      const std::string table = quote_ident(c.table());
      std::string ddl = "CREATE TABLE IF NOT EXISTS " + table +
                        " (\"id\" TEXT PRIMARY KEY NOT NULL, \"created\" TEXT NOT NULL DEFAULT '', "
                        "\"updated\" TEXT NOT NULL DEFAULT ''";
      for (const auto& f : c.fields) ddl += ", " + column_decl(f);
      ddl += ")";
      db.exec(ddl);
      // Fields added to the schema since the table was made become new columns with their defaults.
      std::set<std::string> existing;
      {
        auto s = db.prepare("SELECT name FROM pragma_table_info(?)");
        s.bind(1, c.table());
        while (s.step()) existing.insert(s.text(0));
      }
      for (const auto& f : c.fields)
        if (!existing.count(f.name)) db.exec("ALTER TABLE " + table + " ADD COLUMN " + column_decl(f));
      db.exec("CREATE INDEX IF NOT EXISTS " + quote_ident("idx_" + c.name + "_created") + " ON " + table +
              " (\"created\")");
      for (const auto& index : c.indexes) {
        std::string name = "idx_" + c.name;
        std::string cols;
        for (const auto& f : index.fields) {
          name += "_" + f;
          cols += (cols.empty() ? "" : ", ") + quote_ident(f);
        }
        if (index.unique) name += "_u";
        std::string sql = std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
                          quote_ident(name) + " ON " + table + " (" + cols + ")";
        // Partial-index conditions come from our own schema file, never from a request.
        if (!index.where.empty()) sql += " WHERE " + index.where;
        db.exec(sql);
      }
    }
    db.exec("COMMIT");
  } catch (...) {
    db.exec("ROLLBACK");
    throw;
  }
}

std::string select_columns(const Collection& c) {
  std::string out;
  for (const Field* f : all_fields(c)) {
    if (!out.empty()) out += ", ";
    out += std::string(kTableAlias) + "." + quote_ident(f->name);
  }
  return out;
}

nlohmann::json read_record(const Collection& c, const Stmt& s, int first) {
  nlohmann::json r = nlohmann::json::object();
  int col = first;
  for (const Field* f : all_fields(c)) r[f->name] = from_column(*f, s, col++);
  return r;
}

std::optional<nlohmann::json> find_record(Db& db, const Collection& c, const std::string& id,
                                          const std::string& condition, const std::vector<SqlValue>& params) {
  std::string sql = "SELECT " + select_columns(c) + " FROM " + quote_ident(c.table()) + " AS " + kTableAlias +
                    " WHERE " + kTableAlias + ".\"id\" = ?";
  if (!condition.empty()) sql += " AND (" + condition + ")";
  auto s = db.prepare(sql);
  s.bind(1, id);
  s.bind_all(params, 2);
  if (!s.step()) return std::nullopt;
  return read_record(c, s);
}

void insert_record(Db& db, const Collection& c, const nlohmann::json& record) {
  std::string cols, marks;
  std::vector<SqlValue> values;
  for (const Field* f : all_fields(c)) {
    cols += (cols.empty() ? "" : ", ") + quote_ident(f->name);
    marks += marks.empty() ? "?" : ", ?";
    values.push_back(value_of(*f, record));
  }
  auto s = db.prepare("INSERT INTO " + quote_ident(c.table()) + " (" + cols + ") VALUES (" + marks + ")");
  s.bind_all(values);
  s.step();
}

void update_record(Db& db, const Collection& c, const nlohmann::json& record) {
  std::string sets;
  std::vector<SqlValue> values;
  for (const Field* f : all_fields(c)) {
    if (f->name == "id") continue;
    sets += (sets.empty() ? "" : ", ") + quote_ident(f->name) + " = ?";
    values.push_back(value_of(*f, record));
  }
  values.push_back(record.at("id").get<std::string>());
  auto s = db.prepare("UPDATE " + quote_ident(c.table()) + " SET " + sets + " WHERE \"id\" = ?");
  s.bind_all(values);
  s.step();
}

void delete_record(Db& db, const Collection& c, const std::string& id) {
  auto s = db.prepare("DELETE FROM " + quote_ident(c.table()) + " WHERE \"id\" = ?");
  s.bind(1, id);
  s.step();
}

bool record_matches(Db& db, const Collection& c, const nlohmann::json& record, const std::string& condition,
                    const std::vector<SqlValue>& params) {
  if (condition.empty()) return true;
  std::string cols;
  std::vector<SqlValue> values;
  for (const Field* f : all_fields(c)) {
    cols += (cols.empty() ? "SELECT ? AS " : ", ? AS ") + quote_ident(f->name);
    values.push_back(value_of(*f, record));
  }
  auto s = db.prepare("SELECT 1 FROM (" + cols + ") AS " + kTableAlias + " WHERE (" + condition + ")");
  s.bind_all(values);
  s.bind_all(params, static_cast<int>(values.size()) + 1);
  return s.step();
}

std::string unique_violation_field(const std::string& message) {
  auto pos = message.find("UNIQUE constraint failed: ");
  if (pos == std::string::npos) return "id";
  std::string rest = message.substr(pos + 26);
  auto dot = rest.find('.');
  auto end = rest.find_first_of(", ");
  std::string field =
      dot == std::string::npos ? rest : rest.substr(dot + 1, end == std::string::npos ? end : end - dot - 1);
  return field.empty() ? "id" : field;
}

}  // namespace quillo::server
