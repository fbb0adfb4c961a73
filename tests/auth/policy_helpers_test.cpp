// The address tests of the access policy and the business membership the authenticate hook derives, on a real
// SQLite database made from the built-in schema.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "membership.hpp"
#include "policy.hpp"
#include "records/table.hpp"
#include "schema/schema.hpp"
#include "store/db.hpp"

namespace quillo::server::auth {
namespace {

// Each address goes through two predicates with an optional staff domain. is_employee_login needs
// a plus tag of digits only, at that domain, and an empty domain accepts the staff address.
// looks_like_employee_address flags anything close to that shape. For example, "employee12@..."
// has no plus tag, so it is not a login but still looks like one. The all-caps row shows that
// letter case is ignored.
TEST(AddressTests, EmployeeLogin) {
  struct Case {
    const char* email;
    const char* domain;
    bool login, looks_like;
  };
  const Case cases[] = {
      {"employee+2250701@staff.quillo.test", "staff.quillo.test", true, true},
      {"EMPLOYEE+2250701@STAFF.quillo.test", "staff.quillo.test", true, true},
      {"employee+2250701@staff.quillo.test", "", true, true},
      {"employee+2250701@autre.test", "staff.quillo.test", false, false},
      {"employee+@staff.quillo.test", "staff.quillo.test", false, true},
      {"employee+12a@staff.quillo.test", "staff.quillo.test", false, true},
      {"employee12@staff.quillo.test", "staff.quillo.test", false, true},
      {"awa@example.com", "staff.quillo.test", false, false},
      {"awa@example.com", "", false, false},
      {"employee+1", "", false, false},
  };
  for (const auto& c : cases) {
    // The email and the domain are both streamed because the same email appears under more than
    // one domain.
    EXPECT_EQ(is_employee_login(c.email, c.domain), c.login) << c.email << " / " << c.domain;
    EXPECT_EQ(looks_like_employee_address(c.email, c.domain), c.looks_like) << c.email << " / " << c.domain;
  }
}

// Only one local part, a single @ and a dotted domain pass. Spaces, angle brackets, a second @, CR
// LF, a domain starting with a dot and a dotless host all fail.
TEST(AddressTests, EmailShape) {
  struct Case {
    const char* email;
    bool ok;
  };
  const Case cases[] = {
      {"awa@example.com", true},
      {"a.b+c@sub.example.ci", true},
      {"", false},
      {"awa", false},
      {"@example.com", false},
      {"awa@", false},
      {"awa@localhost", false},
      {"a@b@c.com", false},
      {"awa @example.com", false},
      {"awa@example.com\r\nBcc: x", false},
      {"<awa@example.com>", false},
      {"awa@.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_email_shaped(c.email), c.ok) << c.email;
}

// Each test gets a fresh temporary folder holding its own database file, with tables made from the
// built-in schema, so rows inserted by one test never reach another.
class MembershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the name must live in a writable array
    // rather than a string literal. The filled-in name is then kept in dir_.
    char pattern[] = "/tmp/quillo-membership-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<Db>((dir_ / "data.db").string());
    // The tables must exist before business() inserts rows, so ensure_tables runs before the two
    // inserts.
    ensure_tables(*db_, schema_);
    // A: current business with a legacy id, owned by alice; B: owned by a migrated owner through her legacy
    // id.
    business("bizaaaaaaaaaaaa", "aliceaaaaaaaaaa", "-Olegacya");
    business("bizbbbbbbbbbbbb", "-Obeatrice", "");
  }
  void TearDown() override {
    // db_ is released before its folder is deleted, the reverse of the order in SetUp.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Inserts one business row with fixed timestamps; only id, ownerUid and oldId vary. Bind indexes
  // start at 1, as SQLite requires.
  void business(const std::string& id, const std::string& owner, const std::string& old_id) {
    auto s = db_->prepare(
        "INSERT INTO businesses (id, created, updated, ownerUid, oldId) VALUES (?, '2024-01-01 "
        "00:00:00.000Z', "
        "'2024-01-01 00:00:00.000Z', ?, ?)");
    s.bind(1, id);
    s.bind(2, owner);
    s.bind(3, old_id);
    s.step();
  }

  // This member initialiser runs when the fixture is constructed, before SetUp, so ensure_tables
  // in SetUp already has the schema.
  Schema schema_ = Schema::builtin();
  std::filesystem::path dir_;
  std::unique_ptr<Db> db_;
};

TEST_F(MembershipTest, OwnersEmployeesAndLegacyIds) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    nlohmann::json user;
    V business_ids, owned;
  };
  // Where a business has a legacy id, the expected list holds its current id followed by that
  // legacy id. An employee naming A by either id gets both ids but owns none. A's owner gets both
  // ids even with the placeholder businessId "N/A", because ownership follows ownerUid. A user
  // whose oldId equals B's ownerUid owns B. An unknown businessId yields nothing.
  const Case cases[] = {
      {"owner by id",
       {{"id", "aliceaaaaaaaaaa"}, {"businessId", "bizaaaaaaaaaaaa"}},
       V{"bizaaaaaaaaaaaa", "-Olegacya"},
       V{"bizaaaaaaaaaaaa", "-Olegacya"}},
      {"owner with no businessId yet",
       {{"id", "aliceaaaaaaaaaa"}, {"businessId", "N/A"}},
       V{"bizaaaaaaaaaaaa", "-Olegacya"},
       V{"bizaaaaaaaaaaaa", "-Olegacya"}},
      {"employee by current id",
       {{"id", "koffikkkkkkkkkk"}, {"businessId", "bizaaaaaaaaaaaa"}},
       V{"bizaaaaaaaaaaaa", "-Olegacya"},
       V{}},
      {"employee by legacy id",
       {{"id", "koffikkkkkkkkkk"}, {"businessId", "-Olegacya"}},
       V{"bizaaaaaaaaaaaa", "-Olegacya"},
       V{}},
      {"migrated owner through her legacy id",
       {{"id", "beatricebbbbbbb"}, {"oldId", "-Obeatrice"}, {"businessId", ""}},
       V{"bizbbbbbbbbbbbb"},
       V{"bizbbbbbbbbbbbb"}},
      {"a business id that names nothing",
       {{"id", "oscaroooooooooo"}, {"businessId", "nothinghere0000"}},
       V{},
       V{}},
      {"no legacy id matches an empty ownerUid", {{"id", "zoezzzzzzzzzzzz"}, {"oldId", ""}}, V{}, V{}},
  };
  for (const auto& c : cases) {
    // The vectors are compared with ==, so the order of ids that load_membership returns matters
    // as well as their content.
    const auto m = load_membership(*db_, schema_, c.user);
    EXPECT_EQ(m.business_ids, c.business_ids) << c.name;
    EXPECT_EQ(m.owned_ids, c.owned) << c.name;
  }
  // with_membership gives back a caller value whose two id lists id_list reads by key. For this
  // employee, membership is filled in and ownership stays empty.
  const auto caller =
      with_membership(*db_, schema_, {{"id", "koffikkkkkkkkkk"}, {"businessId", "-Olegacya"}});
  EXPECT_EQ(id_list(caller, kBusinessIdsKey), (V{"bizaaaaaaaaaaaa", "-Olegacya"}));
  EXPECT_TRUE(id_list(caller, kOwnedBusinessIdsKey).empty());
}

}  // namespace
}  // namespace quillo::server::auth

namespace quillo::server::auth {
namespace {

// The rules in force with the built-in schema: what each action is, per collection. A change of the schema
// file that opened a restricted action (or a policy rule that stopped applying) shows up here.
TEST(BuiltinRules, EveryCollectionHasTheIntendedRules) {
  const Schema schema = Schema::builtin();
  AuthPolicy policy(schema, {});
  constexpr const char* kMember = "member";
  // One row per collection, giving the expected rule for List, View, Create, Update and Delete in
  // that order.
  struct Case {
    const char* collection;
    // "locked", "open", "member" (the business membership rule), or a fragment the rule must contain.
    const char* list;
    const char* view;
    const char* create;
    const char* update;
    const char* del;
  };
  std::vector<Case> cases;
  // These eleven collections share one shape: any member may list, view, create and update, and
  // deletion is locked.
  for (const char* name : {"stock", "clients", "expenses", "quickIncomes", "reservations", "investments",
                           "suppliers", "tasks", "profits", "activityLogs", "deletionHistory"}) {
    cases.push_back({name, kMember, kMember, kMember, kMember, "locked"});
  }
  // For users, create is open, meaning an empty rule, which is checked separately from a locked
  // (absent) rule. The other non-locked actions must mention ownedBusinessIds.
  cases.push_back({"users", "ownedBusinessIds", "ownedBusinessIds", "open", "ownedBusinessIds", "locked"});
  cases.push_back({"businesses", "businessIds ?= id", "businessIds ?= id", "ownerUid = @request.auth.id",
                   "ownedBusinessIds ?= id", "ownedBusinessIds ?= id"});
  cases.push_back({"workspaces", kMember, kMember, "ownedBusinessIds ?= businessId",
                   "ownedBusinessIds ?= businessId", "ownedBusinessIds ?= businessId"});
  cases.push_back({"devices", "userId = @request.auth.id", "userId = @request.auth.id",
                   "userId = @request.auth.id", "userId = @request.auth.id", "userId = @request.auth.id"});
  cases.push_back({"appNotifications", "userId = @request.auth.id", "userId = @request.auth.id", "locked",
                   "userId = @request.auth.id", "locked"});
  cases.push_back({"payout_requests", kMember, kMember, "userId = @request.auth.id", "locked", "locked"});
  cases.push_back(
      {"promotions", "@request.auth.id != \"\"", "@request.auth.id != \"\"", "locked", "locked", "locked"});
  cases.push_back({"aiFeedback", "locked", "locked", "actorUid = @request.auth.id", "locked", "locked"});

  // The membership rule must appear word for word: a signed-in caller, a record tied to a
  // business, and that business among the caller's businessIds.
  const std::string member =
      R"(@request.auth.id != "" && businessId != "" && @request.auth.businessIds ?= businessId)";
  for (const auto& c : cases) {
    const Collection* collection = schema.find(c.collection);
    ASSERT_NE(collection, nullptr) << c.collection;
    const std::pair<Action, const char*> actions[] = {{Action::List, c.list},
                                                      {Action::View, c.view},
                                                      {Action::Create, c.create},
                                                      {Action::Update, c.update},
                                                      {Action::Delete, c.del}};
    for (const auto& [action, expected] : actions) {
      const Rule& rule = policy.rule(*collection, action);
      // The failure label names the collection and shows the action as its underlying integer.
      const std::string where =
          std::string(c.collection) + " action " + std::to_string(static_cast<int>(action));
      // An absent rule means locked, an empty string means open to everyone, and any other text is
      // an expression that must match the expectation.
      if (std::string(expected) == "locked") {
        EXPECT_FALSE(rule.has_value()) << where;
      } else if (std::string(expected) == "open") {
        ASSERT_TRUE(rule.has_value()) << where;
        EXPECT_EQ(*rule, "") << where;
      } else {
        ASSERT_TRUE(rule.has_value()) << where;
        // ASSERT ends the test at once if an action expected to be restricted comes back open,
        // before any search inside the rule.
        ASSERT_FALSE(rule->empty()) << where;
        if (std::string(expected) == kMember) {
          EXPECT_NE(rule->find(member), std::string::npos) << where << ": " << *rule;
        } else {
          EXPECT_NE(rule->find(expected), std::string::npos) << where << ": " << *rule;
          // A fragment row must also carry the signed-in check, so a rule holding only the
          // fragment still fails.
          EXPECT_NE(rule->find("@request.auth.id != \"\""), std::string::npos) << where << ": " << *rule;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillo::server::auth

namespace quillo::server::auth {
namespace {

// The built-in schema file states the policy's table word for word: for every collection the table names and
// every action, the schema's rule is the table's (locked, open or the same expression). Editing one without
// the other fails here, so reading schema.json never misleads about what is enforced.
TEST(BuiltinRules, SchemaStringsAreThePolicyTable) {
  const Schema schema = Schema::builtin();
  AuthPolicy policy(schema, {});
  // Prints a locked rule as null and any other rule in quotes, so an open rule shows as "" instead
  // of vanishing from the message.
  const auto text = [](const Rule& r) { return r ? "\"" + *r + "\"" : std::string("null"); };
  std::set<std::string> governed;
  for (const auto& c : schema.collections()) {
    for (const Action action : {Action::List, Action::View, Action::Create, Action::Update, Action::Delete}) {
      // A null pointer means the policy table has no entry for this collection and action. Such
      // pairs are skipped, and a collection counts as governed only if at least one of its actions
      // has an entry.
      const Rule* own = policy.table_rule(c.name, action);
      if (!own) continue;
      governed.insert(c.name);
      // The schema's written rule must equal the table entry, and policy.rule must return that
      // same entry, so what the schema file says is what gets enforced.
      const Rule& declared = RulePolicy::rule_for(c, action);
      EXPECT_EQ(declared, *own) << c.name << " action " << static_cast<int>(action) << ": schema "
                                << text(declared) << ", policy " << text(*own);
      EXPECT_EQ(policy.rule(c, action), *own) << c.name << " action " << static_cast<int>(action);
    }
  }
  // The governed set must match exactly, so adding a collection to the table or dropping one shows
  // up as a difference. It holds the same 19 names as the previous test.
  const std::set<std::string> expected = {
      "stock",      "clients",    "expenses", "quickIncomes",     "reservations",    "investments",
      "suppliers",  "tasks",      "profits",  "activityLogs",     "deletionHistory", "users",
      "businesses", "workspaces", "devices",  "appNotifications", "payout_requests", "promotions",
      "aiFeedback"};
  EXPECT_EQ(governed, expected);
}

}  // namespace
}  // namespace quillo::server::auth
