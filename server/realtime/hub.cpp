// Client registry, subscription index, fan-out of changes and the per-client bounded queues.
#include "realtime/hub.hpp"

#include <boost/asio/post.hpp>
#include <iostream>

#include <quillo/auth/random.hpp>

#include "app/app.hpp"
#include "records/filter_context.hpp"
#include "records/record.hpp"
#include "records/table.hpp"

namespace quillo::server::realtime {

namespace asio = boost::asio;

// ---- Client ----------------------------------------------------------------------------------------------

bool Client::push(Item item, std::size_t limit) {
  std::lock_guard lock(mu_);
  // A closed client accepts nothing. The false return makes fan_out stop pushing to it.
  if (state_ == State::Closed) return false;
  // The cost counts the event, payload and client id sizes plus a constant. It is added before the
  // check, so the item that crosses the limit is dropped too.
  queued_bytes_ += item.event->size() + item.data->size() + id_.size() + 24;
  // Overflow closes the client at once: the queue is dropped and wake(true) stops the stream even
  // mid-write. With the default queue_bytes this happens past 4 MiB pending.
  if (queued_bytes_ > limit) {
    queue_.clear();
    queued_bytes_ = 0;
    state_ = State::Closed;
    if (wake_) wake_(true);
    return false;
  }
  queue_.push_back(std::move(item));
  wake_locked();
  return true;
}

// wake_pending_ is cleared first so a push after this call schedules a fresh wake. Drain still
// hands out what is queued and only returns non-Open, which makes pump end once the queue is
// empty.
Client::State Client::take(std::vector<Item>& out) {
  std::lock_guard lock(mu_);
  wake_pending_ = false;
  if (state_ != State::Closed) {
    for (auto& item : queue_) out.push_back(std::move(item));
  }
  queue_.clear();
  queued_bytes_ = 0;
  return state_;
}

// Calls on a closed client do nothing. A drain keeps the queue and wakes the stream so it sends
// the rest.
void Client::close(bool drain) {
  std::lock_guard lock(mu_);
  if (state_ == State::Closed) return;
  if (drain) {
    state_ = State::Drain;
    wake_locked();
  } else {
    state_ = State::Closed;
    queue_.clear();
    queued_bytes_ = 0;
    if (wake_) wake_(true);
  }
}

Client::State Client::state() {
  std::lock_guard lock(mu_);
  return state_;
}

// Resets wake_pending_ so the first wake after installing a new waker is delivered. An empty
// function turns wakes off.
void Client::set_waker(std::function<void(bool)> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
  wake_pending_ = false;
}

void Client::wake_locked() {
  // One wake-up in flight is enough: the stream takes the whole queue each time it runs.
  if (wake_ && !wake_pending_) {
    wake_pending_ = true;
    wake_(false);
  }
}

// ---- Hub -------------------------------------------------------------------------------------------------

Hub::Hub(App& app, Options options)
    : app_(app), options_(options), guest_(std::make_shared<const Identity>()) {}

// stop lets queued fan-out tasks, which capture this, go unrun, and join waits for any running one
// before members are destroyed.
Hub::~Hub() {
  stop();
}

void Hub::stop() {
  // Set first so publish posts nothing further.
  stopped_ = true;
  pool_.stop();
  pool_.join();
}

std::size_t Hub::client_count() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

// Ids are redrawn until unused. A new client shares the guest identity and has no subscriptions
// until set_subscriptions.
std::shared_ptr<Client> Hub::connect(const std::string& address) {
  std::lock_guard lock(mu_);
  std::string id;
  do {
    id = quillo::auth::random_alphanumeric(40);
  } while (clients_.count(id) != 0);
  auto client = std::make_shared<Client>(id, address);
  clients_.emplace(id, Entry{client, guest_, std::make_shared<const std::vector<Subscription>>()});
  return client;
}

// The caller holds mu_. Empty sets are erased, so index_ only holds keys that someone still
// listens on.
void Hub::unindex(const std::string& client_id, const Entry& e) {
  for (const auto& s : *e.subs) {
    auto it = index_.find(s.key);
    if (it == index_.end()) continue;
    it->second.erase(client_id);
    if (it->second.empty()) index_.erase(it);
  }
}

// The waker is cleared before closing, so close(false) wakes nobody. A second call finds the entry
// gone, or owned by another Client, and returns.
void Hub::disconnect(const std::shared_ptr<Client>& client) {
  client->set_waker({});
  client->close(false);
  std::lock_guard lock(mu_);
  auto it = clients_.find(client->id());
  if (it == clients_.end() || it->second.client != client) return;
  unindex(it->first, it->second);
  clients_.erase(it);
}

namespace {

// Compares only the superuser flag, collection and id, so a refreshed snapshot of the same user
// still matches.
bool same_caller(const Auth& a, const Auth& b) {
  return a.superuser == b.superuser && a.collection == b.collection && a.id() == b.id();
}

}  // namespace

Hub::SetResult Hub::set_subscriptions(const std::string& client_id, const std::string& address,
                                      const Auth& auth, const std::vector<std::string>& topics) {
  // Parsed outside the lock: options are percent-decoded and JSON-parsed.
  auto subs = std::make_shared<std::vector<Subscription>>();
  subs->reserve(topics.size());
  for (const auto& t : topics) subs->push_back(parse_subscription(t));
  // Guests share guest_, whose key is empty. Others get "S" or "U" plus the compact record dump,
  // so equal snapshots share verdicts and payloads in fan_out.
  std::shared_ptr<const Identity> identity = guest_;
  if (!auth.guest() || auth.superuser) {
    auto made = std::make_shared<Identity>();
    made->auth = auth;
    made->key = (auth.superuser ? "S" : "U") +
                auth.record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    identity = std::move(made);
  }

  std::lock_guard lock(mu_);
  auto it = clients_.find(client_id);
  if (it == clients_.end()) return SetResult::UnknownClient;
  Entry& e = it->second;
  if (e.client->address() != address) return SetResult::OtherAddress;
  const Auth& bound = e.identity->auth;
  // A guest-bound client may be rebound to anyone. A bound caller may only be rebound to the same
  // caller, which still replaces the snapshot.
  if ((!bound.guest() || bound.superuser) && !same_caller(bound, auth)) return SetResult::AuthMismatch;
  // Old keys are removed before the new ones are added, so topics left out of this call stop
  // receiving. An empty list leaves the client with no keys.
  unindex(client_id, e);
  e.identity = std::move(identity);
  e.subs = std::move(subs);
  for (const auto& s : *e.subs) index_[s.key].insert(client_id);
  return SetResult::Ok;
}

void Hub::publish(const ChangeEvent& e) {
  if (stopped_ || e.collection == nullptr) return;
  {
    // Nobody listening and no identity to check: nothing to copy or post.
    std::lock_guard lock(mu_);
    if (clients_.empty()) return;
  }
  // fan_out runs before close_outdated_identities, so this change's events are queued before a
  // drain begins. Exceptions are logged so the pool thread keeps running.
  asio::post(pool_, [this, c = e.collection, action = e.action, record = e.record] {
    try {
      fan_out(*c, action, record);
      close_outdated_identities(*c, action, record);
    } catch (const std::exception& ex) {
      std::cerr << "quillo-server: realtime fan-out failed: " << ex.what() << "\n";
    }
  });
}

namespace {

// The options filter of a subscription, checked against the changed record like a list filter. Like the
// reference server, a filter naming superuser-only identifiers, or one that does not compile, silently
// delivers nothing.
bool options_filter_matches(Db& db, const Collection& c, const Auth& auth, const std::string& filter,
                            const nlohmann::json& record) {
  if (!auth.superuser &&
      (filter.find("@collection.") != std::string::npos || filter.find("@request.") != std::string::npos))
    return false;
  auto result = quillo::filter::compile_filter(filter, filter_context(c, auth));
  auto* compiled = std::get_if<quillo::filter::Compiled>(&result);
  if (!compiled) return false;
  return record_matches(db, c, record, compiled->sql, to_sql_params(compiled->params));
}

}  // namespace

void Hub::fan_out(const Collection& c, const std::string& action, const nlohmann::json& record) {
  const std::string id = record.value("id", std::string());
  // Every subscription key a change to this record can match.
  const std::vector<std::string> keys = matching_keys(c, id);

  // Who subscribed to any of the keys, copied out so that the checks run without the lock.
  std::vector<Entry> targets;
  {
    std::lock_guard lock(mu_);
    std::unordered_set<std::string> seen;
    for (const auto& k : keys) {
      auto it = index_.find(k);
      if (it == index_.end()) continue;
      for (const auto& client_id : it->second) {
        // A client subscribed under several matching keys is collected once.
        if (!seen.insert(client_id).second) continue;
        auto c_it = clients_.find(client_id);
        // Entry copies hold shared_ptrs, so a set_subscriptions that replaces subs or identity
        // meanwhile leaves this pass unchanged.
        if (c_it != clients_.end()) targets.push_back(c_it->second);
      }
    }
  }
  if (targets.empty()) return;

  Db& db = app_.reader();
  const AccessPolicy& policy = app_.policy();
  const nlohmann::json base = public_record(c, record);
  const std::string head = std::string("{\"action\":\"") + action + "\",\"record\":";

  // Verdicts and payloads per distinct identity: clients bound to the same caller share both.
  std::unordered_map<std::string, bool> visible[2];                              // [topic_is_record]
  std::unordered_map<std::string, std::shared_ptr<const std::string>> payloads;  // identity key + fields

  auto can_see = [&](const Identity& who, bool record_topic) {
    auto& cache = visible[record_topic ? 1 : 0];
    auto it = cache.find(who.key);
    if (it != cache.end()) return it->second;
    bool ok = false;
    try {
      // A throwing check counts as not visible and is cached, so it is not retried for that
      // identity in this pass.
      ok = policy.can_see(db, c, who.auth, record, record_topic);
    } catch (const std::exception& ex) {
      std::cerr << "quillo-server: realtime access check failed: " << ex.what() << "\n";
    }
    cache.emplace(who.key, ok);
    return ok;
  };
  auto payload = [&](const Identity& who, const std::string& fields) {
    std::string cache_key = who.key;
    // A separator byte keeps the identity key and the fields text apart in the cache key.
    cache_key += '\x1f';
    cache_key += fields;
    auto it = payloads.find(cache_key);
    if (it != payloads.end()) return it->second;
    // Each payload starts from the public record, is redacted for the caller, then trimmed by
    // fields. It is serialised once and shared by every client with the same key and fields.
    nlohmann::json shaped = base;
    policy.redact(c, who.auth, shaped);
    apply_fields(fields, shaped);
    auto data = std::make_shared<const std::string>(
        head + shaped.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}");
    payloads.emplace(std::move(cache_key), data);
    return data;
  };

  for (const auto& t : targets) {
    for (const auto& sub : *t.subs) {
      if (std::find(keys.begin(), keys.end(), sub.key) == keys.end()) continue;
      if (!can_see(*t.identity, sub.record_topic)) continue;
      if (!sub.filter.empty()) {
        bool ok = false;
        try {
          // A filter that throws counts as no match, so nothing is delivered.
          ok = options_filter_matches(db, c, t.identity->auth, sub.filter, record);
        } catch (const std::exception&) {
        }
        if (!ok) continue;
      }
      // On false the client is already closed: its remaining subscriptions are skipped, other
      // targets continue.
      if (!t.client->push({sub.name, payload(*t.identity, sub.fields)}, options_.queue_bytes)) break;
    }
  }
}

void Hub::close_outdated_identities(const Collection& c, const std::string& action,
                                    const nlohmann::json& record) {
  // Only auth collections and "businesses" can make a snapshot stale.
  if (!c.is_auth && c.name != "businesses") return;
  std::vector<std::shared_ptr<Client>> outdated;
  {
    std::lock_guard lock(mu_);
    for (const auto& [client_id, e] : clients_) {
      if (e.identity->auth.guest()) continue;
      if (identity_outdated(c, action, record, e.identity->auth)) outdated.push_back(e.client);
    }
  }
  // Drains outside the lock, so events queued so far are still sent before each stream ends.
  for (const auto& client : outdated) client->close(true);
}

namespace {

// Returns "" when the key is missing or not a string.
std::string text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// An empty id is never listed.
bool listed(const nlohmann::json& caller, const char* key, const std::string& id) {
  if (id.empty()) return false;
  auto it = caller.find(key);
  if (it == caller.end() || !it->is_array()) return false;
  for (const auto& v : *it)
    if (v.is_string() && v.get<std::string>() == id) return true;
  return false;
}

}  // namespace

bool identity_outdated(const Collection& c, const std::string& action, const nlohmann::json& record,
                       const Auth& auth) {
  const nlohmann::json& me = auth.record;
  // A non-object snapshot is never considered stale.
  if (!me.is_object()) return false;
  const std::string uid = text_of(me, "id");
  if (c.is_auth) {
    // Only a change to the caller's own record, in the caller's own collection, matters.
    if (c.name != auth.collection || text_of(record, "id") != uid) return false;
    if (action == "delete") return true;
    // What the access rules and membership read, and the credentials whose change ends every session.
    for (const char* key : {"businessId", "assignedWorkspaceId", "role", "oldId", "tokenKey", "password",
                            "verified", "email"}) {
      auto a = record.find(key);
      auto b = me.find(key);
      const bool in_a = a != record.end(), in_b = b != me.end();
      // Appearing, disappearing or changing, as role "member" to "admin", each makes the snapshot
      // stale.
      if (in_a != in_b || (in_a && *a != *b)) return true;
    }
    return false;
  }
  // A business: compare the membership the snapshot holds with what this change implies. A snapshot without
  // membership lists (no authenticate hook that adds them) has nothing to go stale.
  if (!me.contains("ownedBusinessIds") && !me.contains("businessIds")) return false;
  const std::string bid = text_of(record, "id");
  const std::string old_id = text_of(record, "oldId");
  const std::string owner = text_of(record, "ownerUid");
  const std::string my_old = text_of(me, "oldId");
  // The caller owns the business when ownerUid equals their id or their oldId. A deleted business
  // is owned by nobody.
  const bool owns_now = action != "delete" && !owner.empty() && (owner == uid || owner == my_old);
  const bool owned_before = listed(me, "ownedBusinessIds", bid);
  // Example: a new business with ownerUid equal to uid, whose id is missing from ownedBusinessIds,
  // returns true.
  if (owns_now != owned_before) return true;
  const bool member = listed(me, "businessIds", bid);
  if (action == "delete") return member;
  // A listed member of a business whose oldId is not also in businessIds is stale.
  if (member && !old_id.empty() && !listed(me, "businessIds", old_id)) return true;
  return false;
}

}  // namespace quillo::server::realtime
