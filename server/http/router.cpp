// Route matching and dispatch with the protocol's error conversion.
#include "http/router.hpp"

#include <iostream>

#include "quillo/common/percent_unescape.hpp"

namespace quillo::server {
// The leading "/" is dropped once and the rest is split before each piece is percent-decoded, so
// "%2F" stays inside its segment. An empty path gives one empty segment, and a trailing slash
// gives a trailing empty segment: "/api/x/" gives three segments and cannot match the two-segment
// pattern "/api/x".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segs;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    segs.push_back(
        percent_unescape(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segs;
}

// Pattern segments are stored undecoded, so a literal segment is compared as written against
// decoded request segments. Routes keep their registration order, and find relies on that order.
void Router::add(std::string method, std::string pattern, Handler handler) {
  Route r{std::move(method), {}, std::move(handler)};
  std::string_view p = pattern;
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = p.find('/', start);
    r.segments.emplace_back(p.substr(start, slash == std::string_view::npos ? p.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  routes_.push_back(std::move(r));
}

// Both sides must have the same number of segments. A "{name}" segment takes any non-empty decoded
// segment, and `out` may be null when only a yes/no answer is needed.
bool Router::match(const Route& r, const std::vector<std::string>& segs,
                   std::map<std::string, std::string>* out) {
  if (r.segments.size() != segs.size()) return false;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const auto& p = r.segments[i];
    if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
      if (segs[i].empty()) return false;
      if (out) (*out)[p.substr(1, p.size() - 2)] = segs[i];
    } else if (p != segs[i]) {
      return false;
    }
  }
  return true;
}

bool Router::matches_path(std::string_view path) const {
  auto segs = split_path(path);
  for (const auto& r : routes_)
    if (match(r, segs, nullptr)) return true;
  return false;
}

// The first route in registration order whose method and segments both match wins. `req.params` is
// replaced only on a match, so a failed lookup leaves it untouched.
const Router::Route* Router::find(Request& req) const {
  auto segs = split_path(req.path);
  for (const auto& r : routes_) {
    if (r.method != req.method) continue;
    std::map<std::string, std::string> params;
    if (!match(r, segs, &params)) continue;
    req.params = std::move(params);
    return &r;
  }
  return nullptr;
}

asio::awaitable<std::optional<Response>> Router::dispatch(Request& req) const {
  const Route* route = find(req);
  std::optional<Response> response;
  if (!route) co_return response;
  try {
    response = co_await route->handler(req);
  } catch (const ApiError& e) {
    response = Response::error(e.status, e.message, e.data);
  } catch (const std::exception& e) {
    // Internal failures answer 400 with the generic text, as the reference server does; the detail is logged.
    std::cerr << "quillo-server: " << req.method << " " << req.path << ": " << e.what() << "\n";
    // An empty message makes Response::error fall back to default_message(400), which has no case
    // for 400 and so gives "Something went wrong while processing your request.".
    response = Response::error(400, "");
  }
  co_return response;
}

}  // namespace quillo::server
