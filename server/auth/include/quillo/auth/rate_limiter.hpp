// Limits failed sign-ins per identity and per client address over a sliding window, so that passwords cannot
// be guessed at speed. Memory stays bounded: each key keeps at most its limit of timestamps, and the number
// of keys is capped (expired keys go first, then the least recently failed).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillo::auth {

class SignInLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t per_identity = 5;
    std::size_t per_address = 20;
    std::chrono::seconds window{15 * 60};
    std::size_t max_keys = 20000;  // per table (identities, addresses)
  };

  SignInLimiter() : SignInLimiter(Limits{}) {}
  explicit SignInLimiter(Limits limits);

  // False when this identity or this address already reached its limit within the window: answer 429 without
  // looking at the password. Identities are compared without regard to ASCII letter case.
  bool allowed(std::string_view identity, std::string_view address, Clock::time_point now = Clock::now());

  void record_failure(std::string_view identity, std::string_view address,
                      Clock::time_point now = Clock::now());

  // A good password clears the identity's failures (the address keeps its count).
  void record_success(std::string_view identity);

  std::size_t tracked_keys() const;

 private:
  using Table = std::unordered_map<std::string, std::deque<Clock::time_point>>;

  bool under_limit(Table& table, const std::string& key, std::size_t limit, Clock::time_point now);
  void add(Table& table, const std::string& key, std::size_t limit, Clock::time_point now);
  void prune(Table& table, Clock::time_point now);

  Limits limits_;
  mutable std::mutex mutex_;
  Table identities_;
  Table addresses_;
};

}  // namespace quillo::auth
