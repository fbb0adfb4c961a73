// Compiles filter and sort expressions to SQLite SQL. Values from the request only ever become bound
// parameters; the SQL text is built from fixed pieces and the collection's declared column names.
//
// Semantics (mirroring the protocol reference, section 4):
//   * `&&` binds tighter than `||`; brackets group.
//   * `=` and `!=` treat NULL and "" as the same value; field against field compares COALESCE(x,'');
//     a JSON field compares with IS / IS NOT and no "" normalisation.
//   * `~` / `!~` are LIKE / NOT LIKE with ESCAPE '\': a literal without an unescaped `%` is searched as a
//     substring (its `\`, `%`, `_` escaped and the whole wrapped in `%`); with one it is the pattern itself.
//     A field on the right is searched for literally (instr), with the same ASCII-only case folding.
//   * Multi-valued operands (multi-text columns, arrays from @request.auth / @request.body) range over their
//     elements, or over a single "" when empty: `?` operators hold when at least one element (pair) satisfies
//     the comparison, plain operators when every one does.
//   * true / false / null are literals unless the collection declares a field of that name.
#include "quillo/filter/filter.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "datetime.hpp"
#include "lexer.hpp"

namespace quillo::filter {

namespace {

using detail::Lexer;
using detail::Token;
using detail::TokenKind;
using json = nlohmann::json;

// A piece of SQL and the parameters of its placeholders, in order.
struct Frag {
  std::string sql;
  // Placeholders in sql and entries in params stay in the same left-to-right order, because each
  // appended Frag brings its params along in place.
  std::vector<Param> params;

  Frag() = default;
  explicit Frag(std::string s) : sql(std::move(s)) {}

  Frag& operator<<(std::string_view s) {
    sql += s;
    return *this;
  }
  Frag& operator<<(const Frag& f) {
    sql += f.sql;
    params.insert(params.end(), f.params.begin(), f.params.end());
    return *this;
  }
};

// One `?` placeholder with its value. Request text reaches SQL only this way.
Frag bound(Param p) {
  Frag f("?");
  f.params.push_back(std::move(p));
  return f;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// NULL and "" are the values that `=` and `!=` treat as equal. A number, 0 included, never counts
// as empty.
bool is_empty_value(const Param& p) {
  if (std::holds_alternative<std::nullptr_t>(p)) return true;
  if (auto s = std::get_if<std::string>(&p)) return s->empty();
  return false;
}

// to_chars writes the shortest text that reads back as the same double, so 0.5 becomes "0.5".
std::string double_text(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

std::string value_text(const Param& p) {
  if (auto s = std::get_if<std::string>(&p)) return *s;
  if (auto i = std::get_if<std::int64_t>(&p)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&p)) return double_text(*d);
  return "";
}

std::string dump(const json& j) {
  // error_handler_t::replace substitutes invalid UTF-8 in strings instead of throwing while
  // dumping.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A JSON value as a single bound value (arrays are handled by the caller as multi-valued operands).
Param json_scalar(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      // Booleans become 1 and 0, the same values as the true and false literals, so they compare
      // with those literals.
      return std::int64_t{j.get<bool>() ? 1 : 0};
    case json::value_t::number_integer:
      return j.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // An unsigned value above the int64 maximum cannot be bound as an integer, so it is bound as
      // a double.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case json::value_t::number_float:
      return j.get<double>();
    case json::value_t::string:
      return j.get<std::string>();
    case json::value_t::null:
    case json::value_t::discarded:
      return nullptr;
    default:
      // Objects, and arrays reaching this point, are bound as their JSON text.
      return dump(j);
  }
}

// `%` not preceded by a backslash: the literal is then a LIKE pattern of its own.
bool has_unescaped_percent(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash skips the next character. "50\%" therefore has no unescaped percent, while "a%b"
    // has one.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '%') {
      return true;
    }
  }
  return false;
}

// "a_b" becomes "%a\_b%", a substring search that matches '_' literally. "a%" is returned
// unchanged as the caller's own pattern.
std::string like_pattern(const std::string& value) {
  if (has_unescaped_percent(value)) return value;
  std::string out = "%";
  for (char c : value) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

struct Operand {
  // A Literal is bound as a value. A Field is a column expression. A Json value is a json_extract
  // result, which `=` and `!=` compare with IS and IS NOT.
  enum class Kind { Literal, Field, Json };
  Kind kind = Kind::Literal;
  Param value;  // Literal
  Frag expr;    // Field / Json: the SQL value

  // Multi-valued operands: either a column holding a JSON array (`source`, guarded SQL giving a non-empty
  // array text) or an array known now (`array`).
  bool multi = false;
  Frag source;
  std::optional<json> array;
  bool lower = false;    // elements of a column source go through LOWER()
  bool pattern = false;  // an element that is already a LIKE pattern

  bool literal() const { return kind == Kind::Literal; }
};

Operand literal(Param p) {
  Operand o;
  o.value = std::move(p);
  return o;
}

Frag sql_of(const Operand& o) {
  if (!o.literal()) return o.expr;
  // A null literal is written as SQL NULL rather than bound, so it adds no parameter.
  if (std::holds_alternative<std::nullptr_t>(o.value)) return Frag("NULL");
  return bound(o.value);
}

// One Compiler serves a whole expression. error_ keeps its first failure, and aliases_ numbers the
// derived tables so that several multi-valued comparisons never reuse a name.
class Compiler {
 public:
  explicit Compiler(const Context& ctx) : ctx_(ctx) {}

  const std::string& error() const { return error_; }

  std::optional<Operand> resolve(const Token& t, bool for_sort) {
    switch (t.kind) {
      case TokenKind::Text:
        return literal(t.text);
      case TokenKind::Number:
        return number(t.text);
      case TokenKind::Identifier:
        return identifier(t.text, for_sort);
      default:
        fail("expected an operand");
        return std::nullopt;
    }
  }

  std::optional<Frag> compare(const Operand& left, std::string_view op, const Operand& right) {
    // "?=" sets any and leaves base "=". A plain "=" keeps base "=" and requires every element to
    // match.
    const bool any = op.front() == '?';
    const std::string_view base = any ? op.substr(1) : op;
    if (!left.multi && !right.multi) return predicate(base, left, right);

    // Each multi-valued side becomes a derived table with a single column, so the names inside the
    // predicate can only mean that column or the collection's own columns (json_each has columns such as
    // `id`, `key`, `value` or `type` that would otherwise capture a field of the same name).
    Frag from;
    Operand l = left, r = right;
    const bool like = base == "~" || base == "!~";
    auto expand = [&](Operand& o, bool like_right) {
      const std::string n = std::to_string(++aliases_);
      Frag src;
      if (o.array) {
        json values = *o.array;
        // An empty array is treated as [""], the same fallback the column source uses. An empty
        // multi-valued value therefore behaves like one empty text.
        if (values.empty()) values.push_back("");
        if (like_right) {
          // Array elements on the right of `~` are turned into LIKE patterns now, one per element.
          for (auto& v : values) v = like_pattern(value_text(json_scalar(v)));
        }
        // The whole array is bound as a single JSON text parameter that json_each then splits.
        src = bound(dump(values));
      } else {
        src = o.source;
      }
      // Two expanded sides are joined as a cross product, so the predicate sees every pair of
      // elements.
      if (!from.sql.empty()) from << ", ";
      // For alias 1 this gives (SELECT _qj1.value AS _qv1 FROM (SELECT ? AS s) AS _qs1,
      // json_each(_qs1.s) AS _qj1).
      from << "(SELECT _qj" << n << ".value AS _qv" << n << " FROM (SELECT " << src << " AS s) AS _qs" << n
           << ", json_each(_qs" << n << ".s) AS _qj" << n << ")";
      Operand e;
      e.kind = Operand::Kind::Field;
      e.expr = Frag(o.lower ? "LOWER(_qv" + n + ")" : "_qv" + n);
      // Only array elements are already patterns. Elements taken from a column stay plain values
      // and are searched with instr.
      e.pattern = like_right && o.array.has_value();
      o = std::move(e);
    };
    // The left side is expanded first, so its parameters precede the right side's in the FROM
    // list. The predicate's parameters come after both, which matches where they appear in the
    // SQL.
    if (l.multi) expand(l, false);
    if (r.multi) expand(r, like);
    auto pred = predicate(base, l, r);
    if (!pred) return std::nullopt;
    Frag out;
    if (any) {
      // `?` operators hold when at least one row, or pair, satisfies the predicate.
      out << "EXISTS (SELECT 1 FROM " << from << " WHERE " << *pred << ")";
    } else {
      // Plain operators hold when no row fails. COALESCE turns a NULL predicate result into a
      // failure. For example, tags ["a","b"] = "a" is false because "b" fails, while ?= is true.
      out << "NOT EXISTS (SELECT 1 FROM " << from << " WHERE NOT COALESCE(" << *pred << ", 0))";
    }
    return out;
  }

  // The SQL for one row-level comparison of two single values.
  std::optional<Frag> predicate(std::string_view op, const Operand& l, const Operand& r) {
    const Frag a = sql_of(l);
    const Frag b = sql_of(r);
    Frag out;
    if (op == "=" || op == "!=") {
      const bool eq = op == "=";
      // JSON values use the null-safe IS and IS NOT with no "" normalisation, so a JSON "" differs
      // from a missing value.
      if (l.kind == Operand::Kind::Json || r.kind == Operand::Kind::Json) {
        out << "(" << a << (eq ? " IS " : " IS NOT ") << b << ")";
        return out;
      }
      const bool l_empty = l.literal() && is_empty_value(l.value);
      const bool r_empty = r.literal() && is_empty_value(r.value);
      // Two empty literals are equal without any SQL comparison, so the result is the constant 1
      // for `=` and 0 for `!=`.
      if (l_empty && r_empty) return Frag(eq ? "1" : "0");
      if (l_empty || r_empty) {
        const Frag& x = l_empty ? b : a;
        if (eq) {
          // Comparing with an empty literal tests for either form: "" or NULL.
          out << "(" << x << " = '' OR " << x << " IS NULL)";
        } else {
          out << "(" << x << " IS NOT '' AND " << x << " IS NOT NULL)";
        }
        return out;
      }
      if (!l.literal() && !r.literal()) {
        // Field against field treats NULL as "" on both sides. `!=` uses IS NOT so the result is
        // never NULL.
        out << "(COALESCE(" << a << ", '')" << (eq ? " = " : " IS NOT ") << "COALESCE(" << b << ", ''))";
        return out;
      }
      // IS NOT makes `!=` true when a NULL column meets a non-empty literal. A plain <> would
      // yield NULL there.
      out << "(" << a << (eq ? " = " : " IS NOT ") << b << ")";
      return out;
    }
    if (op == ">" || op == ">=" || op == "<" || op == "<=") {
      // Ordering comparisons involving NULL yield NULL, so they do not match in a WHERE clause.
      out << "(" << a << " " << op << " " << b << ")";
      return out;
    }
    if (op == "~" || op == "!~") {
      if (!r.literal() && !r.pattern) {
        // A stored value on the right is searched for as it is: its `%` and `_` are not wildcards, and a
        // long value cannot exceed SQLite's LIKE pattern limit. LOWER() folds ASCII only, as LIKE does.
        out << "(instr(LOWER(" << a << "), LOWER(" << b << "))" << (op == "~" ? " > 0)" : " = 0)");
        return out;
      }
      // A literal on the right becomes one bound pattern, while pattern elements are used as they
      // stand. ESCAPE '\' matches the backslashes that like_pattern inserts.
      const Frag pattern = r.literal() ? bound(like_pattern(value_text(r.value))) : b;
      out << "(" << a << (op == "~" ? " LIKE " : " NOT LIKE ") << pattern << " ESCAPE '\\')";
      return out;
    }
    fail("unknown operator");
    return std::nullopt;
  }

  std::string column(std::string_view name) const {
    // A column is qualified with the table alias when the context names one.
    if (ctx_.table_alias.empty()) return quote_identifier(name);
    return quote_identifier(ctx_.table_alias) + "." + quote_identifier(name);
  }

  // Only the first failure is kept, so later fallout does not hide the original cause.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

 private:
  std::optional<Operand> number(const std::string& text) {
    // Text without a '.' is read as an integer first. An overflow such as "99999999999999999999"
    // makes from_chars fail, and the text is then read as the double 1e20.
    if (text.find('.') == std::string::npos) {
      std::int64_t i = 0;
      auto res = std::from_chars(text.data(), text.data() + text.size(), i);
      if (res.ec == std::errc() && res.ptr == text.data() + text.size()) return literal(i);
    }
    double d = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
      fail("invalid number " + text);
      return std::nullopt;
    }
    return literal(d);
  }

  // Walks `a.b.0` through a JSON value; a missing step gives null (and found = false).
  static json walk(const json& root, std::string_view path, bool& found) {
    // For "roles.0" on {"roles":["admin"]} the result is "admin". Array steps must be all digits
    // and within range, and any missing step gives null with found false.
    found = true;
    const json* cur = &root;
    while (true) {
      const auto dot = path.find('.');
      const std::string_view seg = path.substr(0, dot);
      const json* nextp = nullptr;
      if (cur->is_object()) {
        auto it = cur->find(std::string(seg));
        if (it != cur->end()) nextp = &*it;
      } else if (cur->is_array() && !seg.empty() &&
                 std::all_of(seg.begin(), seg.end(), [](char c) { return detail::is_digit(c); })) {
        std::size_t index = 0;
        auto res = std::from_chars(seg.data(), seg.data() + seg.size(), index);
        if (res.ec == std::errc() && index < cur->size()) nextp = &(*cur)[index];
      }
      if (nextp == nullptr) {
        found = false;
        return nullptr;
      }
      cur = nextp;
      if (dot == std::string_view::npos) return *cur;
      path = path.substr(dot + 1);
    }
  }

  // `@request.body.<field>:changed`: the body sets the field to a value other than the stored one (the `!=`
  // of the language, so "" and a NULL column count as the same). A number, 0 or 1, to compare with a boolean.
  std::optional<Operand> body_changed(std::string_view name) {
    std::optional<FieldInfo> field;
    // Only top-level names are looked up, so a dotted name always fails here.
    if (ctx_.field && name.find('.') == std::string_view::npos) field = ctx_.field(name);
    if (!field) {
      fail(":changed needs a field of the collection, not \"" + std::string(name) + "\"");
      return std::nullopt;
    }
    const json* value = nullptr;
    if (ctx_.body.is_object()) {
      auto it = ctx_.body.find(std::string(name));
      if (it != ctx_.body.end()) value = &*it;
    }
    // A field absent from the body is never "changed", so the operand is the constant 0.
    if (value == nullptr) return literal(std::int64_t{0});
    const std::string col = column(field->column);
    Frag differs;
    // Stored text that is not valid JSON is compared as it stands.
    if (field->type == FieldType::Json || field->type == FieldType::MultiText) {
      // Compared as minified JSON, so spacing does not count (order in arrays does).
      differs << "((CASE WHEN json_valid(" << col << ") THEN json(" << col << ") ELSE " << col
              << " END) IS NOT json(" << bound(dump(*value)) << "))";
    } else {
      Operand stored;
      stored.kind = Operand::Kind::Field;
      stored.expr = Frag(col);
      // Reuses predicate's `!=`, so setting "" on a NULL column does not count as a change.
      auto pred = predicate("!=", stored, literal(json_scalar(*value)));
      if (!pred) return std::nullopt;
      differs = std::move(*pred);
    }
    Operand o;
    o.kind = Operand::Kind::Field;
    // The CASE gives 0 or 1, which compares with the true and false literals.
    o.expr << "(CASE WHEN " << differs << " THEN 1 ELSE 0 END)";
    return o;
  }

  std::optional<Operand> request_value(const json& root, std::string_view path, std::string_view modifier,
                                       bool body) {
    bool found = false;
    json v = walk(root, path, found);
    if (modifier == "isset") {
      if (!body) {
        fail(":isset only applies to @request.body");
        return std::nullopt;
      }
      // found is true when the path exists, even if its value is null.
      return literal(std::int64_t{found ? 1 : 0});
    }
    if (modifier == "lower") {
      if (v.is_string()) {
        v = ascii_lower(v.get<std::string>());
      } else if (v.is_array()) {
        for (auto& e : v) {
          if (e.is_string()) e = ascii_lower(e.get<std::string>());
        }
      }
    } else if (modifier == "length") {
      if (v.is_array()) return literal(static_cast<std::int64_t>(v.size()));
      // A missing value has length 0, while a scalar is rejected.
      if (v.is_null()) return literal(std::int64_t{0});
      fail(":length only applies to multiple values");
      return std::nullopt;
    } else if (modifier == "each") {
      if (v.is_null()) {
        v = json::array();
      } else if (!v.is_array()) {
        // :each turns a scalar into a one-element array. A null becomes an empty array, which
        // expand then treats as [""].
        v = json::array({v});
      }
    } else if (!modifier.empty()) {
      fail("unsupported modifier :" + std::string(modifier));
      return std::nullopt;
    }
    // Arrays are multi-valued even without :each.
    if (v.is_array()) {
      Operand o;
      o.multi = true;
      o.array = std::move(v);
      return o;
    }
    return literal(json_scalar(v));
  }

  std::optional<Operand> identifier(const std::string& name, bool for_sort) {
    std::string_view base = name;
    std::string_view modifier;
    // The modifier is everything after the first colon. For example, "tags:lower" gives base
    // "tags" and modifier "lower".
    if (const auto colon = base.find(':'); colon != std::string_view::npos) {
      modifier = base.substr(colon + 1);
      base = base.substr(0, colon);
      if (modifier.find(':') != std::string_view::npos || modifier.find('.') != std::string_view::npos) {
        fail("invalid modifier in " + name);
        return std::nullopt;
      }
    }

    // Only `@` names are checked against the sort flag here. Collection fields are sorted through
    // the branches below.
    if (base.front() == '@') {
      if (for_sort) {
        fail("cannot sort by " + name);
        return std::nullopt;
      }
      constexpr std::string_view kAuth = "@request.auth.";
      constexpr std::string_view kBody = "@request.body.";
      if (base.starts_with(kAuth))
        return request_value(ctx_.auth, base.substr(kAuth.size()), modifier, false);
      if (base.starts_with(kBody)) {
        // :changed takes the body's field name and is handled separately from the other modifiers.
        if (modifier == "changed") return body_changed(base.substr(kBody.size()));
        return request_value(ctx_.body, base.substr(kBody.size()), modifier, true);
      }
      // Date macros accept no modifier.
      if (!modifier.empty()) {
        fail("unsupported modifier on " + name);
        return std::nullopt;
      }
      if (auto m = detail::date_macro(base, ctx_.now)) {
        if (auto s = std::get_if<std::string>(&*m)) return literal(*s);
        return literal(std::get<std::int64_t>(*m));
      }
      fail("unsupported identifier " + name);
      return std::nullopt;
    }

    std::optional<FieldInfo> field;
    const auto dot = base.find('.');
    const std::string_view head = base.substr(0, dot);
    // Only the part before the first dot is looked up as a field. The rest is a JSON path.
    if (ctx_.field) field = ctx_.field(head);
    if (!field) {
      const std::string lowered = ascii_lower(std::string(base));
      // true, false and null, in any ASCII case, are literals only when no field has that name and
      // the name is plain, has no modifier and is not being sorted.
      if (modifier.empty() && dot == std::string_view::npos && !for_sort) {
        if (lowered == "true") return literal(std::int64_t{1});
        if (lowered == "false") return literal(std::int64_t{0});
        if (lowered == "null") return literal(nullptr);
      }
      fail("unknown field \"" + std::string(head) + "\"");
      return std::nullopt;
    }

    const std::string col = column(field->column);
    Operand o;
    o.kind = Operand::Kind::Field;
    if (dot != std::string_view::npos) {
      if (field->type != FieldType::Json) {
        fail("\"" + std::string(head) + "\" has no sub-fields");
        return std::nullopt;
      }
      auto path = json_path(base.substr(dot + 1));
      if (!path) return std::nullopt;
      o.kind = Operand::Kind::Json;
      // A CASE with no ELSE gives NULL for invalid JSON. Without it, json_extract would raise an
      // error and fail the whole query. The path itself is bound as a parameter.
      o.expr << "(CASE WHEN json_valid(" << col << ") THEN json_extract(" << col << ", " << bound(*path)
             << ") END)";
    } else if (field->type == FieldType::Json) {
      o.kind = Operand::Kind::Json;
      o.expr << "(CASE WHEN json_valid(" << col << ") THEN json_extract(" << col << ", '$') END)";
    } else if (field->type == FieldType::MultiText && !for_sort && modifier != "length") {
      o.multi = true;
      // Nested CASE: json_array_length() must never see text that is not JSON (it would fail the query).
      o.source << "(CASE WHEN json_valid(" << col << ") THEN CASE WHEN json_array_length(" << col
               << ") > 0 THEN " << col << " ELSE '[\"\"]' END ELSE '[\"\"]' END)";
    } else {
      o.expr = Frag(col);
    }

    if (modifier.empty()) return o;
    if (modifier == "lower") {
      // Lowering is deferred to expand through the flag, because each element must be lowered, not
      // the array text.
      if (o.multi) {
        o.lower = true;
      } else {
        o.expr = Frag("LOWER(") << o.expr << ")";
      }
      return o;
    }
    if (modifier == "length" && field->type == FieldType::MultiText && dot == std::string_view::npos) {
      // json_array_length counts the elements, and stored text that is not valid JSON counts as 0.
      o.expr = Frag("(CASE WHEN json_valid(" + col + ") THEN json_array_length(" + col + ") ELSE 0 END)");
      return o;
    }
    // :each on a multi-valued field changes nothing, because such a field already ranges over its
    // elements. On any other field the modifier is rejected.
    if (modifier == "each" && o.multi) return o;
    fail("unsupported modifier :" + std::string(modifier) + " on \"" + std::string(head) + "\"");
    return std::nullopt;
  }

  // "a.0.b" becomes $."a"[0]."b". All-digit steps become array indexes, and empty steps such as
  // "a..b" are rejected.
  std::optional<std::string> json_path(std::string_view rest) {
    std::string path = "$";
    while (true) {
      const auto dot = rest.find('.');
      const std::string_view seg = rest.substr(0, dot);
      if (seg.empty()) {
        fail("empty step in a JSON path");
        return std::nullopt;
      }
      if (std::all_of(seg.begin(), seg.end(), [](char c) { return detail::is_digit(c); })) {
        path += "[" + std::string(seg) + "]";
      } else {
        path += ".\"" + std::string(seg) + "\"";  // steps hold only letters, digits and '_'
      }
      if (dot == std::string_view::npos) return path;
      rest = rest.substr(dot + 1);
    }
  }

  const Context& ctx_;
  std::string error_;
  int aliases_ = 0;
};

class Parser {
 public:
  Parser(std::string_view input, Compiler& compiler) : lexer_(input), compiler_(compiler) {}

  // The first advance loads the first token. After the expression, only End may remain.
  std::optional<Frag> parse() {
    if (!advance()) return std::nullopt;
    if (cur_.kind == TokenKind::End) return fail("empty filter expression");
    auto expr = parse_expression(0);
    if (!expr) return std::nullopt;
    if (cur_.kind == TokenKind::Close) return fail("unexpected ')'");
    if (cur_.kind != TokenKind::End) return fail("expected && or ||");
    return expr;
  }

  const std::string& error() const { return error_; }

 private:
  bool advance() {
    if (lexer_.next(cur_)) return true;
    error_ = lexer_.error();
    return false;
  }

  std::nullopt_t fail(std::string message) { return fail_at(cur_.offset, std::move(message)); }
  // Only the first error is kept, with the byte offset of the token it concerns appended.
  std::nullopt_t fail_at(std::size_t offset, std::string message) {
    if (error_.empty()) error_ = std::move(message) + " at offset " + std::to_string(offset);
    return std::nullopt;
  }

  // filter := term (join term)*, with && binding tighter than ||.
  std::optional<Frag> parse_expression(int depth) {
    std::vector<std::vector<Frag>> groups(1);
    auto first = parse_term(depth);
    if (!first) return std::nullopt;
    groups.back().push_back(std::move(*first));
    while (cur_.kind == TokenKind::Join) {
      const bool is_or = cur_.text == "||";
      if (!advance()) return std::nullopt;
      auto term = parse_term(depth);
      if (!term) return std::nullopt;
      if (is_or) groups.emplace_back();
      groups.back().push_back(std::move(*term));
    }
    // A single term is returned unwrapped, because comparisons already bring their own brackets.
    if (groups.size() == 1 && groups[0].size() == 1) return std::move(groups[0][0]);
    Frag out("(");
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (g > 0) out << " OR ";
      if (groups[g].size() > 1) out << "(";
      for (std::size_t t = 0; t < groups[g].size(); ++t) {
        if (t > 0) out << " AND ";
        out << groups[g][t];
      }
      if (groups[g].size() > 1) out << ")";
    }
    out << ")";
    return out;
  }

  // term := "(" filter ")" | operand sign operand
  std::optional<Frag> parse_term(int depth) {
    if (cur_.kind == TokenKind::Open) {
      // Bracket nesting stops at kMaxDepth. Depth counts open brackets, not terms.
      if (depth >= kMaxDepth) return fail("too many nested brackets");
      if (!advance()) return std::nullopt;
      if (cur_.kind == TokenKind::Close) return fail("empty brackets");
      auto inner = parse_expression(depth + 1);
      if (!inner) return std::nullopt;
      if (cur_.kind != TokenKind::Close) {
        return fail(cur_.kind == TokenKind::End ? "missing closing bracket" : "expected && or ||");
      }
      if (!advance()) return std::nullopt;
      return inner;
    }
    if (!is_operand(cur_)) return fail("invalid or incomplete filter expression");
    const Token left = cur_;
    if (!advance()) return std::nullopt;
    if (cur_.kind != TokenKind::Sign) return fail("expected a sign operator");
    const std::string op = cur_.text;
    if (!advance()) return std::nullopt;
    if (!is_operand(cur_)) return fail("invalid or incomplete filter expression");
    const Token right = cur_;
    if (!advance()) return std::nullopt;
    // Counted before compiling, so comparison number kMaxComparisons + 1 fails without producing
    // SQL.
    if (++comparisons_ > kMaxComparisons) return fail("too many comparisons");

    auto l = compiler_.resolve(left, false);
    // Errors are reported at the offset of the operand that failed.
    if (!l) return fail_at(left.offset, compiler_.error());
    auto r = compiler_.resolve(right, false);
    if (!r) return fail_at(right.offset, compiler_.error());
    auto sql = compiler_.compare(*l, op, *r);
    if (!sql) return fail_at(left.offset, compiler_.error());
    return sql;
  }

  static bool is_operand(const Token& t) {
    return t.kind == TokenKind::Identifier || t.kind == TokenKind::Number || t.kind == TokenKind::Text;
  }

  Lexer lexer_;
  Compiler& compiler_;
  Token cur_;
  std::string error_;
  int comparisons_ = 0;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

Result compile_filter_impl(std::string_view expression, const Context& ctx) {
  // Length is checked in bytes, before the UTF-8 scan and any parsing.
  if (expression.size() > kMaxFilterLength) return Error{"filter expression too long"};
  if (!detail::valid_utf8(expression)) return Error{"filter expression is not valid UTF-8"};
  Compiler compiler(ctx);
  Parser parser(expression, compiler);
  auto frag = parser.parse();
  if (!frag) return Error{parser.error()};
  return Compiled{std::move(frag->sql), std::move(frag->params)};
}

Result compile_sort_impl(std::string_view sort, const Context& ctx) {
  if (!detail::valid_utf8(sort)) return Error{"sort is not valid UTF-8"};
  Compiled out;
  // A blank sort is valid and gives an empty ORDER BY list, unlike a blank filter.
  if (trim(sort).empty()) return out;
  Compiler compiler(ctx);
  std::size_t items = 0;
  std::size_t start = 0;
  // `<=` lets a trailing comma produce one more, empty, item. For example, "a," fails with "empty
  // sort item".
  while (start <= sort.size()) {
    auto comma = sort.find(',', start);
    if (comma == std::string_view::npos) comma = sort.size();
    std::string_view item = trim(sort.substr(start, comma - start));
    start = comma + 1;
    if (++items > kMaxSortItems) return Error{"too many sort items"};
    if (item.empty()) return Error{"empty sort item"};
    if (item.size() > kMaxSortItemLength) return Error{"sort item too long"};
    bool desc = false;
    // A leading '-' means descending. '+' or no sign means ascending.
    if (item.front() == '-' || item.front() == '+') {
      desc = item.front() == '-';
      item.remove_prefix(1);
    }
    if (!out.sql.empty()) out.sql += ", ";
    if (item == "@random") {
      out.sql += "RANDOM()";
      continue;
    }
    if (item == "@rowid") {
      out.sql +=
          ctx.table_alias.empty() ? std::string("_rowid_") : quote_identifier(ctx.table_alias) + "._rowid_";
      out.sql += desc ? " DESC" : " ASC";
      continue;
    }
    // The item must be exactly one identifier of the filter language.
    Lexer lexer(item);
    Token name, end;
    // The item must lex to exactly one identifier spanning all of it. "a b" or a quoted text is
    // rejected.
    if (!lexer.next(name) || name.kind != TokenKind::Identifier || !lexer.next(end) ||
        end.kind != TokenKind::End || name.text.size() != item.size()) {
      return Error{"invalid sort item \"" + std::string(item) + "\""};
    }
    auto operand = compiler.resolve(name, true);
    if (!operand) return Error{compiler.error()};
    if (operand->literal() || operand->multi) return Error{"cannot sort by \"" + std::string(item) + "\""};
    out.sql += operand->expr.sql;
    // Sort parameters are the JSON paths of dotted fields, in the order their items appear.
    out.params.insert(out.params.end(), operand->expr.params.begin(), operand->expr.params.end());
    out.sql += desc ? " DESC" : " ASC";
  }
  return out;
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Embedded double quotes are doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result compile_filter(std::string_view expression, const Context& ctx) {
  // Exceptions from compilation, such as JSON or allocation errors, are turned into an Error, so
  // callers only ever get a Result.
  try {
    return compile_filter_impl(expression, ctx);
  } catch (const std::exception& e) {
    return Error{std::string("filter compilation failed: ") + e.what()};
  } catch (...) {
    return Error{"filter compilation failed"};
  }
}

Result compile_sort(std::string_view sort, const Context& ctx) {
  try {
    return compile_sort_impl(sort, ctx);
  } catch (const std::exception& e) {
    return Error{std::string("sort compilation failed: ") + e.what()};
  } catch (...) {
    return Error{"sort compilation failed"};
  }
}

}  // namespace quillo::filter
