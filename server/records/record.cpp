// Field coercion and record conversion.
#include "records/record.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace quillo::server {
namespace {

// Go's strconv.ParseBool, the reference server's lenient bool cast.
bool parse_bool_text(const std::string& s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

double to_number(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return 0;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) return 0;  // junk becomes 0, as the cast does
    return d;
  }
  return 0;
}

std::string to_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return number_value(v.get<double>()).dump();
  return v.dump();
}

nlohmann::json to_list(const nlohmann::json& v) {
  nlohmann::json items = nlohmann::json::array();
  auto push = [&](const nlohmann::json& item) {
    std::string s = to_text(item);
    if (s.empty()) return;
    for (const auto& existing : items)
      if (existing == s) return;
    items.push_back(std::move(s));
  };
  if (v.is_array()) {
    for (const auto& item : v) push(item);
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    auto parsed = (!s.empty() && s[0] == '[') ? nlohmann::json::parse(s, nullptr, false) : nlohmann::json();
    if (parsed.is_array()) {
      for (const auto& item : parsed) push(item);
    } else {
      push(v);
    }
  } else if (!v.is_null()) {
    push(v);
  }
  return items;
}

nlohmann::json to_json_value(const nlohmann::json& v) {
  if (!v.is_string()) return v;
  const auto& s = v.get_ref<const std::string&>();
  if (s == "null") return nullptr;
  if (s == "true") return true;
  if (s == "false") return false;
  if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '"' ||
                     s[0] == '[' || s[0] == '{')) {
    auto parsed = nlohmann::json::parse(s, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  return v;
}

bool read_int(std::string_view s, std::size_t pos, std::size_t len, int& out) {
  if (pos + len > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + len; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::string format_time(std::int64_t unix_ms) {
  std::time_t secs = static_cast<std::time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  int ms = static_cast<int>(unix_ms - static_cast<std::int64_t>(secs) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

}  // namespace

nlohmann::json number_value(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
    return static_cast<std::int64_t>(d);
  if (!std::isfinite(d)) return 0;
  return d;
}

std::string now_text() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return format_time(ms.count());
}

std::string generate_id() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  id.reserve(15);
  unsigned char buf[64];
  while (id.size() < 15) {
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("RAND_bytes failed");
    for (unsigned char b : buf) {
      if (b >= 252) continue;  // 252 = 7 * 36: rejection keeps the choice uniform
      id += kAlphabet[b % 36];
      if (id.size() == 15) break;
    }
  }
  return id;
}

std::optional<nlohmann::json> check_id(std::string_view id) {
  if (id.size() < 15)
    return nlohmann::json{{"code", "validation_min_text_constraint"},
                          {"message", "Must be at least 15 character(s)."},
                          {"params", {{"min", 15}}}};
  if (id.size() > 15)
    return nlohmann::json{{"code", "validation_max_text_constraint"},
                          {"message", "Must be no more than 15 character(s)."},
                          {"params", {{"max", 15}}}};
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return nlohmann::json{{"code", "validation_invalid_format"}, {"message", "Invalid value format."}};
  return std::nullopt;
}

std::string normalize_date(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  int y, mo, d, h = 0, mi = 0, sec = 0, ms = 0;
  if (!read_int(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !read_int(s, 5, 2, mo) || s[7] != '-' ||
      !read_int(s, 8, 2, d))
    return {};
  std::size_t pos = 10;
  int offset_minutes = 0;
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return {};
    if (!read_int(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !read_int(s, pos + 4, 2, mi))
      return {};
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!read_int(s, pos + 1, 2, sec)) return {};
      pos += 3;
    }
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      int digits = 0;
      ms = 0;
      while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        if (digits < 3) ms = ms * 10 + (s[pos] - '0');
        ++digits;
        ++pos;
      }
      if (digits == 0) return {};
      for (int i = digits; i < 3; ++i) ms *= 10;
    }
    if (pos < s.size()) {
      if (s[pos] == 'Z' && pos + 1 == s.size()) {
        // UTC
      } else if ((s[pos] == '+' || s[pos] == '-') && s.size() - pos == 6 && s[pos + 3] == ':') {
        int oh, om;
        if (!read_int(s, pos + 1, 2, oh) || !read_int(s, pos + 4, 2, om)) return {};
        offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
      } else {
        return {};
      }
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return {};
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset_minutes * 60;
  return format_time(secs * 1000 + ms);
}

nlohmann::json default_value(const Field& f) {
  switch (f.type) {
    case FieldType::Number:
      return 0;
    case FieldType::Bool:
      return false;
    case FieldType::Json:
      return nullptr;
    case FieldType::List:
      return nlohmann::json::array();
    default:
      return "";
  }
}

nlohmann::json coerce(const Field& f, const nlohmann::json& v) {
  switch (f.type) {
    case FieldType::Text:
    case FieldType::Email:
      return to_text(v);
    case FieldType::Number:
      return number_value(to_number(v));
    case FieldType::Bool:
      if (v.is_boolean()) return v;
      if (v.is_string()) return parse_bool_text(v.get<std::string>());
      if (v.is_number()) return v.get<double>() != 0;
      return false;
    case FieldType::Date:
      return v.is_string() ? normalize_date(v.get<std::string>()) : std::string();
    case FieldType::Json:
      return to_json_value(v);
    case FieldType::List:
      return to_list(v);
  }
  return v;
}

SqlValue to_sql(const Field& f, const nlohmann::json& v) {
  switch (f.type) {
    case FieldType::Number:
      return v.is_number() ? v.get<double>() : 0.0;
    case FieldType::Bool:
      return static_cast<std::int64_t>(v.is_boolean() && v.get<bool>() ? 1 : 0);
    case FieldType::Json:
      return v.is_null() ? SqlValue(nullptr) : SqlValue(v.dump());
    case FieldType::List:
      return v.is_array() ? v.dump() : std::string("[]");
    default:
      return v.is_string() ? v.get<std::string>() : to_text(v);
  }
}

nlohmann::json from_column(const Field& f, const Stmt& s, int col) {
  switch (f.type) {
    case FieldType::Number:
      return s.is_null(col) ? nlohmann::json(0) : number_value(s.real(col));
    case FieldType::Bool:
      return !s.is_null(col) && s.int64(col) != 0;
    case FieldType::Json: {
      if (s.is_null(col)) return nullptr;
      auto v = nlohmann::json::parse(s.text(col), nullptr, false);
      return v.is_discarded() ? nlohmann::json(nullptr) : v;
    }
    case FieldType::List: {
      auto v = s.is_null(col) ? nlohmann::json() : nlohmann::json::parse(s.text(col), nullptr, false);
      return v.is_array() ? v : nlohmann::json::array();
    }
    default:
      return s.text(col);
  }
}

nlohmann::json blank_record(const Collection& c, const std::string& id, const std::string& now) {
  nlohmann::json r = nlohmann::json::object();
  r["id"] = id;
  r["created"] = now;
  r["updated"] = now;
  for (const auto& f : c.fields) r[f.name] = default_value(f);
  return r;
}

nlohmann::json public_record(const Collection& c, const nlohmann::json& record) {
  nlohmann::json out = record;
  for (const auto& f : c.fields)
    if (f.hidden) out.erase(f.name);
  out["collectionId"] = c.id;
  out["collectionName"] = c.name;
  return out;
}

void apply_body(const Collection& c, const nlohmann::json& body, nlohmann::json& record) {
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.size() < b.size(); });
  for (const auto& key : keys) {
    std::string name = key;
    char modifier = 0;  // '+' append, '^' prepend, '-' remove
    if (!name.empty() && name.back() == '+') {
      modifier = '+';
      name.pop_back();
    } else if (!name.empty() && name.back() == '-') {
      modifier = '-';
      name.pop_back();
    } else if (!name.empty() && name.front() == '+') {
      modifier = '^';
      name.erase(0, 1);
    }
    const Field* f = c.field(name);
    if (!f || f->hidden || name == "id" || name == "created" || name == "updated") continue;
    const auto& value = body[key];
    if (!modifier) {
      record[name] = coerce(*f, value);
    } else if (f->type == FieldType::List) {
      nlohmann::json current = record.contains(name) ? record[name] : nlohmann::json::array();
      nlohmann::json given = to_list(value);
      if (modifier == '-') {
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& item : current)
          if (std::find(given.begin(), given.end(), item) == given.end()) kept.push_back(item);
        record[name] = std::move(kept);
      } else {
        nlohmann::json merged = nlohmann::json::array();
        const auto& first = modifier == '+' ? current : given;
        const auto& second = modifier == '+' ? given : current;
        for (const auto& item : first) merged.push_back(item);
        for (const auto& item : second) merged.push_back(item);
        record[name] = to_list(merged);
      }
    } else if (f->type == FieldType::Number && modifier != '^') {
      double current = record.contains(name) ? to_number(record[name]) : 0;
      double delta = to_number(value);
      record[name] = number_value(modifier == '+' ? current + delta : current - delta);
    }
  }
}

}  // namespace quillo::server
