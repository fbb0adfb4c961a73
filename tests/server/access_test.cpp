// The rule-driven access policy on a real database with the real filter compiler: locked, open and expression
// rules for lists and for writes, evaluated per caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "records/access.hpp"
#include "records/record.hpp"
#include "records/table.hpp"
#include "store/writer.hpp"

namespace quillo::server {
namespace {

namespace fs = std::filesystem;

TEST(RulePolicy, RulesDecideWhoSeesAndWritesWhat) {
  fs::path dir = fs::temp_directory_path() / ("quillo-access-" + generate_id());
  fs::create_directories(dir);
  const std::string path = (dir / "data.db").string();
  // listRule and createRule need a signed-in caller with a matching businessId, the empty viewRule
  // is open to everyone, and the null update and delete rules are locked.
  Schema schema =
      Schema::parse(R"({"collections":[{"name":"notes","fields":[{"name":"businessId"},{"name":"text"}],
      "listRule":"@request.auth.id != \"\" && businessId = @request.auth.businessId",
      "viewRule":"", "createRule":"@request.auth.id != \"\" && businessId = @request.auth.businessId",
      "updateRule":null, "deleteRule":null}]})");
  const Collection& c = *schema.find("notes");
  {
    Writer writer(path, [&](Db& db) { ensure_tables(db, schema); });
    std::promise<void> done;
    writer.submit(
        [&](Db& db) {
          for (auto [id, biz] :
               {std::pair{"aaaaaaaaaaaaaaa", "b1"}, {"bbbbbbbbbbbbbbb", "b2"}, {"ccccccccccccccc", "b1"}}) {
            auto r = blank_record(c, id, now_text());
            r["businessId"] = biz;
            insert_record(db, c, r);
          }
        },
        [&](std::exception_ptr) { done.set_value(); });
    done.get_future().get();
  }
  Db db(path, true);
  RulePolicy policy;
  Auth guest;
  Auth member{{{"id", "u1"}, {"businessId", "b1"}}, "users", false};
  Auth outsider{{{"id", "u2"}, {"businessId", "b9"}}, "users", false};
  Auth superuser{nullptr, "", true};

  auto visible = [&](const Auth& a) {
    ReadAccess access = policy.read(c, Action::List, a);
    // The policy's condition refers to the table alias r and its values are bound from
    // access.params; an empty condition counts every row.
    std::string sql =
        "SELECT COUNT(*) FROM notes AS r" + (access.condition.empty() ? "" : " WHERE " + access.condition);
    auto s = db.prepare(sql);
    s.bind_all(access.params);
    s.step();
    return s.int64(0);
  };
  // The guest fails the auth check, the b1 member sees its two notes, the b9 outsider none, and
  // the superuser all three, bypassing the rule.
  EXPECT_EQ(visible(guest), 0);
  EXPECT_EQ(visible(member), 2);
  EXPECT_EQ(visible(outsider), 0);
  EXPECT_EQ(visible(superuser), 3);
  EXPECT_TRUE(policy.read(c, Action::View, guest).condition.empty());

  struct Case {
    const Auth* who;
    Action action;
    const char* business;
    Verdict::Kind expected;
  };
  // A rule that evaluates false gives Denied, while a null rule gives Locked; the superuser is
  // allowed even where the rule is null.
  const Case cases[] = {
      {&member, Action::Create, "b1", Verdict::Allow},    {&member, Action::Create, "b2", Verdict::Denied},
      {&outsider, Action::Create, "b1", Verdict::Denied}, {&guest, Action::Create, "b1", Verdict::Denied},
      {&member, Action::Update, "b1", Verdict::Locked},   {&member, Action::Delete, "b1", Verdict::Locked},
      {&superuser, Action::Update, "b1", Verdict::Allow},
  };
  for (const auto& k : cases) {
    nlohmann::json record = blank_record(c, "ddddddddddddddd", now_text());
    record["businessId"] = k.business;
    nlohmann::json body = {{"businessId", k.business}};
    // Creation passes no existing record; update and delete pass the record as existing.
    WriteCheck check{k.action, c, *k.who, db, body, k.action == Action::Create ? nullptr : &record, record};
    EXPECT_EQ(policy.check(check).kind, k.expected)
        << k.who->id() << " " << static_cast<int>(k.action) << " " << k.business;
  }
  // locked is true only for a null rule and a non-superuser; List has a rule, so it is not locked
  // even for a guest.
  EXPECT_TRUE(policy.locked(c, Action::Update, member));
  EXPECT_FALSE(policy.locked(c, Action::Update, superuser));
  EXPECT_FALSE(policy.locked(c, Action::List, guest));

  nlohmann::json user = {{"id", "u1"}, {"email", "a@b.c"}, {"emailVisibility", false}};
  Collection users;
  users.name = "users";
  users.is_auth = true;
  nlohmann::json seen_by_other = user, seen_by_self = user;
  // With emailVisibility false, email is removed for another user but kept for the caller whose id
  // equals the record id.
  policy.redact(users, outsider, seen_by_other);
  policy.redact(users, member, seen_by_self);
  EXPECT_FALSE(seen_by_other.contains("email"));
  EXPECT_EQ(seen_by_self["email"], "a@b.c");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillo::server
