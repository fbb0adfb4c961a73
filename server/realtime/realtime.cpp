// The two realtime routes and the per-client stream loop.
//
// Each stream runs on its own strand with three branches: one drains the client's queue to the socket until
// the hub closes the client, one waits for the client to hang up, and a watchdog ends the stream after the
// idle timeout or at once when the hub drops the client (even in the middle of a write to a client that
// stopped reading). Whichever ends first cancels the others, then the client is unregistered.
#include "realtime/realtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app.hpp"

namespace quillo::server::realtime {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kMaxClientId = 255;
constexpr std::size_t kMaxTopics = 1000;
constexpr std::size_t kMaxTopicLength = 2500;

void append_event(std::string& out, const std::string& client_id, const std::string& event,
                  const std::string& data) {
  out += "id:";
  out += client_id;
  out += "\nevent:";
  out += event;
  out += "\ndata:";
  out += data;
  out += "\n\n";
}

asio::awaitable<void> watch_hangup(ResponseStream& out) {
  co_await out.wait_closed();
}

// What the branches of one stream share. They all run on the stream's strand, so plain fields are safe.
struct StreamState {
  std::shared_ptr<Client> client;
  std::chrono::milliseconds idle;
  std::chrono::steady_clock::time_point deadline;  // the last completed write plus the idle timeout
  std::chrono::steady_clock::time_point end;       // the stream's maximum lifetime
  asio::steady_timer wake;                         // cancelled when events arrive
  asio::steady_timer watchdog;  // fires at the deadline; cancelled when the client is killed
  StreamState(std::shared_ptr<Client> c, const Options& o, const asio::any_io_executor& ex)
      : client(std::move(c)),
        idle(o.idle_timeout),
        deadline(std::chrono::steady_clock::now() + o.idle_timeout),
        end(std::chrono::steady_clock::now() + o.max_lifetime),
        wake(ex),
        watchdog(ex) {
    wake.expires_at(std::chrono::steady_clock::time_point::max());
  }
};

asio::awaitable<bool> cancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

// Sends PB_CONNECT, then whatever the hub queues, until the hub closes the client.
asio::awaitable<void> pump(std::shared_ptr<StreamState> st, ResponseStream& out) {
  Client& client = *st->client;
  std::string text;
  append_event(text, client.id(), "PB_CONNECT", "{\"clientId\":\"" + client.id() + "\"}");
  if (!co_await out.write(std::move(text))) co_return;
  st->deadline = std::chrono::steady_clock::now() + st->idle;
  std::vector<Client::Item> items;
  for (;;) {
    items.clear();
    Client::State state = client.take(items);
    if (!items.empty()) {
      text = std::string();
      for (const auto& item : items) append_event(text, client.id(), *item.event, *item.data);
      items.clear();
      if (!co_await out.write(std::move(text))) co_return;
      st->deadline = std::chrono::steady_clock::now() + st->idle;
      continue;
    }
    if (state != Client::State::Open) co_return;
    boost::system::error_code ec;
    co_await st->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (co_await cancelled()) co_return;
  }
}

// Ends the stream when nothing was sent for the idle timeout (a write stuck on a client that stopped reading
// counts as nothing sent), at its maximum lifetime, or when the hub killed the client.
asio::awaitable<void> watchdog(std::shared_ptr<StreamState> st) {
  for (;;) {
    if (st->client->state() == Client::State::Closed) co_return;
    const auto at = std::min(st->deadline, st->end);
    if (std::chrono::steady_clock::now() >= at) co_return;
    st->watchdog.expires_at(at);
    boost::system::error_code ec;
    co_await st->watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (co_await cancelled()) co_return;
  }
}

asio::awaitable<void> run_stream(std::shared_ptr<Hub> hub, std::shared_ptr<Client> client,
                                 ResponseStream& out) {
  using namespace asio::experimental::awaitable_operators;
  // Unregisters the client however the stream ends, including when the server stops mid-stream.
  struct Unregister {
    std::shared_ptr<Hub> hub;
    std::shared_ptr<Client> client;
    ~Unregister() { hub->disconnect(client); }
  } unregister{hub, client};

  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<StreamState>(client, hub->options(), ex);
  client->set_waker([ex, st](bool kill) {
    asio::post(ex, [st, kill] {
      st->wake.cancel();
      if (kill) st->watchdog.cancel();
    });
  });
  co_await (watch_hangup(out) || pump(st, out) || watchdog(st));
}

nlohmann::json field_error(const char* code, const std::string& message) {
  return {{"code", code}, {"message", message}};
}

asio::awaitable<Response> open_stream(std::shared_ptr<Hub> hub, Request& req) {
  Response r;
  r.content_type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("X-Accel-Buffering", "no");
  std::string address = req.client_address;
  r.stream = [hub, address](ResponseStream& out) -> asio::awaitable<void> {
    auto client = hub->connect(address);
    // The socket is used by two branches at once: they must not run on two I/O threads together.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::co_spawn(strand, run_stream(hub, client, out), asio::use_awaitable);
  };
  co_return r;
}

asio::awaitable<Response> set_subscriptions(std::shared_ptr<Hub> hub, Request& req) {
  nlohmann::json body = req.json_body();
  nlohmann::json errors = nlohmann::json::object();
  std::string client_id;
  if (auto it = body.find("clientId"); it != body.end() && it->is_string())
    client_id = it->get<std::string>();
  if (client_id.empty())
    errors["clientId"] = field_error("validation_required", "Cannot be blank.");
  else if (client_id.size() > kMaxClientId)
    errors["clientId"] =
        field_error("validation_length_out_of_range", "The length must be between 1 and 255.");

  std::vector<std::string> topics;
  if (auto it = body.find("subscriptions"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) {
      errors["subscriptions"] = field_error("validation_invalid_value", "Invalid value.");
    } else if (it->size() > kMaxTopics) {
      errors["subscriptions"] =
          field_error("validation_length_too_long", "The length must be no more than 1000.");
    } else {
      nlohmann::json item_errors = nlohmann::json::object();
      for (std::size_t i = 0; i < it->size(); ++i) {
        const auto& t = (*it)[i];
        if (!t.is_string()) {
          item_errors[std::to_string(i)] = field_error("validation_invalid_value", "Invalid value.");
        } else if (t.get_ref<const std::string&>().size() > kMaxTopicLength) {
          item_errors[std::to_string(i)] =
              field_error("validation_length_too_long", "The length must be no more than 2500.");
        } else {
          topics.push_back(t.get<std::string>());
        }
      }
      if (!item_errors.empty()) errors["subscriptions"] = std::move(item_errors);
    }
  }
  if (!errors.empty()) throw ApiError{400, std::string(default_message(400)), std::move(errors)};

  switch (hub->set_subscriptions(client_id, req.client_address, req.auth, topics)) {
    case Hub::SetResult::Ok:
      break;
    case Hub::SetResult::UnknownClient:
      throw not_found("Missing or invalid client id.");
    case Hub::SetResult::OtherAddress:
      throw bad_request("Invalid realtime client.");
    case Hub::SetResult::AuthMismatch:
      throw forbidden("The current and the previous request authorization don't match.");
  }
  co_return Response::no_content();
}

}  // namespace

Handle install_realtime(App& app, Options options) {
  auto hub = std::make_shared<Hub>(app, options);
  app.feed().subscribe([hub](const ChangeEvent& e) { hub->publish(e); });
  app.router().add("GET", "/api/realtime", [hub](Request& req) { return open_stream(hub, req); });
  app.router().add("POST", "/api/realtime", [hub](Request& req) { return set_subscriptions(hub, req); });
  return Handle(hub);
}

}  // namespace quillo::server::realtime
