// Who a signed-in user is to each business. The authenticate hook adds these to the caller's record, where
// the access rules read them as `@request.auth.businessIds` and `@request.auth.ownedBusinessIds`:
//
// - ownedBusinessIds: the id and legacy `oldId` of every business whose `ownerUid` is the user's id or the
//   user's own legacy id;
// - businessIds: those, plus the business named by the user's `businessId` (found by id or by `oldId`) with
// its
//   id and `oldId`. Records that still carry a business's legacy id thereby count as that business's.
//
// Empty strings are never listed, so an empty list matches nothing (rules also test `businessId != ""`).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema/schema.hpp"
#include "store/db.hpp"

namespace quillo::server::auth {

inline constexpr const char* kBusinessIdsKey = "businessIds";
inline constexpr const char* kOwnedBusinessIdsKey = "ownedBusinessIds";

struct Membership {
  std::vector<std::string> business_ids;
  std::vector<std::string> owned_ids;
};

// Reads the businesses the user owns or belongs to. `user` is a stored `users` record.
Membership load_membership(Db& db, const Schema& schema, const nlohmann::json& user);

// The user record with the two lists added (the `@request.auth` value of the access rules).
nlohmann::json with_membership(Db& db, const Schema& schema, nlohmann::json user);

// The list under `key` of a caller record (empty when absent).
std::vector<std::string> id_list(const nlohmann::json& caller, const char* key);
bool contains(const std::vector<std::string>& ids, const std::string& id);

// "" and "N/A" both mean "no business" in user records.
inline bool no_business(const std::string& id) {
  return id.empty() || id == "N/A";
}

}  // namespace quillo::server::auth
