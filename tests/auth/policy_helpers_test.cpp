// The address tests of the access policy and the business membership the authenticate hook derives, on a real
// SQLite database made from the built-in schema.
#include <gtest/gtest.h>

#include <filesystem>

#include "membership.hpp"
#include "policy.hpp"
#include "records/table.hpp"
#include "schema/schema.hpp"
#include "store/db.hpp"

namespace quillo::server::auth {
namespace {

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
    EXPECT_EQ(is_employee_login(c.email, c.domain), c.login) << c.email << " / " << c.domain;
    EXPECT_EQ(looks_like_employee_address(c.email, c.domain), c.looks_like) << c.email << " / " << c.domain;
  }
}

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

class MembershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillo-membership-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    db_ = std::make_unique<Db>((dir_ / "data.db").string());
    ensure_tables(*db_, schema_);
    // A: current business with a legacy id, owned by alice; B: owned by a migrated owner through her legacy
    // id.
    business("bizaaaaaaaaaaaa", "aliceaaaaaaaaaa", "-Olegacya");
    business("bizbbbbbbbbbbbb", "-Obeatrice", "");
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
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
    const auto m = load_membership(*db_, schema_, c.user);
    EXPECT_EQ(m.business_ids, c.business_ids) << c.name;
    EXPECT_EQ(m.owned_ids, c.owned) << c.name;
  }
  const auto caller =
      with_membership(*db_, schema_, {{"id", "koffikkkkkkkkkk"}, {"businessId", "-Olegacya"}});
  EXPECT_EQ(id_list(caller, kBusinessIdsKey), (V{"bizaaaaaaaaaaaa", "-Olegacya"}));
  EXPECT_TRUE(id_list(caller, kOwnedBusinessIdsKey).empty());
}

}  // namespace
}  // namespace quillo::server::auth
