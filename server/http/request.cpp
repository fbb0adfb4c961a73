// Request accessors, response builders and the error texts of the protocol.
#include <algorithm>

#include "http/request.hpp"
#include "quillo/common/percent_unescape.hpp"

namespace quillo::server {

std::optional<std::string> Request::query_value(std::string_view key) const {
  auto it = query.lower_bound(std::string(key));  // the first of repeated values, in arrival order
  if (it == query.end() || it->first != key) return std::nullopt;
  return it->second;
}

std::string Request::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string() : it->second;
}

namespace {

std::string form_decode(std::string_view s) {
  return percent_unescape(s, PlusSign::kSpace);
}

// Form values arrive as text; "true"/"false" and numbers that print back identically become JSON values, the
// way the reference server reads form fields.
nlohmann::json form_value(const std::string& v) {
  if (v == "true") return true;
  if (v == "false") return false;
  if (!v.empty() && (v[0] == '-' || (v[0] >= '0' && v[0] <= '9')) &&
      v.find_first_not_of("-.0123456789") == std::string::npos) {
    auto parsed = nlohmann::json::parse(v, nullptr, false);
    if (parsed.is_number()) {
      // Printed the way Go prints a float64: a whole number has no ".0".
      std::string printed = parsed.dump();
      if (parsed.is_number_float() && printed.size() > 2 && printed.compare(printed.size() - 2, 2, ".0") == 0)
        printed.resize(printed.size() - 2);
      if (printed == v) return parsed;
    }
  }
  return v;
}

nlohmann::json parse_form(std::string_view body) {
  nlohmann::json out = nlohmann::json::object();
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view part = body.substr(0, amp);
    if (!part.empty()) {
      auto eq = part.find('=');
      std::string key = form_decode(part.substr(0, eq));
      nlohmann::json value =
          form_value(eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1)));
      if (!out.contains(key)) {
        out[key] = std::move(value);
      } else {
        if (!out[key].is_array()) out[key] = nlohmann::json::array({out[key]});
        out[key].push_back(std::move(value));
      }
    }
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

nlohmann::json Request::json_body() const {
  if (std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c); }))
    return nlohmann::json::object();
  std::string type = header("content-type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0) return parse_form(body);
  // The SDK sends JSON for everything but file uploads (multipart, which no collection here needs); other
  // non-empty bodies are refused as the protocol says.
  if (!type.empty() && type.find("application/json") == std::string::npos)
    throw ApiError{400, "Unsupported Content-Type.", nlohmann::json::object()};
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) throw bad_request();
  return value;
}

std::string sentenise(std::string_view message) {
  std::string out(message);
  if (out.empty()) return out;
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  char last = out.back();
  if (last != '.' && last != '?' && last != '!') out += '.';
  return out;
}

std::string_view default_message(int status) {
  switch (status) {
    case 401:
      return "Missing or invalid authentication.";
    case 403:
      return "You are not allowed to perform this request.";
    case 404:
      return "The requested resource wasn't found.";
    case 429:
      return "Too Many Requests.";
    default:
      return "Something went wrong while processing your request.";
  }
}

ApiError bad_request(std::string_view message) {
  return {400, std::string(message.empty() ? default_message(400) : message), nlohmann::json::object()};
}
ApiError not_found(std::string_view message) {
  return {404, std::string(message.empty() ? default_message(404) : message), nlohmann::json::object()};
}
ApiError forbidden(std::string_view message) {
  return {403, std::string(message.empty() ? default_message(403) : message), nlohmann::json::object()};
}

Response Response::json(const nlohmann::json& value, int status) {
  Response r;
  r.status = status;
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Response Response::no_content() {
  Response r;
  r.status = 204;
  r.content_type.clear();
  return r;
}

Response Response::error(int status, std::string_view message, const nlohmann::json& data) {
  // Key order data, message, status, as the reference server writes them, and a trailing newline.
  std::string msg = sentenise(message.empty() ? default_message(status) : message);
  Response r;
  r.status = status;
  r.body = "{\"data\":" + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ",\"message\":" + nlohmann::json(msg).dump() + ",\"status\":" + std::to_string(status) + "}\n";
  return r;
}

}  // namespace quillo::server
