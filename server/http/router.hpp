// Routes: method + path pattern -> coroutine handler. Patterns are "/"-separated with "{name}" segments
// ("/api/collections/{collection}/records/{id}"); a segment matches one decoded path segment. Other parts of
// the server (auth, realtime, companion endpoints) add their routes on the App's router before it serves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/request.hpp"

namespace quillo::server {

using Handler = std::function<asio::awaitable<Response>(Request&)>;

class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);

  // Finds the route, fills `req.params`, runs the handler and turns ApiError and other exceptions into error
  // responses. nullopt when no route matches (the server then tries the public folder or answers 404).
  asio::awaitable<std::optional<Response>> dispatch(Request& req) const;

  // True when some route matches the path whatever the method (used to answer 404 vs 405-like cases alike).
  bool matches_path(std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  const Route* find(Request& req) const;
  static bool match(const Route& r, const std::vector<std::string>& segs,
                    std::map<std::string, std::string>* out);
  std::vector<Route> routes_;
};

// Splits a raw path into percent-decoded segments ("/a/b%20c/" -> {"a","b c",""}).
std::vector<std::string> split_path(std::string_view path);

}  // namespace quillo::server
