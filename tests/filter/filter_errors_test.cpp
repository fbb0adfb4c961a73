// Malformed or unsupported filters: each must give an Error (never a crash or an exception).
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quillo::filter::testing {
namespace {

// Builds `depth` opening brackets, one comparison and `depth` closing brackets. For example,
// nested(2) gives "((qty = 3))", so `depth` is the number of bracket levels around a single
// comparison.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '(') + "qty = 3" +
         std::string(static_cast<std::size_t>(depth), ')');
}

// Joins `count` copies of "qty = 3" with `count - 1` "||" joins. For example, comparisons(3) gives
// "qty = 3 || qty = 3 || qty = 3"; a count of 1 or less gives the lone comparison.
std::string comparisons(int count) {
  std::string s = "qty = 3";
  for (int i = 1; i < count; ++i) s += " || qty = 3";
  return s;
}

// Every input here must come back as an Error. The last three each go one past a limit: one
// bracket level too deep, one comparison too many, and a quoted text whose kMaxFilterLength
// letters alone already reach the length limit before the ten characters around them.
TEST(FilterErrors, MalformedInputsAreRefused) {
  const std::vector<std::string> cases = {
      // empty
      "",
      " ",
      "\t\n",
      "// only a comment",
      // incomplete comparisons
      "title",
      "title =",
      "= 3",
      "title \"x\"",
      "title = = 3",
      "3",
      "\"x\"",
      // stray joins and operators
      "qty = 3 &&",
      "&& qty = 3",
      "qty = 3 && || done = true",
      "qty = 3 & done = true",
      "qty = 3 ||| done = true",
      "qty = 3 and done = true",
      "qty = 3 done = true",
      "qty =! 3",
      "qty == 3",
      "qty => 3",
      "qty <> 3",
      "qty ?? 3",
      "qty !== 3",
      "qty ~= 3",
      "qty = 3 =",
      // brackets
      "()",
      "(())",
      "(qty = 3",
      "qty = 3)",
      "((qty = 3)",
      "(qty = 3))",
      ")(",
      "(qty) = 3",
      "qty = (3)",
      "( && qty = 3)",
      // quoted texts
      "title = \"abc",
      "title = 'abc",
      "title = \"abc'",
      "title = \"abc\\\"",
      "title = 'a\\'",
      "title = \"\\",
      "title = \"\\u12\"",
      "title = \"\\uZZZZ\"",
      "title = \"\\u00e\"",
      // numbers
      "qty = -",
      "qty = 1.",
      "qty = .5",
      "qty = 1.2.3",
      "qty = --1",
      "qty = -.5",
      "qty = 1e5",
      "qty = 0x10",
      // identifiers
      "nosuch = 1",
      "title. = 1",
      "title: = 1",
      "_ = 1",
      "@ = 1",
      "# = 1",
      "#title = 1",
      "Title = \"x\"",
      "collectionId = \"x\"",
      "expand = 1",
      "NaN = 1",
      "qty = Infinity",
      "title.x = 1",
      "tags.0 = \"a\"",
      "meta..a = 1",
      "meta.a. = 1",
      // modifiers
      "title:each = 1",
      "title:length = 1",
      "title:isset = true",
      "title:changed = true",
      "title:nope = 1",
      "tags:each:lower = 1",
      "meta:length = 1",
      "qty:lower.x = 1",
      "@request.auth.id:isset = true",
      "@request.auth.id:length = 1",
      "@now:lower = 1",
      "@request.auth.id:changed = true",
      "@request.body.nosuch:changed = true",
      "@request.body.meta.s:changed = true",
      // request and other @ identifiers that are not supported
      "@request.query.a = 1",
      "@request.headers.x = 1",
      "@request.method = \"GET\"",
      "@request.auth = 1",
      "@collection.users.id = 1",
      "@random = 1",
      "@rowid = 1",
      "@nosuch = 1",
      "@request.data.x = 1",
      // functions
      "geoDistance(1,2,3,4) > 1",
      "strftime('%Y', created) = '2024'",
      "title = lower(title)",
      // characters outside the language
      "qty = 3\r",
      "qty\r= 3",
      "qty = 3;",
      "qty = 3 / 2",
      "qty = 3 -- x",
      "qty = 3 # x",
      "qty = {:a}",
      "qty = 3 \x01",
      "title = `x`",
      "qty\v= 3",
      "qty = 3 \xc3\xa9",
      // invalid UTF-8, even inside quotes
      "title = \"\xff\"",
      "title = \"\xc3\"",
      "title = \"\xed\xa0\x80\"",
      "title = \"\xc0\xaf\"",
      std::string("title = \"a\0b\"", 12),
      // limits
      nested(kMaxDepth + 1),
      comparisons(kMaxComparisons + 1),
      "title = \"" + std::string(kMaxFilterLength, 'a') + "\"",
  };
  // The context carries an auth object with id "u1", so the @request.auth cases run as a signed-in
  // user.
  const Context ctx = fixture_context({{"id", "u1"}});
  for (const auto& filter : cases) {
    auto result = compile_filter(filter, ctx);
    // Only the Error alternative passes; any Compiled result fails and prints the filter that was
    // accepted.
    EXPECT_TRUE(std::holds_alternative<Error>(result)) << "accepted: " << filter;
  }
}

// Each input sits exactly on a limit and must still compile. Every generated comparison is the
// same "qty = 3", so the query has to select r1 and r6, the records that "qty = 3" alone selects.
TEST(FilterErrors, LimitsAreInclusive) {
  Db db;
  const Context ctx = fixture_context();
  for (const auto& filter : {nested(kMaxDepth), comparisons(kMaxComparisons)}) {
    auto result = compile_filter(filter, ctx);
    ASSERT_TRUE(std::holds_alternative<Compiled>(result)) << std::get<Error>(result).message;
    const auto& c = std::get<Compiled>(result);
    EXPECT_EQ(db.ids(c.sql, c.params), (std::vector<std::string>{"r1", "r6"}));
  }
  std::string longest = "title = \"";
  // The prefix "title = \"" is 9 characters, so with a limit of 20 this adds 20 - 9 - 1 = 10
  // letters and the closing quote, and the whole filter is exactly kMaxFilterLength long.
  longest += std::string(kMaxFilterLength - longest.size() - 1, 'a') + "\"";
  EXPECT_TRUE(std::holds_alternative<Compiled>(compile_filter(longest, ctx)));
}

TEST(FilterErrors, AContextWithoutFieldsKnowsNoField) {
  Context ctx;
  // A default Context has no field lookup, so "id" is unknown and refused. "true = 1" compares
  // literals only and needs no field, so it compiles.
  EXPECT_TRUE(std::holds_alternative<Error>(compile_filter("id = 1", ctx)));
  EXPECT_TRUE(std::holds_alternative<Compiled>(compile_filter("true = 1", ctx)));
}

TEST(FilterErrors, AThrowingFieldLookupBecomesAnError) {
  Context ctx = fixture_context();
  // The lookup throws on every call. Both the filter and the sort compiler must turn that
  // exception into an Error instead of letting it escape.
  ctx.field = [](std::string_view) -> std::optional<FieldInfo> { throw std::runtime_error("schema gone"); };
  EXPECT_TRUE(std::holds_alternative<Error>(compile_filter("id = 1", ctx)));
  EXPECT_TRUE(std::holds_alternative<Error>(compile_sort("id", ctx)));
}

}  // namespace
}  // namespace quillo::filter::testing
