// Filter semantics, proved by running the compiled SQL on a real SQLite table: which records each expression
// selects (NULL and "" alike, any-of and all-of, LIKE wrapping and escaping, numbers against text, request
// values, date macros, precedence).
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quillo::filter::testing {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

// The expected result for a filter that selects every record.
const Ids kAll = {"r1", "r2", "r3", "r4", "r5", "r6"};

struct Case {
  std::string filter;
  Ids expected;
};

// On an Error this records a failure and returns no ids. A filter that fails to compile therefore
// fails the test even when its expected result is empty.
std::vector<std::string> select(Db& db, const std::string& filter, const Context& ctx) {
  auto result = compile_filter(filter, ctx);
  if (auto err = std::get_if<Error>(&result)) {
    ADD_FAILURE() << "did not compile: " << filter << ": " << err->message;
    return {};
  }
  const auto& compiled = std::get<Compiled>(result);
  return db.ids(compiled.sql, compiled.params, ctx.table_alias);
}

// Every case runs with the table unqualified and under an alias.
void check(const std::vector<Case>& cases, const json& auth = json::object(), const json& body = nullptr) {
  // A fresh Db for each call to check, so that data changed by one test cannot reach another.
  Db db;
  for (const std::string alias : {"", "rec"}) {
    Context ctx = fixture_context(auth, alias);
    // The body is set after building the context; the default nullptr stands for a request without
    // a body.
    ctx.body = body;
    for (const auto& c : cases) {
      EXPECT_EQ(select(db, c.filter, ctx), c.expected) << c.filter << " (alias \"" << alias << "\")";
    }
  }
}

// Equality treats NULL and "" as one value: "title = null" and "title = \"\"" both select r3, and
// r3 also appears when its title is compared unequal to "Alpha".
TEST(FilterSemantics, EqualityTreatsNullAndEmptyAlike) {
  check({
      {R"(title = "Alpha")", {"r1"}},
      {R"("Alpha" = title)", {"r1"}},
      {R"(title = "")", {"r3"}},
      {R"(title = null)", {"r3"}},
      {R"(title = NULL)", {"r3"}},
      {R"(title != "")", {"r1", "r2", "r4", "r5", "r6"}},
      {R"(title != null)", {"r1", "r2", "r4", "r5", "r6"}},
      {R"(title != "Alpha")", {"r2", "r3", "r4", "r5", "r6"}},  // NULL differs from "Alpha"
      {R"(owner = "")", {"r2"}},
      {R"(value = "")", {"r3", "r5"}},
      {R"(type = null)", {"r2", "r5"}},
      {R"(value = type)", {"r5"}},  // field against field: NULL and "" compare equal
      {R"(value != type)", {"r1", "r2", "r3", "r4", "r6"}},
      {R"("" = null)", kAll},
      {R"("a" = "a")", kAll},
      {R"("a" = "b")", {}},
      {R"("x" != null)", kAll},
      {R"(1 = 1)", kAll},
      {R"(id = "r3")", {"r3"}},
      {R"(value = "a")", {"r1"}},
      {R"(type = "kind1")", {"r1", "r4"}},
      {R"(weird = "w\"4")", {"r4"}},
      {R"(title = 'Alpha')", {"r1"}},
      {R"(title = 1)", {}},
  });
}

// The numeric column converts quoted text, so n = "2.5" matches 2.5. A stored 0 counts as a value,
// not as empty, so n = "" selects nothing.
TEST(FilterSemantics, NumbersCompareNumerically) {
  check({
      {"n > 2", {"r1", "r3", "r5", "r6"}},
      {"n >= 2.5", {"r1", "r3", "r5", "r6"}},
      {"n < 0", {"r4"}},
      {"n = 2.5", {"r1", "r6"}},
      {"n = 2.50", {"r1", "r6"}},
      {R"(n = "2.5")", {"r1", "r6"}},  // the column's affinity converts the text
      {R"(n > "10")", {"r5"}},
      {"qty = 3", {"r1", "r6"}},
      {"qty > -1", {"r1", "r2", "r3", "r5", "r6"}},
      {"n = 0", {"r2"}},
      {"n = -0", {"r2"}},
      {R"(n = "")", {}},  // 0 is not empty
      {"n != 0", {"r1", "r3", "r4", "r5", "r6"}},
      {"n <= 10 && n > 2.5", {"r3"}},
      {"n=99999999999999999999", {}},
  });
}

// Bare true and false match the stored 1 and 0 in any letter case. The quoted text "true" is not
// converted, so it never matches.
TEST(FilterSemantics, BooleansAreBareWords) {
  check({
      {"done = true", {"r1", "r4", "r6"}},
      {"done = TRUE", {"r1", "r4", "r6"}},
      {"done = True", {"r1", "r4", "r6"}},
      {"true = done", {"r1", "r4", "r6"}},
      {"done = false", {"r2", "r3", "r5"}},
      {"done != true", {"r2", "r3", "r5"}},
      {"done = 1", {"r1", "r4", "r6"}},
      {R"(done = "true")", {}},  // text never equals the stored 1
      {"true = true", kAll},
      {"true = false", {}},
  });
}

TEST(FilterSemantics, AFieldNamedTrueWinsOverTheLiteral) {
  Db db;
  Context ctx = fixture_context();
  // When the lookup reports a field called "true", that identifier resolves to the title column.
  // Every other name falls back to fixture_field, and the bare word false on the right of the
  // second filter keeps its literal meaning.
  ctx.field = [](std::string_view name) -> std::optional<FieldInfo> {
    if (name == "true") return FieldInfo{"title", FieldType::Text};
    return fixture_field(name);
  };
  EXPECT_EQ(select(db, R"(true = "Alpha")", ctx), Ids{"r1"});
  EXPECT_EQ(select(db, "done = false", ctx), (Ids{"r2", "r3", "r5"}));
}

// Macros are computed from the context's fixed `now`. From these cases, the day ends at
// 23:59:59.999, @weekday gives Monday as 1, and @yearEnd falls on r3's due date.
TEST(FilterSemantics, DatesCompareAsTextAndMacrosUseNow) {
  // now: 2024-07-15 13:45:30.250Z, a Monday.
  check({
      {R"(due > "2024-07-01")", {"r1", "r3", "r4", "r5", "r6"}},
      {R"(due = "")", {"r2"}},
      {"due >= @todayStart && due <= @todayEnd", {"r5", "r6"}},
      {"due < @now", {"r1", "r2", "r5"}},
      {R"(due > @now && due != "")", {"r3", "r4", "r6"}},
      {"due >= @monthStart && due <= @monthEnd", {"r1", "r5", "r6"}},
      {"created >= @yearStart && created < @monthStart", kAll},
      {"due = @yearEnd", {"r3"}},
      {R"(@now = "2024-07-15 13:45:30.250Z")", kAll},
      {R"(@yesterday = "2024-07-14 13:45:30.250Z")", kAll},
      {R"(@tomorrow = "2024-07-16 13:45:30.250Z")", kAll},
      {R"(@todayEnd = "2024-07-15 23:59:59.999Z")", kAll},
      {R"(@monthEnd = "2024-07-31 23:59:59.999Z")", kAll},
      {R"(@yearStart = "2024-01-01 00:00:00.000Z")", kAll},
      {"@year = 2024 && @month = 7 && @day = 15", kAll},
      {"@hour = 13 && @minute = 45 && @second = 30", kAll},
      {"@weekday = 1", kAll},
  });
}

// `ctx.now` is swapped before each assertion. @monthEnd gives 29 February in 2024 and 28 February
// in 2023. Sunday is weekday 0, and @tomorrow from 31 December 2024 lands on 1 January 2025, a
// Tuesday, weekday 2.
TEST(FilterSemantics, MonthEndFollowsTheCalendar) {
  Db db;
  Context ctx = fixture_context();
  ctx.now = "2024-02-10 08:00:00.000Z";  // leap year
  EXPECT_EQ(select(db, R"(@monthEnd = "2024-02-29 23:59:59.999Z")", ctx), kAll);
  ctx.now = "2023-02-10 08:00:00.000Z";
  EXPECT_EQ(select(db, R"(@monthEnd = "2023-02-28 23:59:59.999Z")", ctx), kAll);
  ctx.now = "2024-07-14 00:00:00.000Z";  // a Sunday
  EXPECT_EQ(select(db, "@weekday = 0 && @hour = 0", ctx), kAll);
  ctx.now = "2024-12-31 23:30:00.000Z";
  EXPECT_EQ(select(db, R"(@tomorrow = "2025-01-01 23:30:00.000Z" && @weekday = 2)", ctx), kAll);
}

// Text without % is wrapped to mean "contains", folding ASCII case only. Text that has a % is used
// as the pattern as written, and \\% stands for a literal percent. With the field on the right,
// the test is whether the text contains the field, and the field's own % and _ match only
// themselves.
TEST(FilterSemantics, LikeWrapsEscapesAndFoldsAsciiOnly) {
  check({
      {R"(title ~ "alpha")", {"r1", "r6"}},
      {R"(title ~ "ALP")", {"r1", "r6"}},
      {R"(title !~ "alpha")", {"r2", "r4", "r5"}},  // NULL title: neither like nor unlike
      {R"(title ~ "éclair")", {}},                  // non-ASCII letters keep their case
      {R"(title ~ "Éclair")", {"r4"}},
      {R"(title ~ "50%")", {}},  // an unescaped % makes it a pattern: starts with 50
      {R"(title ~ "%50\\%")", {"r2"}},
      {R"(title ~ "beta%")", {"r2"}},
      {R"(title ~ "a_p")", {}},  // without % the _ is literal
      {R"(title ~ "%a_p%")", {"r1", "r6"}},
      {R"(title ~ "b\\c")", {"r5"}},
      {R"(title ~ "\\")", {"r4", "r5"}},
      {R"(title ~ "o'brien \"q\"")", {"r4"}},
      {R"(title ~ 'o\'brien')", {"r4"}},
      {R"(title ~ "")", {"r1", "r2", "r4", "r5", "r6"}},
      {R"("xxAlphayy" ~ title)", {"r1", "r6"}},  // a field on the right: contains, case-folded
      {R"("xxAlphayy" !~ title)", {"r2", "r4", "r5"}},
      {R"("1 A_B\C 2" ~ title)", {"r5"}},
      {R"("axb\c" ~ title)", {}},  // the field's `_` is no wildcard
      {R"(n ~ "2.5")", {"r1", "r6"}},
      {"title ~ 50", {"r2"}},
      {R"(title ~ "a" && title !~ "b")", {"r1", "r6"}},
  });
}

// A JSON path reads into the stored document. A missing key is NULL, and it is not treated like
// "": meta.s = "" selects only r3, which holds an actual empty string.
TEST(FilterSemantics, JsonFieldsAndPaths) {
  check({
      {R"(meta.s = "x")", {"r1"}},
      {R"(meta.s = "")", {"r3"}},  // no "" normalisation on JSON
      {"meta.s = null", {"r2", "r4", "r5", "r6"}},
      {"meta.a.b.0 = 10", {"r1"}},
      {"meta.a.b.0 > 15", {"r6"}},
      {"meta.a.b.1 = 20", {"r1"}},
      {"meta.0 = 1", {"r4"}},
      {R"(meta = "str")", {"r5"}},
      {"meta = null", {"r2"}},
      {"meta != null", {"r1", "r3", "r4", "r5", "r6"}},
      {R"(meta.s ~ "x")", {"r1"}},
  });
}

// A plain operator must hold for every element, while the ? form needs only one. An empty array
// counts as holding a single "", so tags = "" selects r2 and r5, while tags:length reports 0 for
// both.
TEST(FilterSemantics, MultiValuedFieldsAnyOfAndAllOf) {
  check({
      {R"(tags ?= "a")", {"r1"}},
      {R"(tags ?= "ALPHA")", {"r6"}},
      {R"(tags = "b")", {"r4"}},  // every element is "b"
      {R"(tags != "b")", {"r2", "r3", "r5", "r6"}},
      {R"(tags ?!= "b")", {"r1", "r2", "r3", "r5", "r6"}},
      {R"(tags = "")", {"r2", "r5"}},  // empty arrays (and unreadable text) hold a single ""
      {R"(tags ?= "")", {"r2", "r5"}},
      {R"(tags != "")", {"r1", "r3", "r4", "r6"}},
      {R"(tags ?~ "b")", {"r1", "r3", "r4", "r6"}},
      {R"(tags ~ "b")", {"r4"}},
      {R"(tags !~ "b")", {"r2", "r5"}},
      {R"(tags ?~ "_")", {"r3"}},
      {"tags:length = 0", {"r2", "r5"}},
      {"tags:length > 1", {"r1", "r3", "r6"}},
      {R"(tags:lower ?= "alpha")", {"r6"}},
      {R"(tags:each ?= "x")", {"r3"}},
      {"tags ?= value", {"r1", "r4", "r5", "r6"}},  // `value` is the field, not json_each's column
      {"value ?= tags", {"r1", "r4", "r5", "r6"}},
      {R"(tags ?= "a" || tags ?= "x")", {"r1", "r3"}},
      {R"(tags ?> "b")", {"r3", "r6"}},
      {R"(tags < "b")", {"r2", "r5"}},
  });
}

// An auth array compared with ?= matches when any element of one side equals any element of the
// other. Without the ?, every pair must agree, so tags = roles selects nothing.
TEST(FilterSemantics, RequestAuthValues) {
  const json auth = {
      {"id", "u1"},       {"roles", {"a", "x"}},     {"name", "Al"},           {"n", 2},
      {"verified", true}, {"team", {{"name", "T"}}}, {"empty", json::array()}, {"pats", {"50%", "_"}}};
  check(
      {
          {"owner = @request.auth.id", {"r1", "r4"}},
          {R"(@request.auth.id != "" && owner = @request.auth.id)", {"r1", "r4"}},
          {"owner != @request.auth.id", {"r2", "r3", "r5", "r6"}},
          {"@request.auth.verified = true", kAll},
          {"@request.auth.missing = null", kAll},
          {R"(@request.auth.missing = "")", kAll},
          {"tags ?= @request.auth.roles", {"r1", "r3"}},
          {"@request.auth.roles ?= tags", {"r1", "r3"}},
          {"tags = @request.auth.roles", {}},
          {R"(@request.auth.roles ?= "x")", kAll},
          {R"(@request.auth.roles = "x")", {}},
          {"title ?~ @request.auth.pats", {"r5"}},  // each element is escaped and wrapped on its own
          {R"(@request.auth.team.name = "T")", kAll},
          {"@request.auth.n > 1", kAll},
          {"n > @request.auth.n", {"r1", "r3", "r5", "r6"}},
          {R"(@request.auth.name:lower = "al")", kAll},
          {"owner ?= @request.auth.empty", {"r2"}},
          {"@request.auth.roles:length = 2", kAll},
          {R"(@request.auth.roles:each ?= "a")", kAll},
          {"@request.auth.roles.1 = \"x\"", kAll},
      },
      auth);
}

// A guest's auth is an empty object, so @request.auth.id is NULL, which equals "". It therefore
// matches r2, whose owner is empty, unless the guard compares the id with "" first.
TEST(FilterSemantics, GuestsHaveOnlyNullAuthValues) {
  check({
      // NULL equals "": without the guard a guest matches records whose owner is empty.
      {"owner = @request.auth.id", {"r2"}},
      {R"(@request.auth.id != "" && owner = @request.auth.id)", {}},
      {R"(@request.auth.id = "")", kAll},
      {"tags ?= @request.auth.roles", {"r2", "r5"}},
  });
}

// The first run has a body in which n is present but null, which still counts as set. The second
// run has no body, so every body path is unset and null.
TEST(FilterSemantics, RequestBodyValues) {
  const json body = {{"title", "new"}, {"tags", {"q"}}, {"n", nullptr}};
  check(
      {
          {"@request.body.title:isset = true", kAll},
          {"@request.body.nope:isset = false", kAll},
          {"@request.body.n:isset = true", kAll},
          {R"(@request.body.title = "new")", kAll},
          {R"(@request.body.tags ?= "q")", kAll},
          {R"(@request.body.title = title)", {}},
      },
      json::object(), body);
  check({{"@request.body.title:isset = false", kAll}, {"@request.body.title = null", kAll}});
}

// :changed compares each body value with the stored column; a NULL column and "" count as equal. A
// field absent from the body, such as due, counts as unchanged for every record.
TEST(FilterSemantics, RequestBodyChangedComparesWithTheStoredValue) {
  const json body = {{"title", "Alpha"},   {"owner", ""},  {"qty", 3},
                     {"tags", {"a", "b"}}, {"done", true}, {"meta", {{"s", "x"}, {"a", {{"b", {10, 20}}}}}}};
  check(
      {
          {"@request.body.title:changed = false", {"r1"}},
          {"@request.body.title:changed = true", {"r2", "r3", "r4", "r5", "r6"}},
          {"@request.body.owner:changed = false", {"r2"}},  // "" and NULL alike
          {"@request.body.qty:changed = false", {"r1", "r6"}},
          {"@request.body.tags:changed = false", {"r1"}},
          {"@request.body.meta:changed = false", {"r1"}},
          {"@request.body.done:changed = true", {"r2", "r3", "r5"}},
          {"@request.body.due:changed = false", kAll},  // not in the body: unchanged
      },
      json::object(), body);
}

// && binds tighter than ||: the first filter reads as owner = "u1" || (owner = "u2" && done =
// false). Comments, tabs, newlines and missing spaces between tokens do not change the result.
TEST(FilterSemantics, AndBindsTighterThanOr) {
  check({
      {R"(owner = "u1" || owner = "u2" && done = false)", {"r1", "r3", "r4"}},
      {R"((owner = "u1" || owner = "u2") && done = false)", {"r3"}},
      {R"(done = false && owner = "u2" || owner = "u1")", {"r1", "r3", "r4"}},
      {R"(done = false && (owner = "u2" || owner = "u1"))", {"r3"}},
      {"((((qty=3))))", {"r1", "r6"}},
      {"(qty=3) && (done=true)", {"r1", "r6"}},
      {"qty = 3 // trailing comment", {"r1", "r6"}},
      {"qty = 3 // comment\n && owner = \"u2\"", {"r6"}},
      {"qty\t=\n3", {"r1", "r6"}},
      {"qty=3&&done=true", {"r1", "r6"}},
      {"n>-2&&n<0", {"r4"}},
      {R"(owner="u3"||owner="u2"&&qty=3||id="r2")", {"r2", "r5", "r6"}},
  });
}

}  // namespace
}  // namespace quillo::filter::testing
