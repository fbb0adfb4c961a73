// SQL for the records of one collection: one table per collection, one column per declared field, created and
// kept in step with the schema at start-up. Statements are built from schema identifiers only; every value is
// a bound parameter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema/schema.hpp"
#include "store/db.hpp"

namespace quillo::server {

// The alias of the collection's table in every records query ("r"), which compiled filters refer to.
inline constexpr const char* kTableAlias = "r";

// Creates missing tables, adds columns for fields added to the schema, creates the declared indexes.
void ensure_tables(Db& db, const Schema& schema);

// `r."id", r."created", r."updated", r."field"...` in the order read_record expects.
std::string select_columns(const Collection& c);
// Reads a row selected with select_columns (starting at `first`) into a full record (hidden fields included).
nlohmann::json read_record(const Collection& c, const Stmt& s, int first = 0);

// The stored record, or nullopt. `condition` (SQL over alias r, with its params) narrows the lookup.
std::optional<nlohmann::json> find_record(Db& db, const Collection& c, const std::string& id,
                                          const std::string& condition = {},
                                          const std::vector<SqlValue>& params = {});

// Insert / update (by id) / delete. Throw DbError; a unique violation keeps SQLite's extended code.
void insert_record(Db& db, const Collection& c, const nlohmann::json& record);
void update_record(Db& db, const Collection& c, const nlohmann::json& record);
void delete_record(Db& db, const Collection& c, const std::string& id);

// Whether `record` satisfies `condition` (SQL over alias r), evaluated on the record's values rather than a
// stored row: works for would-be records (create) and removed ones (delete events).
bool record_matches(Db& db, const Collection& c, const nlohmann::json& record, const std::string& condition,
                    const std::vector<SqlValue>& params);

// The field a unique-constraint message names ("UNIQUE constraint failed: users.email" -> "email").
std::string unique_violation_field(const std::string& message);

}  // namespace quillo::server
