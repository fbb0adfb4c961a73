// Access rules per collection and the C++ checks that complete them.
#include "policy.hpp"

#include <quillo/auth/password.hpp>
#include <quillo/auth/random.hpp>

#include <cmath>
#include <set>

#include "membership.hpp"
#include "on_pool.hpp"
#include "records/record.hpp"
#include "records/table.hpp"

namespace quillo::server::auth {
namespace {

using json = nlohmann::json;

// A signed-in member of the record's business (its owner, its employees; legacy ids included).
constexpr const char* kMember =
    R"(@request.auth.id != "" && businessId != "" && @request.auth.businessIds ?= businessId)";
constexpr const char* kOwnerOfBusiness =
    R"(@request.auth.id != "" && businessId != "" && @request.auth.ownedBusinessIds ?= businessId)";
constexpr const char* kSelfOrOwner =
    R"(@request.auth.id != "" && (id = @request.auth.id || (businessId != "" && @request.auth.ownedBusinessIds ?= businessId)))";
constexpr const char* kNotificationReader =
    R"(@request.auth.id != "" && (userId = @request.auth.id || (userId = "" && (businessId = "" || @request.auth.businessIds ?= businessId))))";
constexpr const char* kOwnDevice = R"(@request.auth.id != "" && userId = @request.auth.id)";

const std::set<std::string> kBusinessRecordCollections = {
    "stock",     "clients", "expenses", "quickIncomes", "reservations",    "investments",
    "suppliers", "tasks",   "profits",  "activityLogs", "deletionHistory",
};

json field_error(const char* code, const char* message) {
  return {{"code", code}, {"message", message}};
}

std::string text_of(const json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string caller_id(const Auth& auth) {
  return auth.id();
}

std::size_t utf8_length(const std::string& s) {
  std::size_t n = 0;
  for (const unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Validates `password` / `passwordConfirm` of a body into `errors`; returns the password when acceptable.
std::optional<std::string> new_password(const json& body, json& errors) {
  const auto it = body.find("password");
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    errors["password"] = field_error("validation_required", "Cannot be blank.");
    return std::nullopt;
  }
  const std::string password = it->get<std::string>();
  const std::size_t length = utf8_length(password);
  if (length < quillo::auth::kPasswordMinLength || length > quillo::auth::kPasswordMaxLength) {
    errors["password"] = {{"code", "validation_length_out_of_range"},
                          {"message", "The length must be between 8 and 71."},
                          {"params", {{"min", 8}, {"max", 71}}}};
    return std::nullopt;
  }
  const auto confirm = body.find("passwordConfirm");
  if (confirm == body.end() || !confirm->is_string() || confirm->get_ref<const std::string&>() != password) {
    errors["passwordConfirm"] = field_error("validation_values_mismatch", "Values don't match.");
    return std::nullopt;
  }
  return password;
}

// What prepare() leaves for check(): the hash of the body's new password, and the answer of the old-password
// check with the stored hash it was made against ({"hash": ..., "valid": bool}).
constexpr const char* kPreparedHashKey = "passwordHash";
constexpr const char* kPreparedOldPasswordKey = "oldPassword";

bool changed(const json& before, const json& after, const char* key) {
  const auto a = before.find(key);
  const auto b = after.find(key);
  if (a == before.end() || b == after.end()) return a != b;
  return *a != *b;
}

// The workspace's business when `workspace_id` names a workspace; nullopt otherwise.
std::optional<std::string> workspace_business(Db& db, const Schema& schema, const std::string& workspace_id) {
  const Collection* workspaces = schema.find("workspaces");
  if (!workspaces || workspace_id.empty()) return std::nullopt;
  const auto record = find_record(db, *workspaces, workspace_id);
  if (!record) return std::nullopt;
  return text_of(*record, "businessId");
}

}  // namespace

bool is_email_shaped(std::string_view email) {
  if (email.empty() || email.size() > 254) return false;
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
    return false;
  const auto domain = email.substr(at + 1);
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
      domain.find('.') == std::string_view::npos) {
    return false;
  }
  for (const unsigned char c : email) {
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == ',' || c == '"' || c == ';' || c == '\\' ||
        c == '(' || c == ')') {
      return false;
    }
  }
  return true;
}

bool is_employee_login(std::string_view email, std::string_view domain) {
  const std::string lower = ascii_lower(email);
  constexpr std::string_view kPrefix = "employee+";
  if (!lower.starts_with(kPrefix)) return false;
  const auto at = lower.find('@');
  if (at == std::string::npos || at == kPrefix.size()) return false;
  for (std::size_t i = kPrefix.size(); i < at; ++i) {
    if (lower[i] < '0' || lower[i] > '9') return false;
  }
  const std::string_view host = std::string_view(lower).substr(at + 1);
  if (host.empty()) return false;
  return domain.empty() || host == ascii_lower(domain);
}

bool looks_like_employee_address(std::string_view email, std::string_view domain) {
  const std::string lower = ascii_lower(email);
  if (!lower.starts_with("employee")) return false;
  if (domain.empty()) return lower.find('@') != std::string::npos;
  return lower.ends_with("@" + ascii_lower(domain));
}

AuthPolicy::AuthPolicy(const Schema& schema, PolicyOptions options)
    : schema_(schema), options_(std::move(options)) {
  if (!options_.hash_password) {
    options_.hash_password = [](const std::string& password) {
      return quillo::auth::hash_password(password);
    };
  }
  if (!options_.verify_password) {
    options_.verify_password = [](const std::string& stored_hash, const std::string& password) {
      return quillo::auth::verify_password(stored_hash, password);
    };
  }
  const Rule locked = std::nullopt;
  const Rule member = std::string(kMember);
  for (const auto& name : kBusinessRecordCollections) {
    // No hard delete of business records by users: deletion is soft (isDeleted), purges included.
    rules_[name] = {member, member, member, member, locked};
  }
  rules_["users"] = {std::string(kSelfOrOwner), std::string(kSelfOrOwner), std::string(""),
                     std::string(kSelfOrOwner), locked};
  rules_["businesses"] = {
      std::string(R"(@request.auth.id != "" && @request.auth.businessIds ?= id)"),
      std::string(R"(@request.auth.id != "" && @request.auth.businessIds ?= id)"),
      std::string(R"(@request.auth.id != "" && ownerUid = @request.auth.id)"),
      std::string(R"(@request.auth.id != "" && @request.auth.ownedBusinessIds ?= id)"),
      std::string(R"(@request.auth.id != "" && @request.auth.ownedBusinessIds ?= id)"),
  };
  rules_["workspaces"] = {member, member, std::string(kOwnerOfBusiness), std::string(kOwnerOfBusiness),
                          std::string(kOwnerOfBusiness)};
  rules_["devices"] = {std::string(kOwnDevice), std::string(kOwnDevice), std::string(kOwnDevice),
                       std::string(kOwnDevice), std::string(kOwnDevice)};
  rules_["appNotifications"] = {std::string(kNotificationReader), std::string(kNotificationReader), locked,
                                std::string(kNotificationReader), locked};
  rules_["payout_requests"] = {
      member, member, std::string(std::string(kMember) + R"( && userId = @request.auth.id)"), locked, locked};
  rules_["promotions"] = {std::string(R"(@request.auth.id != "")"), std::string(R"(@request.auth.id != "")"),
                          locked, locked, locked};
  rules_["aiFeedback"] = {locked, locked,
                          std::string(std::string(kMember) + R"( && actorUid = @request.auth.id)"), locked,
                          locked};
}

bool AuthPolicy::restricted(const Collection& c, Action action) {
  const Rule& declared = rule_for(c, action);
  return declared && !declared->empty();
}

const Rule& AuthPolicy::rule(const Collection& c, Action action) const {
  const Rule* own = table_rule(c.name, action);
  if (!own || !restricted(c, action)) return rule_for(c, action);
  return *own;
}

const Rule* AuthPolicy::table_rule(const std::string& collection, Action action) const {
  const auto it = rules_.find(collection);
  if (it == rules_.end()) return nullptr;
  switch (action) {
    case Action::List:
      return &it->second.list;
    case Action::View:
      return &it->second.view;
    case Action::Create:
      return &it->second.create;
    case Action::Update:
      return &it->second.update;
    case Action::Delete:
      return &it->second.del;
  }
  return &it->second.list;
}

bool AuthPolicy::locked(const Collection& c, Action action, const Auth& auth) const {
  return !auth.superuser && !rule(c, action);
}

ReadAccess AuthPolicy::read(const Collection& c, Action action, const Auth& auth) const {
  const Rule& r = rule(c, action);
  if (!auth.superuser && r && *r == kMember && c.field("businessId")) {
    // The membership rule as `businessId IN (...)`: same rows, and SQLite can use the businessId index, which
    // the general form (a json_each over the caller's list) does not allow.
    ReadAccess access;
    const auto ids = id_list(auth.record, kBusinessIdsKey);
    if (auth.guest() || ids.empty()) {
      access.condition = "0";
      return access;
    }
    access.condition = std::string(kTableAlias) + ".\"businessId\" IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) {
      access.condition += i ? ", ?" : "?";
      access.params.emplace_back(ids[i]);
    }
    access.condition += ")";
    return access;
  }
  return compile_rule(c, r, auth);
}

bool AuthPolicy::can_see(Db& db, const Collection& c, const Auth& auth, const json& record,
                         bool topic_is_record) const {
  ReadAccess access = compile_rule(c, rule(c, topic_is_record ? Action::View : Action::List), auth);
  if (access.locked) return false;
  return record_matches(db, c, record, access.condition, access.params);
}

void AuthPolicy::redact(const Collection& c, const Auth& auth, json& record) const {
  if (c.name != "users" || auth.superuser) return;
  const std::string id = text_of(record, "id");
  if (!auth.guest() && id == auth.id()) return;
  record.erase("pinHash");
  const std::string business = text_of(record, "businessId");
  if (auth.guest() || no_business(business) ||
      !contains(id_list(auth.record, kOwnedBusinessIdsKey), business)) {
    record.erase("email");
  }
}

void AuthPolicy::force_values(WriteCheck& w) const {
  const std::string& name = w.collection.name;
  json& r = w.record;
  if (name == "users" && w.action == Action::Create) {
    const bool employee = !w.auth.guest() && w.body.is_object() && w.body.value("role", json()) == "employee";
    r["verified"] = false;
    if (r.contains("oldId")) r["oldId"] = "";
    if (!employee) {
      // Sign-up: an owner who has no business yet, whatever the body says.
      r["role"] = "admin";
      r["businessId"] = "";
      r["assignedWorkspaceId"] = "";
    }
  } else if (name == "businesses") {
    if (w.action == Action::Create) {
      r["referralBalance"] = 0;
      r["isVerified"] = false;
      if (r.contains("oldId")) r["oldId"] = "";
    } else if (w.action == Action::Update && w.old_record) {
      // Server-held values: a client's copy may be stale or forged; the stored value stays.
      for (const char* key : {"referralBalance", "isVerified", "ownerUid", "oldId"}) {
        if (w.old_record->contains(key)) r[key] = (*w.old_record)[key];
      }
    }
  } else if (name == "workspaces") {
    if (r.contains("oldId")) {
      r["oldId"] =
          w.action == Action::Update && w.old_record ? w.old_record->value("oldId", json("")) : json("");
    }
  } else if (name == "payout_requests" && w.action == Action::Create) {
    r["status"] = "pending";
  }
}

std::function<json()> AuthPolicy::password_work(const WritePreparation& p) const {
  // Superuser writes pass check() unchanged, and a guest cannot update a user under the built-in rules (with
  // an open test rule, check() still hashes inline): nothing to prepare for them.
  if (p.auth.superuser || p.collection.name != "users" || !p.body.is_object()) return {};
  json errors = json::object();
  if (p.action == Action::Create) {
    // Sign-up, or an owner adding an employee: hashed whenever check() could accept the password.
    std::optional<std::string> password = new_password(p.body, errors);
    if (!password) return {};
    return [this, password = std::move(*password)] {
      return json{{kPreparedHashKey, options_.hash_password(password)}};
    };
  }
  if (p.action != Action::Update || p.auth.guest()) return {};
  if (!p.body.contains("password") && !p.body.contains("passwordConfirm")) return {};
  const std::optional<json> stored = p.read_stored();
  if (!stored) return {};  // check() answers 404
  std::optional<std::string> password = new_password(p.body, errors);
  if (text_of(*stored, "id") == caller_id(p.auth)) {
    // A user changing their own password proves the old one; without one, check() refuses at once.
    const auto old_password = p.body.find("oldPassword");
    if (old_password == p.body.end() || !old_password->is_string()) return {};
    return [this, stored_hash = text_of(*stored, "password"), old_password = old_password->get<std::string>(),
            password = std::move(password)] {
      const bool valid = options_.verify_password(stored_hash, old_password);
      json out = {{kPreparedOldPasswordKey, {{"hash", stored_hash}, {"valid", valid}}}};
      // The new hash only when check() can store it: a wrong old password refuses the change.
      if (valid && password) out[kPreparedHashKey] = options_.hash_password(*password);
      return out;
    };
  }
  // The owner of an employee's business sets a password directly; check() refuses anyone else (404), so
  // nothing is hashed for them.
  if (!password || !contains(id_list(p.auth.record, kOwnedBusinessIdsKey), text_of(*stored, "businessId"))) {
    return {};
  }
  return [this, password = std::move(*password)] {
    return json{{kPreparedHashKey, options_.hash_password(password)}};
  };
}

asio::awaitable<void> AuthPolicy::prepare(WritePreparation p) const {
  // The deciding is done by a plain function; the coroutine only waits for the pool (GCC 12 mishandles some
  // locals of coroutines).
  std::function<json()> work = password_work(p);
  if (!work) co_return;
  asio::awaitable<json> step = on_pool(pool_, std::move(work));
  json done = co_await std::move(step);
  p.prepared.update(done);
}

void AuthPolicy::set_password(WriteCheck& w, const std::string& password) const {
  // A prepared hash was made from this same body's password (prepare() and check() read the same body).
  const json* hash = nullptr;
  if (w.prepared && w.prepared->is_object()) {
    const auto it = w.prepared->find(kPreparedHashKey);
    if (it != w.prepared->end() && it->is_string()) hash = &*it;
  }
  w.record["password"] = hash ? hash->get<std::string>() : options_.hash_password(password);
  w.record["tokenKey"] = quillo::auth::new_token_key();
}

bool AuthPolicy::old_password_matches(const WriteCheck& w, const std::string& stored_hash,
                                      const std::string& old_password) const {
  if (w.prepared && w.prepared->is_object()) {
    const auto it = w.prepared->find(kPreparedOldPasswordKey);
    // Checked against this very hash: the same answer as checking again (the password may have changed
    // since prepare() read it, and then the hash differs).
    if (it != w.prepared->end() && it->is_object() && it->value("hash", json()) == stored_hash) {
      return it->value("valid", false);
    }
  }
  return options_.verify_password(stored_hash, old_password);
}

Verdict AuthPolicy::check(WriteCheck& w) const {
  if (w.auth.superuser) return Verdict::allow();
  const bool is_users = w.collection.name == "users";
  const bool checked = restricted(w.collection, w.action) && rules_.count(w.collection.name);
  // Sign-up is open to everyone by its rule, and is exactly where the server must shape the new account.
  if (checked || (is_users && w.action == Action::Create)) force_values(w);
  ReadAccess access = compile_rule(w.collection, rule(w.collection, w.action), w.auth, w.body);
  if (access.locked) return Verdict::locked();
  const json& subject = w.action == Action::Create || !w.old_record ? w.record : *w.old_record;
  if (!record_matches(w.db, w.collection, subject, access.condition, access.params)) return Verdict::denied();
  if (is_users && w.action == Action::Create) return check_user_create(w);
  if (is_users && w.action == Action::Update) return check_user_update(w, checked);
  return checked ? collection_checks(w) : Verdict::allow();
}

Verdict AuthPolicy::collection_checks(WriteCheck& w) const {
  const std::string& name = w.collection.name;
  const std::string uid = caller_id(w.auth);
  const auto business_ids = id_list(w.auth.record, kBusinessIdsKey);
  const auto owned_ids = id_list(w.auth.record, kOwnedBusinessIdsKey);

  if (kBusinessRecordCollections.count(name) && w.action == Action::Update) {
    // The stored record passed the rule; the changed one must stay in one of the caller's businesses.
    if (!contains(business_ids, text_of(w.record, "businessId"))) {
      return Verdict::invalid({{"businessId", field_error("validation_invalid_business",
                                                          "The record cannot move to another business.")}});
    }
    return Verdict::allow();
  }
  if (name == "businesses" && w.action == Action::Create) {
    // One business per owner: a user who belongs to or owns a business cannot open another.
    if (!no_business(text_of(w.auth.record, "businessId")) || !owned_ids.empty()) return Verdict::denied();
    return Verdict::allow();
  }
  if (name == "workspaces" && w.action == Action::Update) {
    if (!contains(owned_ids, text_of(w.record, "businessId"))) {
      return Verdict::invalid(
          {{"businessId",
            field_error("validation_invalid_business", "The workspace cannot move to another business.")}});
    }
    return Verdict::allow();
  }
  if (name == "devices" && (w.action == Action::Create || w.action == Action::Update)) {
    json errors = json::object();
    if (text_of(w.record, "userId") != uid) {
      errors["userId"] =
          field_error("validation_invalid_user", "A device can only be registered to yourself.");
    }
    const std::string business = text_of(w.record, "businessId");
    if (!business.empty() && !contains(business_ids, business)) {
      errors["businessId"] = field_error("validation_invalid_business", "Not a business of yours.");
    }
    return errors.empty() ? Verdict::allow() : Verdict::invalid(errors);
  }
  if (name == "appNotifications" && w.action == Action::Update && w.old_record) {
    // The only change a reader may make: add their own uid to deletedBy.
    for (const auto& [key, value] : w.record.items()) {
      if (key == "deletedBy" || key == "updated") continue;
      if (!w.old_record->contains(key) || (*w.old_record)[key] != value) {
        return Verdict::invalid(
            {{key, field_error("validation_not_allowed", "This field cannot be changed.")}});
      }
    }
    std::set<std::string> before, after;
    for (const auto& v : w.old_record->value("deletedBy", json::array())) {
      if (v.is_string()) before.insert(v.get<std::string>());
    }
    for (const auto& v : w.record.value("deletedBy", json::array())) {
      if (v.is_string()) after.insert(v.get<std::string>());
    }
    bool ok = std::includes(after.begin(), after.end(), before.begin(), before.end());
    for (const auto& v : after) {
      if (!before.count(v) && v != uid) ok = false;
    }
    if (!ok) {
      return Verdict::invalid(
          {{"deletedBy", field_error("validation_not_allowed", "Only your own id can be added.")}});
    }
    return Verdict::allow();
  }
  if (name == "payout_requests" && w.action == Action::Create) return check_payout(w);
  return Verdict::allow();
}

Verdict AuthPolicy::check_user_create(WriteCheck& w) const {
  json errors = json::object();
  const std::string email = text_of(w.record, "email");
  if (email.empty()) {
    errors["email"] = field_error("validation_required", "Cannot be blank.");
  } else if (!is_email_shaped(email)) {
    errors["email"] = field_error("validation_is_email", "Must be a valid email address.");
  }
  const auto password = new_password(w.body, errors);

  const bool employee = !w.auth.guest() && w.body.value("role", json()) == "employee";
  if (!employee && !email.empty() && is_employee_login(email, options_.employee_domain)) {
    // Employee addresses are made by owners; a sign-up must not take one first.
    errors["email"] =
        field_error("validation_invalid_employee_email", "This address is reserved for employees.");
  }
  if (employee) {
    // An owner adds an employee: synthetic address, a business the caller owns, a workspace of it.
    const auto owned = id_list(w.auth.record, kOwnedBusinessIdsKey);
    if (!contains(owned, text_of(w.record, "businessId"))) {
      errors["businessId"] = field_error("validation_invalid_business", "Not a business you own.");
    }
    if (!email.empty() && !is_employee_login(email, options_.employee_domain)) {
      errors["email"] = field_error("validation_invalid_employee_email", "Not an employee login address.");
    }
    const auto workspace_owner = workspace_business(w.db, schema_, text_of(w.record, "assignedWorkspaceId"));
    if (!workspace_owner || !contains(owned, *workspace_owner)) {
      errors["assignedWorkspaceId"] =
          field_error("validation_invalid_workspace", "Not a workspace of your business.");
    }
  }
  if (!errors.empty()) return Verdict::invalid(errors);
  set_password(w, *password);
  return Verdict::allow();
}

void AuthPolicy::membership_update_checks(WriteCheck& w, bool self,
                                          const std::vector<std::string>& business_ids,
                                          const std::vector<std::string>& owned, json& errors) const {
  const json& old = *w.old_record;
  json& r = w.record;
  for (const char* key : {"verified", "oldId"}) {
    if (changed(old, r, key))
      errors[key] = field_error("validation_not_allowed", "This field cannot be changed.");
  }

  const std::string business = text_of(r, "businessId");
  const std::string workspace = text_of(r, "assignedWorkspaceId");
  const std::string role = text_of(r, "role");

  if (self) {
    if (changed(old, r, "email")) {
      errors["email"] = field_error("validation_not_allowed", "The e-mail address cannot be changed here.");
    }
    // Only the business the user owns or already belongs to (the legacy repair rewrites an old id to the
    // current one, or fills an empty business from the one the user owns).
    if (changed(old, r, "businessId") && !no_business(business) && !contains(business_ids, business)) {
      errors["businessId"] = field_error("validation_invalid_business", "Not a business of yours.");
    }
    if (changed(old, r, "assignedWorkspaceId") && !workspace.empty()) {
      const auto ws_business = workspace_business(w.db, schema_, workspace);
      if (!ws_business || !contains(business_ids, *ws_business)) {
        errors["assignedWorkspaceId"] =
            field_error("validation_invalid_workspace", "Not a workspace of your business.");
      }
    }
    if (changed(old, r, "role")) {
      const bool employee_address =
          looks_like_employee_address(text_of(r, "email"), options_.employee_domain);
      const bool may_be_admin = !employee_address && (no_business(business) || contains(owned, business));
      if (!(role == "employee" || (role == "admin" && may_be_admin))) {
        errors["role"] = field_error("validation_invalid_role", "This role cannot be taken.");
      }
    }
  } else {
    // The owner of the user's business manages an employee (the rule already checked the business).
    const bool is_employee = text_of(old, "role") == "employee" ||
                             looks_like_employee_address(text_of(old, "email"), options_.employee_domain);
    if (!is_employee) {
      errors = nullptr;  // not an employee of the caller: as if not found
      return;
    }
    if (role != "employee")
      errors["role"] = field_error("validation_invalid_role", "An employee keeps the employee role.");
    if (changed(old, r, "email") && !is_employee_login(text_of(r, "email"), options_.employee_domain)) {
      errors["email"] = field_error("validation_invalid_employee_email", "Not an employee login address.");
    }
    if (!contains(owned, business)) {
      errors["businessId"] = field_error("validation_invalid_business", "Not a business you own.");
    }
    if (changed(old, r, "assignedWorkspaceId")) {
      const auto ws_business = workspace_business(w.db, schema_, workspace);
      if (!ws_business || !contains(owned, *ws_business)) {
        errors["assignedWorkspaceId"] =
            field_error("validation_invalid_workspace", "Not a workspace of your business.");
      }
    }
    if (changed(old, r, "pinHash"))
      errors["pinHash"] = field_error("validation_not_allowed", "This field cannot be changed.");
  }
}

Verdict AuthPolicy::check_user_update(WriteCheck& w, bool checked) const {
  const json& old = *w.old_record;
  const std::string uid = caller_id(w.auth);
  const bool self = text_of(old, "id") == uid;
  const auto business_ids = id_list(w.auth.record, kBusinessIdsKey);
  const auto owned = id_list(w.auth.record, kOwnedBusinessIdsKey);
  json errors = json::object();

  // With an open update rule (a test variant) only the password handling below applies.
  if (checked) {
    membership_update_checks(w, self, business_ids, owned, errors);
    if (errors.is_null()) return Verdict::denied();
  }

  // Password change: the user proves the old password; the owner of an employee may set one directly.
  std::optional<std::string> password;
  const bool wants_password = w.body.contains("password") || w.body.contains("passwordConfirm");
  if (wants_password) {
    password = new_password(w.body, errors);
    if (self) {
      const auto old_password = w.body.find("oldPassword");
      if (old_password == w.body.end() || !old_password->is_string() ||
          !old_password_matches(w, text_of(old, "password"), old_password->get<std::string>())) {
        errors["oldPassword"] =
            field_error("validation_invalid_old_password", "Missing or invalid old password.");
      }
    }
  }
  if (!errors.empty()) return Verdict::invalid(errors);
  if (password) set_password(w, *password);
  return Verdict::allow();
}

Verdict AuthPolicy::check_payout(WriteCheck& w) const {
  constexpr double kMinimum = 5;
  constexpr double kUnverifiedMonthlyCap = 10;
  json& r = w.record;
  const Collection* businesses = schema_.find("businesses");
  const std::string business_id = text_of(r, "businessId");
  const auto business = businesses ? find_record(w.db, *businesses, business_id) : std::nullopt;
  // The request names the business by its current id, and the caller belongs to it.
  if (!business || !contains(id_list(w.auth.record, kBusinessIdsKey), business_id)) {
    return Verdict::invalid(
        {{"businessId", field_error("validation_invalid_business", "Not a business of yours.")}});
  }
  const json amount_value = r.value("amount", json(0));
  const double amount = amount_value.is_number() ? amount_value.get<double>() : 0;
  if (!std::isfinite(amount) || amount < kMinimum) {
    return Verdict::invalid({{"amount",
                              {{"code", "validation_min_greater_equal_than_required"},
                               {"message", "Must be larger or equal than 5."},
                               {"params", {{"min", 5}}}}}});
  }
  const json balance_value = business->value("referralBalance", json(0));
  const double balance = balance_value.is_number() ? balance_value.get<double>() : 0;
  if (amount > balance) {
    return Verdict::invalid(
        {{"amount", field_error("validation_insufficient_balance", "The amount exceeds the balance.")}});
  }
  const json verified = business->value("isVerified", json(false));
  if (!(verified.is_boolean() && verified.get<bool>())) {
    // Every request of the calendar month (UTC) counts, whatever its status.
    const std::string month_start = now_text().substr(0, 7) + "-01 00:00:00.000Z";
    auto s = w.db.prepare("SELECT COALESCE(SUM(\"amount\"), 0) FROM " + quote_ident(w.collection.table()) +
                          " WHERE \"businessId\" = ? AND \"created\" >= ?");
    s.bind(1, business_id);
    s.bind(2, month_start);
    const double month_total = s.step() ? s.real(0) : 0;
    if (month_total + amount > kUnverifiedMonthlyCap) {
      return Verdict::invalid(
          {{"amount", field_error("validation_monthly_limit",
                                  "An unverified business can withdraw at most 10 per month.")}});
    }
  }
  return Verdict::allow();
}

}  // namespace quillo::server::auth
