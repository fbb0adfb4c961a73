// Record values: coercion of submitted JSON into each field type, conversion to and from SQLite columns,
// record ids and the server's date-time text. A record in memory is a JSON object holding id, created,
// updated and every declared field (hidden ones included) in canonical form.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "schema/schema.hpp"
#include "store/db.hpp"

namespace quillo::server {

// Now as "YYYY-MM-DD HH:MM:SS.sssZ" (UTC).
std::string now_text();
// A fresh record id: 15 characters from [a-z0-9], uniformly chosen.
std::string generate_id();
// A client-supplied id: nullopt when acceptable, else the field error {code, message[, params]}.
std::optional<nlohmann::json> check_id(std::string_view id);

// Parses the date forms a client may send ("2024-07-01", "2024-07-01 01:02:03.456Z", RFC 3339 with "T" and an
// offset) into the server's form; "" when it cannot be parsed.
std::string normalize_date(std::string_view text);

// The value a field has when nothing was submitted.
nlohmann::json default_value(const Field& f);
// Lenient conversion of a submitted value into the field's canonical JSON value.
nlohmann::json coerce(const Field& f, const nlohmann::json& value);
// Canonical JSON value -> SQLite value, and back from a result column.
SqlValue to_sql(const Field& f, const nlohmann::json& value);
nlohmann::json from_column(const Field& f, const Stmt& s, int col);

// A record with every field at its default, with the given id and timestamps.
nlohmann::json blank_record(const Collection& c, const std::string& id, const std::string& now);
// The JSON a client receives: system keys collectionId/collectionName added, hidden fields removed.
nlohmann::json public_record(const Collection& c, const nlohmann::json& record);

// Applies a create or update body to `record`: declared, non-hidden, non-system fields only, unknown keys
// ignored, and (for updates) the `field+`, `+field` and `field-` modifiers of multi-value and number fields,
// shortest key first.
void apply_body(const Collection& c, const nlohmann::json& body, nlohmann::json& record);

// Numbers that are whole are written without a fraction (1700000000000, not 1700000000000.0).
nlohmann::json number_value(double d);

}  // namespace quillo::server
