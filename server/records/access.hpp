// Access control for the records API. The records handlers consult one AccessPolicy for every request:
//
// - locked(collection, action, auth): the action is closed to this caller (null rule): 403 "Only superusers
//   can perform this action." before the record is even looked up.
// - read(collection, List|View, auth): before a list or view query. Returns `locked` (the caller gets 403
//   "Only superusers can perform this action.") or an SQL condition over the table alias `r` with bound
//   params that is ANDed into the WHERE clause (empty = no restriction). Rows that fail it are simply not
//   found (view: 404).
// - prepare(WritePreparation): before a create or update job is submitted, on the request's side (never on
//   the writer thread): slow work that needs no transaction, such as hashing a new password or checking the
//   old one, so that it does not hold up every other write. What it puts in `prepared` reaches check() as
//   `WriteCheck::prepared`, out of the client's reach (the body is the client's). It decides nothing: check()
//   still gives every verdict, uses a prepared result only when it still fits the state it commits on, and
//   does the work itself otherwise. The default does nothing.
// - check(WriteCheck): inside the writer's transaction, for create / update / delete, after the body has been
//   applied. `record` is the would-be record and may be changed (to force server-controlled fields such as a
//   status or a balance); `old_record` is the stored one for update and delete; `db` is the writer
//   connection, so checks that read other records (a balance, a monthly total) see exactly the state they
//   will commit on. Verdicts: Allow; Locked (403); Denied (create: 400 "Failed to create record.";
//   update/delete: 404); Invalid (400 "Failed to create/update record." with field errors in `errors`).
// - redact(collection, auth, record): last change to each record the caller receives (list, view, create and
//   update answers, realtime events): drop what this caller may not see. Hidden fields are already removed.
// - can_see(collection, auth, record, topic_is_record): the realtime visibility test of one change (list rule
//   for "coll/*" topics, view rule for "coll/id"), evaluated on the record's values.
//
// RulePolicy implements all of it from the rules in the schema file with the reference server's semantics:
// null = locked, "" = everyone, an expression = a filter evaluated per record (for update: on the stored
// record; for create: on the would-be record; `@request.body.*` holds the submitted body). To add C++ checks
// for a collection, derive from RulePolicy, call the base, then add the collection's own checks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/request.hpp"
#include "schema/schema.hpp"
#include "store/db.hpp"

namespace quillo::server {

enum class Action { List, View, Create, Update, Delete };

struct ReadAccess {
  bool locked = false;
  std::string condition;  // SQL over alias r; "" = everything
  std::vector<SqlValue> params;
};

struct Verdict {
  enum Kind { Allow, Locked, Denied, Invalid };
  Kind kind = Allow;
  nlohmann::json errors = nlohmann::json::object();  // Invalid: field -> {code, message}
  static Verdict allow() { return {}; }
  static Verdict locked() { return {Locked, nlohmann::json::object()}; }
  static Verdict denied() { return {Denied, nlohmann::json::object()}; }
  static Verdict invalid(nlohmann::json errors) { return {Invalid, std::move(errors)}; }
};

struct WriteCheck {
  Action action;
  const Collection& collection;
  const Auth& auth;
  Db& db;
  const nlohmann::json& body;                // the submitted body as received ({} for delete)
  const nlohmann::json* old_record;          // update, delete: the stored record; create: nullptr
  nlohmann::json& record;                    // create, update: the would-be record; delete: the stored record
  const nlohmann::json* prepared = nullptr;  // what prepare() computed for this write, if it ran
};

// A create or update on its way to the writer, as prepare() sees it. The references point into the route's
// write state, which outlives the prepare step.
struct WritePreparation {
  Action action;
  const Collection& collection;
  const Auth& auth;
  const nlohmann::json& body;  // the submitted body as received
  const std::string& id;       // update: the record's id; create: the new record's id
  // Update: the stored record as this I/O thread's read connection sees it now (nullopt when there is none).
  // Call it on the request's side, not from pool work. It may change before the job runs: what prepare()
  // derives from it, check() must match against `old_record` again.
  std::function<std::optional<nlohmann::json>()> read_stored;
  nlohmann::json& prepared;  // reaches check() as WriteCheck::prepared
};

class AccessPolicy {
 public:
  virtual ~AccessPolicy() = default;
  // True when the action is closed to this caller whatever the record (403 before any lookup).
  virtual bool locked(const Collection& c, Action action, const Auth& auth) const = 0;
  virtual ReadAccess read(const Collection& c, Action action, const Auth& auth) const = 0;
  virtual asio::awaitable<void> prepare(WritePreparation p) const;
  virtual Verdict check(WriteCheck& w) const = 0;
  virtual void redact(const Collection& c, const Auth& auth, nlohmann::json& record) const = 0;
  virtual bool can_see(Db& db, const Collection& c, const Auth& auth, const nlohmann::json& record,
                       bool topic_is_record) const = 0;
};

class RulePolicy : public AccessPolicy {
 public:
  bool locked(const Collection& c, Action action, const Auth& auth) const override {
    return !auth.superuser && !rule_for(c, action);
  }
  ReadAccess read(const Collection& c, Action action, const Auth& auth) const override;
  Verdict check(WriteCheck& w) const override;
  // Auth collections: `email` only for the record's owner or when `emailVisibility` is true.
  void redact(const Collection& c, const Auth& auth, nlohmann::json& record) const override;
  bool can_see(Db& db, const Collection& c, const Auth& auth, const nlohmann::json& record,
               bool topic_is_record) const override;

  // Compiles `rule` for this caller (and body) into a condition over alias r, or `locked` for a null rule; a
  // rule that does not compile locks too (and is reported on stderr): a broken rule must not open data.
  static ReadAccess compile_rule(const Collection& c, const Rule& rule, const Auth& auth,
                                 const nlohmann::json& body = nullptr);
  static const Rule& rule_for(const Collection& c, Action action);
};

}  // namespace quillo::server
