// The access policy of quillo-server: what keeps one business out of another's data.
//
// Two layers. First, a rule per collection and action in the filter language (the table in policy.cpp, which
// takes precedence over the schema file's rules for the collections it names; the built-in schema file states
// the same strings, which a test checks, so that reading it does not mislead), evaluated by RulePolicy's
// machinery: lists are narrowed to matching rows, views and updates of other rows are 404, creates that do
// not match are 400. Second, C++ checks for what a rule cannot say: the fields a caller may not change,
// values the server forces, and checks that read other records (a workspace's business, a balance, a monthly
// total), all inside the writer's transaction.
//
// The caller's `@request.auth` holds the user record plus `businessIds` and `ownedBusinessIds`
// (membership.hpp), which the authenticate hook computes for every request.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "records/access.hpp"
#include "schema/schema.hpp"

namespace quillo::server::auth {

struct PolicyOptions {
  // Domain of the synthetic employee addresses ("employee+<digits>@<domain>"); empty accepts any domain.
  std::string employee_domain;
  // Hashes a new password; empty = argon2id (quillo::auth::hash_password). Replaceable so that a test can
  // see which thread hashes.
  std::function<std::string(const std::string&)> hash_password = {};
  // Checks a password against a stored hash; empty = quillo::auth::verify_password. Replaceable likewise.
  std::function<bool(const std::string& stored_hash, const std::string& password)> verify_password = {};
};

// The synthetic address an owner gives an employee: "employee+" and digits, "@", the domain.
bool is_employee_login(std::string_view email, std::string_view domain);
// The interface's wider test for an employee address: begins with "employee", ends with "@" + domain.
bool looks_like_employee_address(std::string_view email, std::string_view domain);
bool is_email_shaped(std::string_view email);

class AuthPolicy : public RulePolicy {
 public:
  AuthPolicy(const Schema& schema, PolicyOptions options);

  bool locked(const Collection& c, Action action, const Auth& auth) const override;
  ReadAccess read(const Collection& c, Action action, const Auth& auth) const override;
  // `users` create and update that set a password: the argon2id work (checking the old password of a user
  // changing their own, hashing the new one) runs on the policy's own pool before the write job, so the
  // single writer never spends that time while other writes wait. check() then uses those results when they
  // still fit (the prepared check of the old password only against the very hash it was made with) and does
  // the work inline otherwise (a password changed in between, a direct caller of check()).
  asio::awaitable<void> prepare(WritePreparation p) const override;
  Verdict check(WriteCheck& w) const override;
  // `users`: `pinHash` only to the user; `email` to the user and the owner of the user's business.
  void redact(const Collection& c, const Auth& auth, nlohmann::json& record) const override;
  bool can_see(Db& db, const Collection& c, const Auth& auth, const nlohmann::json& record,
               bool topic_is_record) const override;

  // The schema file decides whether an action is locked (null), open to everyone ("") or restricted (an
  // expression). For a restricted action of a collection in this policy's table, the restriction in force is
  // the table's rule and the C++ checks apply; open and locked actions stay as the schema says (test variants
  // open every rule to exercise the protocol alone).
  static bool restricted(const Collection& c, Action action);
  const Rule& rule(const Collection& c, Action action) const;
  // The table's own rule, whatever the schema says; nullptr for a collection the table does not name. The
  // built-in schema file carries the same strings (a test compares them), so reading it tells the truth.
  const Rule* table_rule(const std::string& collection, Action action) const;

 private:
  struct Rules {
    Rule list, view, create, update, del;
  };

  // Server-forced values applied before the rule (sign-up shape, balances, status).
  void force_values(WriteCheck& w) const;
  Verdict collection_checks(WriteCheck& w) const;
  Verdict check_user_create(WriteCheck& w) const;
  // `checked`: the update rule is restricted, so the business and role checks apply (the password handling
  // always does).
  Verdict check_user_update(WriteCheck& w, bool checked) const;
  void membership_update_checks(WriteCheck& w, bool self, const std::vector<std::string>& business_ids,
                                const std::vector<std::string>& owned, nlohmann::json& errors) const;
  Verdict check_payout(WriteCheck& w) const;
  // The argon2id work prepare() hands to the pool for this write, or an empty function when there is none.
  std::function<nlohmann::json()> password_work(const WritePreparation& p) const;
  // Sets the record's password hash (the prepared one when prepare() made it) and a new tokenKey.
  void set_password(WriteCheck& w, const std::string& password) const;
  // Whether `old_password` is the one `stored_hash` was made from (the prepared answer when it was checked
  // against this same hash).
  bool old_password_matches(const WriteCheck& w, const std::string& stored_hash,
                            const std::string& old_password) const;

  const Schema& schema_;
  PolicyOptions options_;
  std::map<std::string, Rules> rules_;
  // One thread: sign-ups and password changes are rare, and a hash is CPU-bound anyway. Declared last, so
  // it is joined before the options its work reads are destroyed.
  mutable asio::thread_pool pool_{1};
};

}  // namespace quillo::server::auth
