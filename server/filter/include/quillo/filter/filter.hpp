// The record filter and sort languages, compiled to SQLite SQL with bound parameters. Text from a request
// never reaches the SQL text: identifiers come from the collection's declared fields, values become
// parameters. The language as implemented, and its choices: server/filter/README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillo::filter {

enum class FieldType { Text, Number, Bool, Date, Json, MultiText };  // MultiText: JSON array of strings

struct FieldInfo {
  std::string column;  // SQL column name, already a declared field (quoted by the compiler)
  FieldType type = FieldType::Text;
};

// A bound value: NULL, integer, real or text.
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct Context {
  // The collection's fields, by the name used in expressions (system fields id, created, updated included).
  // nullopt: unknown field, which makes the expression invalid.
  std::function<std::optional<FieldInfo>(std::string_view name)> field;
  // `@request.auth.*`: the caller's attributes ({} for a guest). Arrays are multi-valued operands.
  nlohmann::json auth = nlohmann::json::object();
  // `@request.body.*` for create and update rules (null when not in a write).
  nlohmann::json body = nullptr;
  // `@now` and friends, in the server's date-time text form "YYYY-MM-DD HH:MM:SS.sssZ".
  std::string now;
  // SQL alias of the collection's table in the query ("" for none).
  std::string table_alias;
};

struct Compiled {
  std::string sql;            // a boolean SQL expression (filter) or an ORDER BY list (sort)
  std::vector<Param> params;  // in order of the `?` placeholders
};

struct Error {
  std::string message;  // diagnostic only; clients get the generic 400 text
};

using Result = std::variant<Compiled, Error>;

// Limits that keep a hostile filter from costing more than a normal one.
inline constexpr std::size_t kMaxFilterLength = 3500;
inline constexpr int kMaxDepth = 20;         // nested brackets
inline constexpr int kMaxComparisons = 200;  // comparisons in one filter
inline constexpr std::size_t kMaxSortItems = 8;
inline constexpr std::size_t kMaxSortItemLength = 255;

// A boolean SQL expression (parenthesised when compound), to place in a WHERE clause. An empty or blank
// expression is an Error: callers treat "no filter" themselves. Guests get NULL for every @request.auth.*
// value, and NULL equals "" in `=`: a rule such as `owner = @request.auth.id` also matches records whose
// owner is empty, so rules guard with `@request.auth.id != "" && ...`.
Result compile_filter(std::string_view expression, const Context& ctx);
// An ORDER BY list ("" for a blank sort). Its params (JSON paths) come after the filter's in the query.
Result compile_sort(std::string_view sort, const Context& ctx);

// Quotes an identifier for SQL ("a""b"). The compiled SQL quotes columns and the table alias this way; the
// server quotes the same names with it when it creates tables, so both always name the same column.
std::string quote_identifier(std::string_view name);

}  // namespace quillo::filter
