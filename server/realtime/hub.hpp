// The realtime hub: connected clients, their subscriptions and bound identity, and the fan-out of every
// committed change to the clients allowed to see it.
//
// Threads. The change feed calls `publish` on the writer thread; it only copies the change and posts it to
// the hub's own fan-out thread, so a slow reader or many subscribers never hold up the writer. The fan-out
// decides who sees the change (AccessPolicy::can_see, once per distinct identity and topic kind), shapes and
// serialises the payload once per distinct identity (and `fields` option), and appends it to each client's
// queue. Each client's connection (realtime.cpp) drains its own queue on its own strand.
//
// Memory. A client's queue is bounded: one that falls more than `queue_bytes` behind is disconnected (the
// client library reconnects and the interface refetches), so a stalled reader never grows the server's memory
// nor delays anyone else.
//
// Identity. The identity bound by POST /api/realtime is a snapshot of the caller (the user record with its
// business membership). When a committed change makes that snapshot wrong (the user is deleted, their
// business, role, workspace or credentials change, or a business they own or belong to appears, moves or
// disappears), the client is disconnected after its pending events are sent; it reconnects and binds afresh.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "http/request.hpp"
#include "realtime/topic.hpp"
#include "records/change_feed.hpp"

namespace quillo::server {
class App;
}

namespace quillo::server::realtime {

struct Options {
  // A stream that sent nothing for this long is closed; the client library reconnects at once.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(5);
  // Every stream ends after this long, so that a bound identity is renewed from a current token at least as
  // often (the snapshot outlives the token that bound it).
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  // Pending bytes past which a client is disconnected rather than buffered further.
  std::size_t queue_bytes = 4 * 1024 * 1024;
};

// The caller a client is bound to, immutable once made: replaced as a whole on each POST.
struct Identity {
  Auth auth;
  std::string key;  // equal keys see exactly the same events: the serialised snapshot ("" for a guest)
};

class Client {
 public:
  struct Item {
    std::shared_ptr<const std::string> event;  // the subscription string
    std::shared_ptr<const std::string> data;   // the JSON payload, shared by every client that gets it
  };
  enum class State { Open, Drain, Closed };  // Drain: send what is queued, then close

  Client(std::string id, std::string address) : id_(std::move(id)), address_(std::move(address)) {}

  const std::string& id() const { return id_; }
  const std::string& address() const { return address_; }

  // Appends an event; false (and the client is closed, its queue dropped) when it is too far behind.
  bool push(Item item, std::size_t limit);
  // Moves every queued item into `out` and says whether the stream should go on.
  State take(std::vector<Item>& out);
  // Ends the stream: at once (queue dropped) or after sending what is queued.
  void close(bool drain);
  State state();
  // `wake(false)` is called (from any thread) when items arrive or a drain is asked for, `wake(true)` when
  // the client is closed at once (its stream must stop even in the middle of a write). The stream sets it
  // while it runs and clears it when it ends.
  void set_waker(std::function<void(bool kill)> wake);

 private:
  void wake_locked();

  const std::string id_;
  const std::string address_;
  std::mutex mu_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  State state_ = State::Open;
  bool wake_pending_ = false;
  std::function<void(bool)> wake_;
};

class Hub {
 public:
  Hub(App& app, Options options);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  const Options& options() const { return options_; }

  // A new client with a fresh 40-character id, registered until `disconnect`.
  std::shared_ptr<Client> connect(const std::string& address);
  void disconnect(const std::shared_ptr<Client>& client);

  enum class SetResult { Ok, UnknownClient, OtherAddress, AuthMismatch };
  // Replaces the client's subscriptions and binds `auth` (guest -> anyone, same user -> same user).
  SetResult set_subscriptions(const std::string& client_id, const std::string& address, const Auth& auth,
                              const std::vector<std::string>& topics);

  // Called by the change feed on the writer thread: copies the change and returns at once.
  void publish(const ChangeEvent& e);

  // Stops the fan-out thread (events published afterwards are dropped). Idempotent.
  void stop();

  std::size_t client_count() const;

 private:
  struct Entry {
    std::shared_ptr<Client> client;
    std::shared_ptr<const Identity> identity;
    std::shared_ptr<const std::vector<Subscription>> subs;
  };

  void fan_out(const Collection& c, const std::string& action, const nlohmann::json& record);
  void close_outdated_identities(const Collection& c, const std::string& action,
                                 const nlohmann::json& record);
  void unindex(const std::string& client_id, const Entry& e);

  App& app_;
  Options options_;
  std::shared_ptr<const Identity> guest_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> clients_;                          // by client id
  std::unordered_map<std::string, std::unordered_set<std::string>> index_;  // subscription key -> client ids
  boost::asio::thread_pool pool_{1};
  std::atomic<bool> stopped_{false};
};

// Whether a committed change makes the identity bound to a client wrong (see the file comment).
bool identity_outdated(const Collection& c, const std::string& action, const nlohmann::json& record,
                       const Auth& auth);

}  // namespace quillo::server::realtime
