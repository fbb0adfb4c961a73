// Realtime subscriptions: how a subscription string ("tasks/*", "tasks/<id>?options=...") is understood and
// which subscriptions a change of one record matches.
//
// A subscription is kept exactly as the client sent it, because events are named after it. Matching uses only
// the part before the first "?": "<collection>/<id>", "<collection>/*" or the legacy "<collection>", where
// the collection is its name or its id, compared exactly. The options query ({"query":{...},"headers":{...}},
// JSON, percent-encoded) may narrow the events with `query.filter` and shape the record with `query.fields`.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema/schema.hpp"

namespace quillo::server::realtime {

struct Subscription {
  std::shared_ptr<const std::string> name;  // the string as sent: the event name
  std::string key;                          // the part before the first "?": what events are matched on
  bool record_topic = false;                // "<collection>/<id>": the view rule applies, else the list rule
  std::string filter;                       // options.query.filter ("" = none)
  std::string fields;                       // options.query.fields ("" = the whole record)

  bool shaped() const { return !filter.empty() || !fields.empty(); }
};

// Never fails: topics are arbitrary strings, and one that names no collection simply never matches. Options
// that cannot be decoded are ignored.
Subscription parse_subscription(std::string topic);

// The subscription keys a change of record `id` in `c` matches: "<name>/<id>", "<id of c>/<id>", "<name>/*",
// "<id of c>/*", "<name>", "<id of c>" (without duplicates).
std::vector<std::string> matching_keys(const Collection& c, const std::string& id);

// The `fields` whitelist of a subscription: top-level names and "*" (nested selections keep the whole value).
void apply_fields(std::string_view fields, nlohmann::json& record);

// Percent-decoding of a query-string component ("+" is a space), as the reference server reads the options.
std::string decode_query_component(std::string_view s);

}  // namespace quillo::server::realtime
