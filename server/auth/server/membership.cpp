// Business membership of a user, read on the caller's connection (a reader for requests, the writer in
// checks).
#include "membership.hpp"

#include <algorithm>

namespace quillo::server::auth {
namespace {

void add_unique(std::vector<std::string>& ids, const std::string& id) {
  if (!no_business(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

std::vector<std::string> id_list(const nlohmann::json& caller, const char* key) {
  std::vector<std::string> out;
  if (!caller.is_object()) return out;
  const auto it = caller.find(key);
  if (it == caller.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

Membership load_membership(Db& db, const Schema& schema, const nlohmann::json& user) {
  Membership m;
  const Collection* businesses = schema.find("businesses");
  if (!businesses || !businesses->field("ownerUid") || !user.is_object()) return m;
  const bool has_old_id = businesses->field("oldId") != nullptr;
  const std::string table = quote_ident(businesses->table());
  const std::string old_id_column = has_old_id ? "\"oldId\"" : "''";

  const std::string uid = user.value("id", std::string());
  const std::string user_old_id = user.value("oldId", std::string());
  if (uid.empty()) return m;

  {
    auto s = db.prepare(
        "SELECT \"id\", " + old_id_column + " FROM " + table +
        " WHERE \"ownerUid\" = ?1 OR (?2 != '' AND \"ownerUid\" = ?2) ORDER BY \"created\", \"id\"");
    s.bind(1, uid);
    s.bind(2, user_old_id);
    while (s.step()) {
      add_unique(m.owned_ids, s.text(0));
      add_unique(m.owned_ids, s.text(1));
    }
  }
  m.business_ids = m.owned_ids;

  const std::string business_id = user.value("businessId", std::string());
  if (!no_business(business_id)) {
    auto s = db.prepare("SELECT \"id\", " + old_id_column + " FROM " + table + " WHERE \"id\" = ?1" +
                        (has_old_id ? " OR \"oldId\" = ?1" : "") + " ORDER BY \"created\", \"id\" LIMIT 4");
    s.bind(1, business_id);
    while (s.step()) {
      add_unique(m.business_ids, s.text(0));
      add_unique(m.business_ids, s.text(1));
    }
  }
  return m;
}

nlohmann::json with_membership(Db& db, const Schema& schema, nlohmann::json user) {
  const Membership m = load_membership(db, schema, user);
  user[kBusinessIdsKey] = m.business_ids;
  user[kOwnedBusinessIdsKey] = m.owned_ids;
  return user;
}

}  // namespace quillo::server::auth
