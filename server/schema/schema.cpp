// Loading and checking the schema file. Field names become SQL column names, so they are restricted to plain
// identifiers here, once, and every later use can quote them safely.
#include "schema/schema.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace quillo::server {
namespace {

// System fields that Collection::field returns for id, created and updated. They live for the
// whole program, so the returned pointers never dangle, and none is hidden.
const Field kIdField{"id", FieldType::Text, false};
const Field kCreatedField{"created", FieldType::Date, false};
const Field kUpdatedField{"updated", FieldType::Date, false};

// Accepts 1 to 64 ASCII characters: the first a letter or underscore, the rest letters, digits or
// underscores. For example, "user_2" passes, while "2user", "a-b" and "" fail.
bool is_identifier(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Folds only ASCII A to Z, after checking that the lengths match. "Posts" equals "posts", but
// other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The match is exact and lowercase, so "Text" is rejected. `where` is the "collection.field"
// prefix put in front of the error.
FieldType parse_type(const std::string& t, const std::string& where) {
  static const std::map<std::string, FieldType> kTypes = {
      {"text", FieldType::Text}, {"email", FieldType::Email}, {"number", FieldType::Number},
      {"bool", FieldType::Bool}, {"date", FieldType::Date},   {"json", FieldType::Json},
      {"list", FieldType::List}};
  auto it = kTypes.find(t);
  if (it == kTypes.end()) throw std::runtime_error(where + ": unknown field type \"" + t + "\"");
  return it->second;
}

// A missing key and an explicit null both give nullopt (locked). An empty string stays "", which
// means everyone, so the two cases must stay distinct. Any other JSON type throws.
Rule parse_rule(const nlohmann::json& c, const char* key) {
  if (!c.contains(key) || c[key].is_null()) return std::nullopt;
  if (!c[key].is_string()) throw std::runtime_error(std::string("rule ") + key + " must be a string or null");
  return c[key].get<std::string>();
}

}  // namespace

// System names are checked first, and parse already rejects declared fields with those names. The
// comparison here is case-sensitive, unlike the duplicate check in parse.
const Field* Collection::field(std::string_view name) const {
  if (name == "id") return &kIdField;
  if (name == "created") return &kCreatedField;
  if (name == "updated") return &kUpdatedField;
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

// Syntax errors come from nlohmann::json::parse. A missing "name" or "fields" key throws from
// at().
Schema Schema::parse(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text);
  if (!doc.is_object() || !doc.contains("collections") || !doc["collections"].is_array())
    throw std::runtime_error("schema: expected an object with a \"collections\" array");
  Schema schema;
  // `names` holds the lowercased collection names and `ids` the exact ids. Each must be unique
  // across the document.
  std::unordered_set<std::string> names, ids;
  for (const auto& c : doc["collections"]) {
    Collection col;
    col.name = c.at("name").get<std::string>();
    if (!is_identifier(col.name))
      throw std::runtime_error("schema: bad collection name \"" + col.name + "\"");
    // The id defaults to "pbc_" + name, so "posts" gives "pbc_posts". An explicit id is not
    // checked as an identifier.
    col.id = c.value("id", "pbc_" + col.name);
    col.is_auth = c.value("type", "base") == "auth";
    // Lowercased so that "Posts" and "posts" count as duplicates, which matches the
    // case-insensitive lookup in find.
    std::string lower = col.name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (!names.insert(lower).second || !ids.insert(col.id).second)
      throw std::runtime_error("schema: duplicate collection " + col.name);
    // Seeded with the system names, so a declared field called id, created or updated is rejected
    // as a duplicate.
    std::unordered_set<std::string> field_names = {"id", "created", "updated"};
    for (const auto& f : c.at("fields")) {
      Field field;
      field.name = f.at("name").get<std::string>();
      const std::string where = col.name + "." + field.name;
      if (!is_identifier(field.name)) throw std::runtime_error("schema: bad field name " + where);
      // SQLite column names are case-insensitive: two fields differing only by case would collide.
      std::string lf = field.name;
      std::transform(lf.begin(), lf.end(), lf.begin(), [](unsigned char ch) { return std::tolower(ch); });
      // For example, "Title" after "title" throws "schema: duplicate field posts.Title".
      if (!field_names.insert(lf).second) throw std::runtime_error("schema: duplicate field " + where);
      field.type = parse_type(f.value("type", "text"), where);
      field.hidden = f.value("hidden", false);
      col.fields.push_back(std::move(field));
    }
    if (c.contains("indexes")) {
      for (const auto& i : c["indexes"]) {
        Index index;
        index.fields = i.at("fields").get<std::vector<std::string>>();
        index.unique = i.value("unique", false);
        // The condition is copied as it stands; nothing here checks it.
        index.where = i.value("where", "");
        if (index.fields.empty()) throw std::runtime_error("schema: empty index in " + col.name);
        // col.field also resolves the system fields, so an index on created is accepted. The
        // lookup is case-sensitive, so "Title" does not match a field named "title".
        for (const auto& name : index.fields)
          if (!col.field(name))
            throw std::runtime_error("schema: index on unknown field " + col.name + "." + name);
        col.indexes.push_back(std::move(index));
      }
    }
    col.list_rule = parse_rule(c, "listRule");
    col.view_rule = parse_rule(c, "viewRule");
    col.create_rule = parse_rule(c, "createRule");
    col.update_rule = parse_rule(c, "updateRule");
    col.delete_rule = parse_rule(c, "deleteRule");
    schema.collections_.push_back(std::move(col));
  }
  return schema;
}

Schema Schema::builtin() {
  return parse(builtin_schema_text());
}

// Every id is tried before any name. A collection whose id is "posts" therefore wins over another
// collection named "posts".
const Collection* Schema::find(std::string_view name_or_id) const {
  for (const auto& c : collections_)
    if (c.id == name_or_id) return &c;
  for (const auto& c : collections_)
    if (iequals(c.name, name_or_id)) return &c;
  return nullptr;
}

}  // namespace quillo::server
