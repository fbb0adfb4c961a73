// The built-in schema and the checks made when a schema file is loaded.
#include <gtest/gtest.h>

#include "schema/schema.hpp"

namespace quillo::server {
namespace {

// Every listed collection must exist with each named field, plus the "created" system field.
TEST(BuiltinSchema, HasEveryCollectionWithItsKeyFields) {
  Schema s = Schema::builtin();
  const std::pair<const char*, std::vector<const char*>> expected[] = {
      {"stock", {"businessId", "workspaceId", "isDeleted", "quantity", "createdby", "price", "isPurged"}},
      {"clients", {"businessId", "workspaceId", "isDeleted", "name", "phoneNumber", "email"}},
      {"expenses", {"itemName", "category", "amount", "description", "date"}},
      {"quickIncomes", {"description", "amount", "clientId"}},
      {"reservations", {"guestName", "clientId", "status", "totalAmount", "amountPaid", "items"}},
      {"investments", {"name", "initialAmount", "date"}},
      {"suppliers", {"name", "phoneNumber", "category"}},
      {"tasks", {"title", "status", "priority", "dueDate"}},
      {"profits", {"amount", "date", "relatedEntityId"}},
      {"activityLogs", {"deviceTimestamp", "timestamp", "actorUid", "actorDisplayName", "action", "details"}},
      {"deletionHistory", {"entityType", "entityId", "affectedEntities", "calculations", "canRestore"}},
      {"devices", {"businessId", "userId", "userAgent", "status", "lastActive"}},
      {"users",
       {"email", "verified", "role", "businessId", "assignedWorkspaceId", "pinHash", "oldId", "phoneNumber"}},
      {"businesses",
       {"name", "ownerUid", "oldId", "isVerified", "referralBalance", "logoUrl", "personalization"}},
      {"workspaces", {"name", "type", "businessId", "isPrimary", "settings", "oldId"}},
      {"promotions", {"title"}},
      {"aiFeedback", {"businessId", "actorUid", "timestamp"}},
      {"appNotifications", {"userId", "businessId", "title", "description", "deletedBy", "href"}},
      {"payout_requests", {"businessId", "amount", "userId", "userName", "method", "status", "timestamp"}},
  };
  for (const auto& [name, fields] : expected) {
    const Collection* c = s.find(name);
    ASSERT_NE(c, nullptr) << name;
    for (const char* f : fields) EXPECT_NE(c->field(f), nullptr) << name << "." << f;
    EXPECT_NE(c->field("created"), nullptr);
  }
  // "deletedBy" is a list of values, not text, and the users collection is an auth collection
  // whose password is hidden.
  EXPECT_EQ(s.find("appNotifications")->field("deletedBy")->type, FieldType::List);
  EXPECT_TRUE(s.find("users")->is_auth);
  EXPECT_TRUE(s.find("users")->field("password")->hidden);
  // find resolves the collection id "_pb_users_auth_" to users, ignores case, and returns nullptr
  // for an unknown name.
  EXPECT_EQ(s.find("_pb_users_auth_"), s.find("users"));
  EXPECT_EQ(s.find("STOCK"), s.find("stock"));
  EXPECT_EQ(s.find("nosuch"), nullptr);
  // No hard delete of business records by users.
  EXPECT_FALSE(s.find("stock")->delete_rule.has_value());
}

// Each definition must be refused: no "collections" key, a collection name with a space, a field
// name with a quote and a semicolon, an unknown field type, two fields differing only in case, a
// field that reuses the system name "id", two collections differing only in case, an index on a
// missing field, and a rule that is not text.
TEST(SchemaParse, RefusesUnsafeOrInconsistentDefinitions) {
  const char* bad[] = {
      R"({})",
      R"({"collections":[{"name":"a b","fields":[]}]})",
      R"({"collections":[{"name":"a","fields":[{"name":"x\"; DROP","type":"text"}]}]})",
      R"({"collections":[{"name":"a","fields":[{"name":"x","type":"blob"}]}]})",
      R"({"collections":[{"name":"a","fields":[{"name":"x"},{"name":"X"}]}]})",
      R"({"collections":[{"name":"a","fields":[{"name":"id"}]}]})",
      R"({"collections":[{"name":"a","fields":[]},{"name":"A","fields":[]}]})",
      R"({"collections":[{"name":"a","fields":[],"indexes":[{"fields":["nope"]}]}]})",
      R"({"collections":[{"name":"a","fields":[],"listRule":5}]})",
  };
  for (const char* text : bad) EXPECT_ANY_THROW(Schema::parse(text)) << text;
  // A field without a type is accepted. An empty rule string is kept as an empty string, distinct
  // from a null or absent rule, and both of those become nullopt.
  Schema ok = Schema::parse(
      R"({"collections":[{"name":"a","fields":[{"name":"x"}],"listRule":"","viewRule":null}]})");
  EXPECT_EQ(ok.find("a")->list_rule, std::optional<std::string>(""));
  EXPECT_EQ(ok.find("a")->view_rule, std::nullopt);
  EXPECT_EQ(ok.find("a")->create_rule, std::nullopt);  // absent = locked
}

}  // namespace
}  // namespace quillo::server
