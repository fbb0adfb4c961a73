// Unit tables for realtime: how subscription strings are read, which keys a change matches, the `fields`
// option, and when a change makes a bound identity stale (the client must then reconnect and bind afresh).
#include <gtest/gtest.h>

#include "realtime/hub.hpp"
#include "realtime/topic.hpp"

namespace quillo::server::realtime {
namespace {

using nlohmann::json;

// The key is the topic up to '?'. record_topic is true only for a collection followed by a slash
// and an id other than '*', so a bare name or PB_CONNECT is not a record topic. Options are
// URL-encoded JSON; only query.filter and query.fields are taken, a non-string filter is rendered
// as text (5 gives "5"), '+' decodes to a space, and options that are not a JSON object, headers,
// expand and other query parameters leave filter and fields empty.
TEST(RealtimeTopic, ParsesKeyKindAndOptions) {
  struct Case {
    std::string topic, key;
    bool record_topic;
    std::string filter, fields;
  };
  const std::vector<Case> cases = {
      {"tasks/*", "tasks/*", false, "", ""},
      {"tasks/k2x9q7r0m4a8b1c", "tasks/k2x9q7r0m4a8b1c", true, "", ""},
      {"tasks", "tasks", false, "", ""},
      {"pbc_1000000008/*", "pbc_1000000008/*", false, "", ""},
      {"PB_CONNECT", "PB_CONNECT", false, "", ""},
      {"", "", false, "", ""},
      {"tasks/"
       "*?options=%7B%22query%22%3A%7B%22filter%22%3A%22status%3D%5C%22open%5C%22%22%2C%22expand%22%3A%"
       "22owner%22%7D%7D",
       "tasks/*", false, "status=\"open\"", ""},
      {"tasks/abc123?options=%7B%22query%22%3A%7B%7D%2C%22headers%22%3A%7B%22X-Token%22%3A%22t%22%7D%7D",
       "tasks/abc123", true, "", ""},
      {"tasks/*?options=%7B%22query%22%3A%7B%7D%7D", "tasks/*", false, "", ""},
      {"tasks/*?a=1&options=%7B%22query%22%3A%7B%22fields%22%3A%22id%2Ctitle%22%7D%7D", "tasks/*", false, "",
       "id,title"},
      {"tasks/*?options=%7B%22query%22%3A%7B%22filter%22%3A5%7D%7D", "tasks/*", false, "5", ""},
      {"tasks/*?options=not-json", "tasks/*", false, "", ""},
      {"tasks/*?options=%5B1%5D", "tasks/*", false, "", ""},
      {"tasks/*?options=%7B%22query%22%3A%7B%22filter%22%3A%22a+b%22%7D%7D", "tasks/*", false, "a b", ""},
  };
  for (const auto& c : cases) {
    Subscription s = parse_subscription(c.topic);
    // name keeps the full topic, options included, while key drops them.
    EXPECT_EQ(*s.name, c.topic);
    EXPECT_EQ(s.key, c.key) << c.topic;
    EXPECT_EQ(s.record_topic, c.record_topic) << c.topic;
    EXPECT_EQ(s.filter, c.filter) << c.topic;
    EXPECT_EQ(s.fields, c.fields) << c.topic;
  }
}

TEST(RealtimeTopic, MatchingKeysByNameAndId) {
  Collection c;
  c.name = "tasks";
  c.id = "pbc_1000000008";
  // Keys for name and id, each in order record key, wildcard, bare collection, so a change reaches
  // subscribers of any of the three forms.
  EXPECT_EQ(matching_keys(c, "r1"),
            (std::vector<std::string>{"tasks/r1", "tasks/*", "tasks", "pbc_1000000008/r1", "pbc_1000000008/*",
                                      "pbc_1000000008"}));
  c.id = c.name;  // no duplicates when name and id coincide
  EXPECT_EQ(matching_keys(c, "r1"), (std::vector<std::string>{"tasks/r1", "tasks/*", "tasks"}));
}

// Empty fields or a '*' anywhere keeps every key; names are trimmed, a dotted path keeps its
// top-level key, a ':modifier' suffix is dropped before matching, and an unknown name leaves an
// empty object.
TEST(RealtimeTopic, FieldsOption) {
  const json record = {{"id", "a"}, {"title", "t"}, {"owner", "o"}, {"data", {{"x", 1}}}};
  struct Case {
    std::string fields;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"", {"data", "id", "owner", "title"}},     {"id,title", {"id", "title"}},
      {" id , title ", {"id", "title"}},          {"*", {"data", "id", "owner", "title"}},
      {"id,*", {"data", "id", "owner", "title"}}, {"data.x", {"data"}},
      {"title:excerpt(10)", {"title"}},           {"missing", {}},
  };
  for (const auto& c : cases) {
    json r = record;
    apply_fields(c.fields, r);
    std::vector<std::string> keys;
    // nlohmann::json objects keep keys sorted, which gives the alphabetical order expected in the
    // table.
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, c.keys) << c.fields;
  }
}

TEST(RealtimeIdentity, ChangesThatMakeABoundIdentityStale) {
  Collection users;
  users.name = "users";
  users.id = "_pb_users_auth_";
  users.is_auth = true;
  Collection businesses;
  businesses.name = "businesses";
  businesses.id = "pbc_1000000013";

  const json user = {{"id", "u1"},      {"businessId", "b1"},    {"assignedWorkspaceId", "w1"},
                     {"role", "admin"}, {"oldId", ""},           {"tokenKey", "k"},
                     {"password", "h"}, {"verified", false},     {"email", "u@x.com"},
                     {"name", "U"},     {"businessIds", {"b1"}}, {"ownedBusinessIds", {"b1"}}};
  Auth auth;
  auth.record = user;
  auth.collection = "users";
  // The change payloads lack the membership lists held in the bound snapshot; the "same values"
  // case shows their absence is not read as a change.
  json stored = user;
  stored.erase("businessIds");
  stored.erase("ownedBusinessIds");
  auto with = [&](const char* key, json value) {
    json r = stored;
    r[key] = std::move(value);
    return r;
  };
  auto business = [](const char* id, const char* owner, const char* old_id = "") {
    return json{{"id", id}, {"ownerUid", owner}, {"oldId", old_id}, {"name", "B"}};
  };

  struct Case {
    const char* name;
    const Collection* c;
    const char* action;
    json record;
    bool stale;
  };
  // The user's own record goes stale on a change to businessId, assignedWorkspaceId, role,
  // tokenKey or password, or on deletion, but not on other fields; other users' records never do.
  // A business goes stale when created with ownerUid equal to the user, given an oldId, or deleted
  // while it is one of the user's; a plain update does not.
  const std::vector<Case> cases = {
      {"own record, unrelated field", &users, "update", with("name", "Other"), false},
      {"own record, same values", &users, "update", stored, false},
      {"own record, business changes", &users, "update", with("businessId", "b2"), true},
      {"own record, workspace changes", &users, "update", with("assignedWorkspaceId", "w2"), true},
      {"own record, role changes", &users, "update", with("role", "employee"), true},
      {"own record, token key changes", &users, "update", with("tokenKey", "k2"), true},
      {"own record, password changes", &users, "update", with("password", "h2"), true},
      {"own record deleted", &users, "delete", stored, true},
      {"another user", &users, "update", json{{"id", "u2"}, {"businessId", "b9"}}, false},
      {"another user deleted", &users, "delete", json{{"id", "u2"}}, false},
      {"business created for me", &businesses, "create", business("b2", "u1"), true},
      {"business created for someone else", &businesses, "create", business("b3", "u9"), false},
      {"my business updated", &businesses, "update", business("b1", "u1"), false},
      {"my business given a legacy id", &businesses, "update", business("b1", "u1", "legacy1"), true},
      {"my business deleted", &businesses, "delete", business("b1", "u1"), true},
      {"someone else's business deleted", &businesses, "delete", business("b3", "u9"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(identity_outdated(*c.c, c.action, c.record, auth), c.stale) << c.name;

  // An employee: member of b1 through businessId, owner of nothing.
  Auth employee;
  employee.collection = "users";
  employee.record = {
      {"id", "e1"}, {"businessId", "b1"}, {"businessIds", {"b1"}}, {"ownedBusinessIds", json::array()}};
  EXPECT_FALSE(identity_outdated(businesses, "update", business("b1", "u1"), employee));
  EXPECT_TRUE(identity_outdated(businesses, "delete", business("b1", "u1"), employee));

  // A snapshot without membership lists has nothing about businesses to go stale.
  Auth plain;
  plain.collection = "users";
  plain.record = {{"id", "u1"}};
  EXPECT_FALSE(identity_outdated(businesses, "create", business("b2", "u1"), plain));
  // Guests are never stale.
  EXPECT_FALSE(identity_outdated(users, "delete", stored, Auth{}));
}

}  // namespace
}  // namespace quillo::server::realtime
