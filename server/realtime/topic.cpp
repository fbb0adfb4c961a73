// Subscription strings: the matching key, the options query and the record shaping it asks for.
#include "realtime/topic.hpp"

#include <algorithm>

#include "quillo/common/percent_unescape.hpp"

namespace quillo::server::realtime {
namespace {

// Query values are string-cast: a filter sent as a number still reads as text.
std::string string_cast(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

void read_options(std::string_view query, Subscription& s) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && decode_query_component(part.substr(0, eq)) == "options") {
      auto options = nlohmann::json::parse(decode_query_component(part.substr(eq + 1)), nullptr, false);
      if (options.is_object()) {
        auto q = options.find("query");
        if (q != options.end() && q->is_object()) {
          if (q->contains("filter")) s.filter = string_cast((*q)["filter"]);
          if (q->contains("fields")) s.fields = string_cast((*q)["fields"]);
        }
      }
      return;  // the first `options` wins, as with any query parameter
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string decode_query_component(std::string_view s) {
  return percent_unescape(s, PlusSign::kSpace);
}

Subscription parse_subscription(std::string topic) {
  Subscription s;
  auto question = topic.find('?');
  s.key = topic.substr(0, question);
  auto slash = s.key.find('/');
  s.record_topic = slash != std::string::npos && s.key.substr(slash + 1) != "*";
  if (question != std::string::npos) read_options(std::string_view(topic).substr(question + 1), s);
  s.name = std::make_shared<const std::string>(std::move(topic));
  return s;
}

std::vector<std::string> matching_keys(const Collection& c, const std::string& id) {
  std::vector<std::string> keys;
  auto add = [&keys](std::string k) {
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(std::move(k));
  };
  for (const std::string* name : {&c.name, &c.id}) {
    if (name->empty()) continue;
    add(*name + "/" + id);
    add(*name + "/*");
    add(*name);
  }
  return keys;
}

void apply_fields(std::string_view fields, nlohmann::json& record) {
  if (fields.empty() || !record.is_object()) return;
  std::set<std::string, std::less<>> names;
  std::size_t start = 0;
  while (start <= fields.size()) {
    std::size_t comma = fields.find(',', start);
    std::string_view item =
        fields.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto first = item.find_first_not_of(" \t");
    item = first == std::string_view::npos ? std::string_view() : item.substr(first);
    item = item.substr(0, item.find_last_not_of(" \t") + 1);
    item = item.substr(0, item.find_first_of(".:"));
    if (item == "*") return;
    if (!item.empty()) names.emplace(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (auto it = record.begin(); it != record.end();) {
    if (names.count(it.key()) == 0)
      it = record.erase(it);
    else
      ++it;
  }
}

}  // namespace quillo::server::realtime
