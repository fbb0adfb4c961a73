// What a route handler sees and returns, free of any HTTP library so that records, auth and realtime code can
// include it cheaply. The HTTP server (http_server.cpp) fills Request from the wire and writes Response back.
//
// Seams for the other parts of the server:
// - Auth: `Request::auth` is filled before routing by the App's `authenticate` hook (see app/app.hpp) from
// the
//   Authorization header (raw token or "Bearer <token>"). A guest has a null `record`.
// - Streaming (realtime): a handler may return a Response whose `stream` is set; the server then sends the
//   status line and headers without a length and hands the connection to `stream` until it returns.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace quillo::server {

namespace asio = boost::asio;

// The resolved caller of a request.
struct Auth {
  nlohmann::json record = nullptr;  // the caller's user record (all stored fields) or null for a guest
  std::string collection;           // the auth collection of `record` ("users")
  bool superuser = false;           // bypasses every rule (no superusers over HTTP yet)

  bool guest() const { return record.is_null(); }
  std::string id() const { return guest() ? std::string() : record.value("id", std::string()); }
  // The `@request.auth` object of the filter language: {} for a guest.
  nlohmann::json filter_value() const { return guest() ? nlohmann::json::object() : record; }
};

struct Request {
  std::string method;                             // "GET", "POST"...
  std::string path;                               // the path as sent (percent-encoded), without the query
  std::string target;                             // the raw request target, query included
  std::multimap<std::string, std::string> query;  // decoded query parameters, in order
  std::map<std::string, std::string> headers;     // lower-cased names
  std::map<std::string, std::string> params;      // path parameters of the matched route
  std::string body;                               // raw body
  std::string client_address;                     // peer IP address
  Auth auth;

  // The first value of a query parameter (the server uses only the first when repeated).
  std::optional<std::string> query_value(std::string_view key) const;
  std::string header(std::string_view lower_name) const;
  // The body as a JSON object: an empty body gives {}; a form-urlencoded body gives its fields; anything else
  // but a JSON object throws ApiError 400.
  nlohmann::json json_body() const;
};

// Writes to a streaming response. Each write is sent at once; false when the client is gone.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  virtual asio::awaitable<bool> write(std::string data) = 0;
  // Completes when the client closes the connection (or on error).
  virtual asio::awaitable<void> wait_closed() = 0;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::function<asio::awaitable<void>(ResponseStream&)> stream;

  static Response json(const nlohmann::json& value, int status = 200);
  static Response no_content();
  // The error shape {"data":{...},"message":"...","status":N} with the message sentenised.
  static Response error(int status, std::string_view message,
                        const nlohmann::json& data = nlohmann::json::object());
};

// Thrown by handlers for an error response; caught by the router.
struct ApiError {
  int status = 400;
  std::string message;
  nlohmann::json data = nlohmann::json::object();
};

// The default message of each status (Something went wrong..., The requested resource wasn't found....).
std::string_view default_message(int status);
ApiError bad_request(std::string_view message = {});  // 400, default message when empty
ApiError not_found(std::string_view message = {});    // 404
ApiError forbidden(std::string_view message = {});    // 403

// "Failed to create record." style: first letter upper-cased, a final "." unless it ends in . ? or !.
std::string sentenise(std::string_view message);

}  // namespace quillo::server
