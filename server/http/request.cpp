// Request accessors, response builders and the error texts of the protocol.
#include <algorithm>

#include "http/request.hpp"

namespace quillo::server {

std::optional<std::string> Request::query_value(std::string_view key) const {
  auto it = query.find(std::string(key));
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::string Request::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string() : it->second;
}

nlohmann::json Request::json_body() const {
  if (std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c); }))
    return nlohmann::json::object();
  std::string type = header("content-type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  // The SDK sends JSON for everything but file uploads; other non-empty bodies are refused as the protocol
  // says.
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
