// The change feed: after every committed create, update and delete of a record, each registered listener is
// called with the collection, the action ("create", "update", "delete") and the full stored record (hidden
// fields included; for "delete", the record as it was). Realtime subscribes here.
//
// Listeners run on the writer thread right after the commit, before the writing request is answered: they
// must be quick and must not block (post the work to your own executor). Register before the server starts
// serving.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema/schema.hpp"

namespace quillo::server {

struct ChangeEvent {
  const Collection* collection;
  std::string action;  // "create" | "update" | "delete"
  nlohmann::json record;
};

class ChangeFeed {
 public:
  using Listener = std::function<void(const ChangeEvent&)>;
  void subscribe(Listener l) {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(l));
  }
  void publish(const ChangeEvent& e) const {
    std::vector<Listener> copy;
    {
      std::lock_guard lock(mu_);
      copy = listeners_;
    }
    for (const auto& l : copy) l(e);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Listener> listeners_;
};

}  // namespace quillo::server
