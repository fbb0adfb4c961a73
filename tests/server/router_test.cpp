// Route matching, path decoding, and the error shape and texts of the protocol.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/router.hpp"

namespace quillo::server {
namespace {

// Runs the dispatch coroutine to completion on a private io_context and returns its result. An
// empty optional means no route matched.
std::optional<Response> run(const Router& router, Request& req) {
  asio::io_context ioc;
  auto f = asio::co_spawn(ioc, router.dispatch(req), asio::use_future);
  ioc.run();
  return f.get();
}

// The handler echoes the captured path parameters as a JSON object, so a test can compare what
// each placeholder captured.
Handler echo_params() {
  return [](Request& req) -> asio::awaitable<Response> {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : req.params) j[k] = v;
    co_return Response::json(j);
  };
}

// A route matches only on both the method and the whole pattern. Each {name} takes exactly one
// non-empty segment, so a trailing slash, an empty segment or an extra segment all fail. Segments
// are percent-decoded after splitting, which is why "a%2Fb" arrives as the single value "a/b".
TEST(Router, MatchesMethodAndPatternAndDecodesSegments) {
  Router router;
  router.add("GET", "/api/collections/{collection}/records", echo_params());
  router.add("GET", "/api/collections/{collection}/records/{id}", echo_params());
  router.add("DELETE", "/api/collections/{collection}/records/{id}", echo_params());
  struct Case {
    std::string method, path;
    bool matched;
    nlohmann::json params;
  };
  const Case cases[] = {
      {"GET", "/api/collections/stock/records", true, {{"collection", "stock"}}},
      {"GET", "/api/collections/my%20col/records/abc", true, {{"collection", "my col"}, {"id", "abc"}}},
      {"GET", "/api/collections/a%2Fb/records/x", true, {{"collection", "a/b"}, {"id", "x"}}},
      {"DELETE", "/api/collections/stock/records/abc", true, {{"collection", "stock"}, {"id", "abc"}}},
      {"POST", "/api/collections/stock/records/abc", false, nullptr},
      {"GET", "/api/collections/stock/records/", false, nullptr},
      {"GET", "/api/collections//records", false, nullptr},
      {"GET", "/api/collections/stock/records/a/b", false, nullptr},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    auto r = run(router, req);
    // ASSERT stops the row before r is dereferenced when the match outcome itself is wrong.
    ASSERT_EQ(r.has_value(), c.matched) << c.method << " " << c.path;
    if (r) {
      EXPECT_EQ(nlohmann::json::parse(r->body), c.params) << c.path;
    }
  }
}

// dispatch turns whatever a handler throws into a response. An ApiError keeps its status, message
// and data. Any other exception becomes a 400 with a generic message and empty data. not_found()
// yields a 404. Bodies are compact JSON with keys in alphabetical order, followed by a newline.
TEST(Router, TurnsErrorsIntoTheProtocolShape) {
  Router router;
  router.add("GET", "/api/error", [](Request&) -> asio::awaitable<Response> {
    throw ApiError{400,
                   "Failed to create record.",
                   {{"id", {{"code", "validation_not_unique"}, {"message", "Value must be unique."}}}}};
    // The unreachable co_return is what makes the lambda a coroutine returning an awaitable.
    co_return Response{};
  });
  router.add("GET", "/api/crash", [](Request&) -> asio::awaitable<Response> {
    throw std::runtime_error("disk on fire");
    co_return Response{};
  });
  router.add("GET", "/api/missing", [](Request&) -> asio::awaitable<Response> {
    throw not_found();
    co_return Response{};
  });
  const std::pair<const char*, std::string> cases[] = {
      {"/api/error",
       R"({"data":{"id":{"code":"validation_not_unique","message":"Value must be unique."}},"message":"Failed to create record.","status":400})"
       "\n"},
      {"/api/crash",
       R"({"data":{},"message":"Something went wrong while processing your request.","status":400})"
       "\n"},
      {"/api/missing", R"({"data":{},"message":"The requested resource wasn't found.","status":404})"
                       "\n"},
  };
  for (const auto& [path, body] : cases) {
    Request req;
    req.method = "GET";
    req.path = path;
    auto r = run(router, req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, body) << path;
  }
}

// sentenise capitalises the first letter and adds a full stop unless the text already ends in
// punctuation; empty text stays empty. An error with an empty message falls back to
// default_message for its status, here "Too Many Requests." for 429.
TEST(Messages, AreSentenised) {
  const std::pair<const char*, const char*> cases[] = {
      {"failed to create record", "Failed to create record."},
      {"Too Many Requests.", "Too Many Requests."},
      {"Really?", "Really?"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sentenise(in), out);
  EXPECT_EQ(default_message(403), "You are not allowed to perform this request.");
  EXPECT_EQ(default_message(401), "Missing or invalid authentication.");
  EXPECT_EQ(Response::error(429, "").body, R"({"data":{},"message":"Too Many Requests.","status":429})"
                                           "\n");
}

// Form decoding turns "+" into a space and "%26" into "&", collects a repeated key into an array,
// and keeps an empty value as "". "12" and "true" become a number and a bool, while "1.0" and
// "0001" remain strings.
TEST(RequestBody, FormFieldsBecomeJsonValues) {
  Request req;
  req.headers["content-type"] = "application/x-www-form-urlencoded";
  req.body = "name=Riz+blanc&qty=12&price=1.0&ok=true&code=0001&tag=a&tag=b%26c&empty=";
  nlohmann::json expected = {{"name", "Riz blanc"}, {"qty", 12},           {"price", "1.0"}, {"ok", true},
                             {"code", "0001"},      {"tag", {"a", "b&c"}}, {"empty", ""}};
  EXPECT_EQ(req.json_body(), expected);
}

// A status of 0 means json_body must succeed with an object. An empty or blank body gives an
// object whatever the type. A missing type is read as JSON, and parameters after ";" are ignored.
// A top-level array, malformed JSON and multipart bodies each give 400.
TEST(RequestBody, EmptyIsAnObjectOtherShapesAre400) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"", "application/json", 0},
      {"  ", "text/plain", 0},
      {R"({"a":1})", "application/json", 0},
      {R"({"a":1})", "application/json; charset=utf-8", 0},
      {R"({"a":1})", "", 0},
      {"[1]", "application/json", 400},
      {"{bad", "application/json", 400},
      {"a=1", "application/x-www-form-urlencoded", 0},
      {"a=1", "multipart/form-data; boundary=x", 400},
  };
  for (const auto& [body, type, status] : cases) {
    Request req;
    req.body = body;
    // The row with an empty type sends no content-type header at all.
    if (*type) req.headers["content-type"] = type;
    try {
      auto j = req.json_body();
      EXPECT_EQ(status, 0) << body;
      EXPECT_TRUE(j.is_object());
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, status) << body;
    }
  }
}

}  // namespace
}  // namespace quillo::server
