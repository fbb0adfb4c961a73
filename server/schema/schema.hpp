// The collections the server stores: their fields, indexes and access rules, loaded from the schema file
// (built into the binary, replaceable with --schema). Every other part of the server looks collections up
// here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillo::server {

// How a field is stored and serialised. `List` is a multi-value text field (JSON array of strings), the
// kind that accepts the `field+` / `field-` modifiers.
enum class FieldType { Text, Email, Number, Bool, Date, Json, List };

struct Field {
  std::string name;  // also its SQL column name (checked to be a plain identifier)
  FieldType type = FieldType::Text;
  bool hidden = false;  // stored but never output nor filterable (auth secrets)
};

struct Index {
  std::vector<std::string> fields;
  bool unique = false;
  std::string where;  // optional partial-index condition, written by us in the schema file
};

// An access rule: nullopt = locked (superusers only), "" = everyone, else a filter expression.
using Rule = std::optional<std::string>;

struct Collection {
  std::string name;
  std::string id;
  bool is_auth = false;
  std::vector<Field> fields;  // declared fields, without the system fields id, created, updated
  std::vector<Index> indexes;
  Rule list_rule, view_rule, create_rule, update_rule, delete_rule;

  // A declared field by name, or a system one (id, created, updated as Text/Date); nullptr if unknown.
  const Field* field(std::string_view name) const;
  std::string table() const { return name; }
};

class Schema {
 public:
  // Parses and checks a schema document; throws std::runtime_error with a readable reason.
  static Schema parse(std::string_view text);
  // The schema built into the binary.
  static Schema builtin();

  // By name (case-insensitive) or by id (exact); nullptr if none.
  const Collection* find(std::string_view name_or_id) const;
  const std::vector<Collection>& collections() const { return collections_; }

 private:
  std::vector<Collection> collections_;
};

std::string_view builtin_schema_text();

}  // namespace quillo::server
