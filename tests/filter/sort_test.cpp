// The sort language: orders checked on the SQLite fixture, and refused sorts.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"

namespace quillo::filter::testing {
namespace {

using Ids = std::vector<std::string>;

// Each case's compiled SQL is passed as the whole ORDER BY, replacing the default "id", so a case
// must break ties itself. That is why most end in id.
TEST(FilterSort, Orders) {
  struct Case {
    std::string sort;
    Ids expected;
  };
  // For "qty,id" the qty values are r4 -5, r2 0, r1 3, r6 3, r5 7, r3 10. r1 and r6 tie on 3, and
  // id puts r1 first. For "tags,id", '["ALPHA"…' sorts before '["a"…' because SQLite compares the
  // stored text bytewise and uppercase letters come first.
  const std::vector<Case> cases = {
      {"qty,id", {"r4", "r2", "r1", "r6", "r5", "r3"}},
      {"-qty,id", {"r3", "r5", "r1", "r6", "r2", "r4"}},
      {"+qty,-id", {"r4", "r2", "r6", "r1", "r5", "r3"}},
      {" -qty , id ", {"r3", "r5", "r1", "r6", "r2", "r4"}},
      {"-created", {"r6", "r5", "r4", "r3", "r2", "r1"}},
      {"@rowid", {"r1", "r2", "r3", "r4", "r5", "r6"}},
      {"-@rowid", {"r6", "r5", "r4", "r3", "r2", "r1"}},
      {"done,-@rowid", {"r5", "r3", "r2", "r6", "r4", "r1"}},
      {"title:lower,id", {"r3", "r5", "r1", "r6", "r2", "r4"}},
      {"meta.a.b.0,id", {"r2", "r3", "r4", "r5", "r1", "r6"}},
      {"tags:length,id", {"r2", "r5", "r4", "r1", "r3", "r6"}},
      {"tags,id", {"r6", "r1", "r4", "r3", "r2", "r5"}},  // the stored JSON text
      {"weird,id", {"r3", "r2", "r4", "r1", "r5", "r6"}},
      {"value,type,id", {"r3", "r5", "r6", "r1", "r4", "r2"}},
  };
  Db db;
  // Every case runs both unaliased and with the alias "rec", so compiled references must work
  // whether or not the table is qualified.
  for (const std::string alias : {"", "rec"}) {
    const Context ctx = fixture_context({}, alias);
    for (const auto& c : cases) {
      auto result = compile_sort(c.sort, ctx);
      ASSERT_TRUE(std::holds_alternative<Compiled>(result))
          << c.sort << ": " << std::get<Error>(result).message;
      const auto& compiled = std::get<Compiled>(result);
      EXPECT_EQ(db.ids("", compiled.params, alias, compiled.sql), c.expected)
          << c.sort << " -> " << compiled.sql;
    }
  }
}

TEST(FilterSort, RandomAndBlank) {
  Db db;
  const Context ctx = fixture_context();
  auto random = compile_sort("@random", ctx);
  ASSERT_TRUE(std::holds_alternative<Compiled>(random));
  // Random order cannot be asserted, so the ids are sorted and checked to be all six rows, each
  // exactly once.
  auto ids = db.ids("", {}, "", std::get<Compiled>(random).sql);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Ids{"r1", "r2", "r3", "r4", "r5", "r6"}));
  // A blank or whitespace-only sort compiles to empty SQL, which Db::ids turns into no ORDER BY at
  // all.
  for (const std::string blank : {"", " ", " \t "}) {
    auto result = compile_sort(blank, ctx);
    ASSERT_TRUE(std::holds_alternative<Compiled>(result));
    EXPECT_EQ(std::get<Compiled>(result).sql, "");
  }
}

TEST(FilterSort, RefusedSorts) {
  // nine holds nine comma-separated keys and eight holds eight. nine is refused and eight is
  // accepted at the end, so the limit sits at eight keys, and repeating the same key is allowed.
  std::string nine = "id";
  for (int i = 0; i < 8; ++i) nine += ",id";
  std::string eight = "id";
  for (int i = 0; i < 7; ++i) eight += ",id";
  const std::vector<std::string> cases = {
      "nosuch",
      "-nosuch",
      "id,nosuch",
      "id,,qty",
      ",",
      "id,",
      ",id",
      "@request.auth.id",
      "-@request.auth.id",
      "@now",
      "true",
      "null",
      "\"id\"",
      "'id'",
      "1",
      "-1",
      "id desc",
      "id DESC",
      "- id",
      "--id",
      "+-id",
      "-+id",
      "id;drop",
      "id)",
      "(id)",
      "tags:each",
      "meta:length",
      "title:nope",
      "title:",
      "title.",
      "meta..a",
      "tit le",
      "title()",
      "id\xff",
      std::string("id\0", 3),
      "@collection.users.id",
      "@rowid:lower",
      "@randomx",
      "Title",
      nine,
      std::string(256, 'a'),
      "id // comment",
  };
  // The auth object does have an id, so "@request.auth.id" is refused as a sort key, not because
  // the value is missing.
  const Context ctx = fixture_context({{"id", "u1"}});
  for (const auto& sort : cases) {
    EXPECT_TRUE(std::holds_alternative<Error>(compile_sort(sort, ctx))) << "accepted: " << sort;
  }
  EXPECT_TRUE(std::holds_alternative<Compiled>(compile_sort(eight, ctx)));
}

}  // namespace
}  // namespace quillo::filter::testing
