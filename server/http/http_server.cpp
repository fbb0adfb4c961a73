// Beast sessions: one coroutine per connection reading requests in a keep-alive loop.
#include "http/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <iostream>
#include <thread>

#include "app/app.hpp"
#include "http/public_files.hpp"
#include "quillo/common/percent_unescape.hpp"

namespace quillo::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// The deadline is set again before each request read, so it limits how long a connection may sit
// idle between requests. Streamed responses lift it with expires_never.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr std::size_t kHeaderLimit = 64 * 1024;  // a maximal filter, percent-encoded, fits

// Splits on `&`, skipping empty parts. A part without `=` maps its key to an empty value. Repeated
// keys are all kept in arrival order. For example, `a=1&&b&a=2` gives a:"1", b:"", a:"2".
std::multimap<std::string, std::string> parse_query(std::string_view q) {
  std::multimap<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    if (!part.empty()) {
      auto eq = part.find('=');
      // "+" is a space and %XX an octet, as in any query string.
      out.emplace(percent_unescape(part.substr(0, eq), PlusSign::kSpace),
                  eq == std::string_view::npos ? std::string()
                                               : percent_unescape(part.substr(eq + 1), PlusSign::kSpace));
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// Built once in serve before the accept loop starts. Every session then reads it through a
// reference.
struct Context {
  App& app;
  ServeOptions options;
  std::vector<std::string> origins;  // allowed CORS origins
};

// An exact string match, so scheme, host and port must all equal one entry.
bool origin_allowed(const Context& ctx, const std::string& origin) {
  return std::find(ctx.origins.begin(), ctx.origins.end(), origin) != ctx.origins.end();
}

// Writes raw bytes straight to the socket for streamed responses. The status line and headers are
// sent through it first, by session.
class StreamWriter : public ResponseStream {
 public:
  explicit StreamWriter(beast::tcp_stream& s) : s_(s) {}
  asio::awaitable<bool> write(std::string data) override {
    boost::system::error_code ec;
    co_await asio::async_write(s_.socket(), asio::buffer(data),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  // Returns once a read fails, which happens when the peer closes or resets the connection. Any
  // bytes the client sends meanwhile are discarded one at a time.
  asio::awaitable<void> wait_closed() override {
    char byte;
    boost::system::error_code ec;
    while (!ec)
      co_await s_.socket().async_read_some(asio::buffer(&byte, 1),
                                           asio::redirect_error(asio::use_awaitable, ec));
  }

 private:
  beast::tcp_stream& s_;
};

// Answers any path and does not check the origin. Access-Control-Allow-Origin is added later by
// session, only for listed origins. The requested headers are echoed back as allowed.
Response preflight(const Request& req) {
  Response r = Response::no_content();
  r.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, PUT, PATCH, POST, DELETE");
  std::string wanted = req.header("access-control-request-headers");
  if (!wanted.empty()) r.headers.emplace_back("Access-Control-Allow-Headers", wanted);
  r.headers.emplace_back("Access-Control-Max-Age", "86400");
  return r;
}

// HEAD requests reach this as GET, since session rewrote the method. The full target, query
// included, is handed to serve_public.
Response serve_static(const Context& ctx, const Request& req) {
  if (ctx.options.public_dir && req.method == "GET") {
    auto file = serve_public(*ctx.options.public_dir, req.target);
    if (file) return std::move(*file);
  }
  return Response::error(404, "");
}

asio::awaitable<Response> handle(Context& ctx, Request& req) {
  const bool api = req.path == "/api" || req.path.rfind("/api/", 0) == 0;
  // Preflights are answered before routing or auth resolution.
  if (req.method == "OPTIONS") co_return preflight(req);
  // Outside /api/ the router still answers the few routes registered at the root (image uploads and their
  // files, in the image-hosting service's form); everything else is the public folder.
  if (!api && !ctx.app.router().matches_path(req.path)) co_return serve_static(ctx, req);
  // Auth is resolved only for requests that reach the router; public files never look at the
  // authorization header.
  req.auth = ctx.app.resolve_auth(req.header("authorization"));
  std::optional<Response> response = co_await ctx.app.router().dispatch(req);
  if (!response) response = Response::error(404, "");
  co_return std::move(*response);
}

// Gets a fresh parser per request because Beast parsers handle one message each. The buffer lives
// across iterations so that bytes of a pipelined next request are kept.
asio::awaitable<void> session(Context& ctx, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  std::string peer;
  {
    boost::system::error_code ec;
    auto ep = stream.socket().remote_endpoint(ec);
    if (!ec) peer = ep.address().to_string();
  }
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(ctx.options.body_limit);
    parser.header_limit(kHeaderLimit);
    stream.expires_after(kIdleTimeout);
    boost::system::error_code ec;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Only the two limit errors get a reply, marked Connection: close. Timeouts, resets and
      // malformed requests end the connection silently.
      if (ec == http::error::body_limit || ec == http::error::header_limit) {
        auto r = Response::error(
            ec == http::error::body_limit ? 413 : 431,
            ec == http::error::body_limit ? "Request entity too large." : "Request header too large.");
        // HTTP/1.1 is used because the failed parse leaves no message version to echo.
        http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
        res.set(http::field::content_type, r.content_type);
        res.set(http::field::connection, "close");
        res.body() = r.body;
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      }
      break;
    }
    auto& msg = parser.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto qpos = req.target.find('?');
    req.path = req.target.substr(0, qpos);
    if (qpos != std::string::npos) req.query = parse_query(std::string_view(req.target).substr(qpos + 1));
    for (const auto& field : msg) {
      std::string name(field.name_string());
      // Header names are lowercased so lookups through req.header can use lowercase keys. Repeated
      // headers are all kept.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      req.headers.emplace(std::move(name), std::string(field.value()));
    }
    req.body = std::move(msg.body());
    req.client_address = peer;
    const bool keep_alive = msg.keep_alive();
    const bool head = req.method == "HEAD";
    // Routes only ever see GET. The body is cleared after prepare_payload, so Content-Length still
    // reports the GET body's size.
    if (head) req.method = "GET";

    Response r = co_await handle(ctx, req);

    std::string origin = req.header("origin");
    bool cors = !origin.empty() && origin_allowed(ctx, origin);
    // A streamed response has no length known up front. It is therefore written by hand with
    // Connection: close, and the connection ends once the stream returns.
    if (r.stream) {
      stream.expires_never();
      std::string head_text = "HTTP/1.1 " + std::to_string(r.status) + " " +
                              std::string(http::obsolete_reason(static_cast<http::status>(r.status))) +
                              "\r\n";
      if (!r.content_type.empty()) head_text += "Content-Type: " + r.content_type + "\r\n";
      for (const auto& [k, v] : r.headers) head_text += k + ": " + v + "\r\n";
      if (cors) head_text += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
      head_text += "Connection: close\r\n\r\n";
      StreamWriter writer(stream);
      if (co_await writer.write(std::move(head_text))) co_await r.stream(writer);
      break;
    }
    http::response<http::string_body> res{static_cast<http::status>(r.status), msg.version()};
    if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
    for (const auto& [k, v] : r.headers) res.set(k, v);
    if (cors) {
      res.set(http::field::access_control_allow_origin, origin);
      res.set(http::field::vary, "Origin");
    }
    res.keep_alive(keep_alive);
    res.body() = std::move(r.body);
    res.prepare_payload();
    if (head) res.body().clear();
    // A write error or a client that asked to close ends the loop; otherwise the next request is
    // read.
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep_alive) break;
  }
  boost::system::error_code ignored;
  // Only the sending side is shut down, so the peer sees end-of-stream after the last response.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(Context& ctx, tcp::acceptor& acceptor) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Closing the acceptor in the signal handler makes the pending accept fail; this is what
      // ends the loop.
      if (!acceptor.is_open()) co_return;
      continue;  // a failed accept (too many files, reset) must not end the server
    }
    socket.set_option(tcp::no_delay(true), ec);
    // Sessions hold ctx by reference; it lives in serve's frame until every run() call has
    // returned.
    asio::co_spawn(acceptor.get_executor(), session(ctx, std::move(socket)), asio::detached);
  }
}

}  // namespace

void serve(App& app, const ServeOptions& options, const std::function<void(unsigned short)>& on_listening) {
  asio::io_context ioc(options.threads);
  tcp::resolver resolver(ioc);
  auto endpoints = resolver.resolve(options.host, std::to_string(options.port));
  // Only the first resolved address is bound.
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor acceptor(ioc);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  // Read after binding so that port 0 reports the port the system picked, which on_listening and
  // the origins then use.
  const unsigned short port = acceptor.local_endpoint().port();

  Context ctx{app, options, {"app://localhost", "http://127.0.0.1:9002", "http://localhost:9002"}};
  std::string host = options.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  ctx.origins.push_back("http://" + host + ":" + std::to_string(port));
  if (options.host == "127.0.0.1" || options.host == "localhost")
    for (const char* h : {"127.0.0.1", "localhost"})
      ctx.origins.push_back(std::string("http://") + h + ":" + std::to_string(port));

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  asio::steady_timer grace(ioc);
  // Stops new connections at once, then stops the context 500 ms later, abandoning whatever
  // sessions are still open.
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Requests already being handled get a moment to finish; idle keep-alive connections do not hold us up.
    grace.expires_after(std::chrono::milliseconds(500));
    grace.async_wait([&](const boost::system::error_code&) { ioc.stop(); });
  });

  asio::co_spawn(ioc, accept_loop(ctx, acceptor), asio::detached);
  if (on_listening) on_listening(port);

  std::vector<std::thread> threads;
  // The calling thread runs the context too. For example, threads = 4 starts three extra threads,
  // and 0 or less runs on the calling thread alone.
  for (int i = 1; i < std::max(1, options.threads); ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : threads) t.join();
  // The writer finishes what was submitted while the I/O context still exists: its completions post there.
  app.shutdown();
}

}  // namespace quillo::server
