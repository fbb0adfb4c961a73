// Sliding-window counter of failed sign-ins per identity and per client address.
#include "quillo/auth/rate_limiter.hpp"

#include <algorithm>

namespace quillo::auth {
namespace {

// Folds ASCII letters only, so "Alice" and "ALICE" share one identity counter. Client addresses
// are used as given.
std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Each limit is raised to at least 1. With max_keys at 1 or more, prune's eviction step only runs
// on a non-empty table. With per-identity and per-address limits at 1 or more, add always keeps
// the failure it has just recorded.
SignInLimiter::SignInLimiter(Limits limits) : limits_(limits) {
  limits_.per_identity = std::max<std::size_t>(limits_.per_identity, 1);
  limits_.per_address = std::max<std::size_t>(limits_.per_address, 1);
  limits_.max_keys = std::max<std::size_t>(limits_.max_keys, 1);
}

// Drops failures that have aged out of the window. A key with none left is erased, and a missing
// key is always allowed. With limit 5 and five live failures, 5 < 5 is false, so the sign-in is
// refused.
bool SignInLimiter::under_limit(Table& table, const std::string& key, std::size_t limit,
                                Clock::time_point now) {
  const auto it = table.find(key);
  if (it == table.end()) return true;
  auto& times = it->second;
  while (!times.empty() && now - times.front() >= limits_.window) times.pop_front();
  if (times.empty()) {
    table.erase(it);
    return true;
  }
  return times.size() < limit;
}

// Runs only from add, when a new key would reach max_keys. It first drops every key whose newest
// failure has left the window.
void SignInLimiter::prune(Table& table, Clock::time_point now) {
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.empty() || now - it->second.back() >= limits_.window) {
      it = table.erase(it);
    } else {
      ++it;
    }
  }
  // The table can still be at capacity after the sweep. In that case the key with the oldest
  // latest failure is evicted, which frees exactly one slot.
  if (table.size() < limits_.max_keys) return;
  // Still full of live keys: drop the one whose latest failure is oldest.
  auto oldest = table.begin();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->second.back() < oldest->second.back()) oldest = it;
  }
  table.erase(oldest);
}

void SignInLimiter::add(Table& table, const std::string& key, std::size_t limit, Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) {
    // Pruning happens only before a new key is inserted, so a table never grows past max_keys.
    if (table.size() >= limits_.max_keys) prune(table, now);
    it = table.emplace(key, std::deque<Clock::time_point>{}).first;
  }
  auto& times = it->second;
  while (!times.empty() && now - times.front() >= limits_.window) times.pop_front();
  times.push_back(now);
  // Only the newest `limit` failures decide whether the key is blocked.
  while (times.size() > limit) times.pop_front();
}

bool SignInLimiter::allowed(std::string_view identity, std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Both checks run even when the first fails, so each table is cleaned of expired failures on
  // every call.
  const bool identity_ok = under_limit(identities_, fold(identity), limits_.per_identity, now);
  const bool address_ok = under_limit(addresses_, std::string(address), limits_.per_address, now);
  return identity_ok && address_ok;
}

void SignInLimiter::record_failure(std::string_view identity, std::string_view address,
                                   Clock::time_point now) {
  std::lock_guard lock(mutex_);
  add(identities_, fold(identity), limits_.per_identity, now);
  add(addresses_, std::string(address), limits_.per_address, now);
}

// Clears only the identity's failures. The address keeps its count, so repeated failures from one
// address across many identities still block it.
void SignInLimiter::record_success(std::string_view identity) {
  std::lock_guard lock(mutex_);
  identities_.erase(fold(identity));
}

std::size_t SignInLimiter::tracked_keys() const {
  std::lock_guard lock(mutex_);
  return identities_.size() + addresses_.size();
}

}  // namespace quillo::auth
