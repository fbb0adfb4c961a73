// Realtime over server-sent events: GET /api/realtime opens a client's stream (PB_CONNECT first, then one
// event per matching subscription and change, every event carrying the client's id), POST /api/realtime
// replaces that client's subscriptions and binds the caller's identity. main.cpp calls install_realtime once,
// after the access policy is in place and before serving, and keeps the returned handle until serving ended:
// dropping it stops the fan-out thread before the App (and its policy) goes away.
#pragma once

#include <memory>

#include "realtime/hub.hpp"

namespace quillo::server {
class App;
}

namespace quillo::server::realtime {

class Handle {
 public:
  explicit Handle(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  Handle(Handle&&) = default;
  Handle& operator=(Handle&&) = default;
  ~Handle() {
    if (hub_) hub_->stop();
  }
  Hub& hub() { return *hub_; }

 private:
  std::shared_ptr<Hub> hub_;
};

[[nodiscard]] Handle install_realtime(App& app, Options options = {});

}  // namespace quillo::server::realtime
