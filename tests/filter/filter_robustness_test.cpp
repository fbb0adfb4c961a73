// Generated inputs (token soups, random bytes, mutations of valid filters): the compiler must answer every
// one with an Error or with SQL that SQLite accepts and runs with exactly the bound parameters. Deterministic
// seeds, so a failure reproduces; the libFuzzer target in fuzz/ explores further.
#include <gtest/gtest.h>

#include <random>

#include "fixture.hpp"

namespace quillo::filter::testing {
namespace {

// The pieces are concatenated with nothing between them, so neighbours can fuse into new tokens.
// They mix known fields, unknown and unsupported names, every operator, broken quotes and numbers,
// and bytes outside the language. The three " " entries make a space three times as likely to be
// drawn as any single piece.
const std::vector<std::string> kPieces = {
    "title",
    "n",
    "qty",
    "done",
    "due",
    "meta",
    "meta.a.b.0",
    "meta.s",
    "tags",
    "tags:each",
    "tags:length",
    "tags:lower",
    "title:lower",
    "owner",
    "id",
    "value",
    "type",
    "weird",
    "nosuch",
    "true",
    "false",
    "null",
    "@request.auth.id",
    "@request.auth.roles",
    "@request.auth.roles:length",
    "@request.auth.n",
    "@request.auth.obj",
    "@request.body.title",
    "@request.body.tags",
    "@request.body.x:isset",
    "@now",
    "@todayStart",
    "@weekday",
    "@collection.x.y",
    "@request.query.a",
    "=",
    "!=",
    ">",
    ">=",
    "<",
    "<=",
    "~",
    "!~",
    "?=",
    "?!=",
    "?>",
    "?>=",
    "?<",
    "?<=",
    "?~",
    "?!~",
    "=!",
    "&&",
    "||",
    "&",
    "|",
    "(",
    ")",
    "((",
    "))",
    " ",
    " ",
    " ",
    "\t",
    "\n",
    "//c\n",
    "\"a\"",
    "\"\"",
    "''",
    "'x'",
    "\"%\"",
    "\"_\"",
    "\"\\\\\"",
    "\"\\\"\"",
    "\"\\u00e9\"",
    "\"\\ud83d\\ude00\"",
    "\"\\u12\"",
    "\"",
    "'",
    "\\",
    "0",
    "1",
    "-1",
    "2.5",
    "-0.5",
    "1.",
    ".5",
    "99999999999999999999999",
    "é",
    "\xff",
    "\r",
    ";",
    "f(",
    ":",
    ".",
    "#",
    "@",
    "_",
};

// A Compiled filter must run in SQLite with its own parameters under the context's alias; an Error
// must carry a non-empty message. `compiled_count` counts the accepted filters so that callers can
// check the generator reaches valid input at all.
void check_answer(Db& db, const std::string& filter, const Context& ctx, int& compiled_count) {
  Result result = compile_filter(filter, ctx);
  if (auto compiled = std::get_if<Compiled>(&result)) {
    ++compiled_count;
    try {
      db.ids(compiled->sql, compiled->params, ctx.table_alias);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "SQLite refused the SQL of " << ::testing::PrintToString(filter) << ": " << e.what();
    }
  } else {
    EXPECT_FALSE(std::get<Error>(result).message.empty());
  }
  // The same text as a sort must also give an Error or a valid ORDER BY.
  Result sort = compile_sort(filter, ctx);
  // A compiled sort may have empty SQL, and then there is nothing to run. Otherwise it goes in as
  // the ORDER BY argument, with an empty WHERE text.
  if (auto compiled = std::get_if<Compiled>(&sort); compiled && !compiled->sql.empty()) {
    try {
      db.ids("", compiled->params, ctx.table_alias, compiled->sql);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "SQLite refused the ORDER BY of " << ::testing::PrintToString(filter) << ": "
                    << e.what();
    }
  }
}

// The auth roles mix a string, number, boolean, null and object, and `obj` nests an array. The
// body holds a text and an empty array, so request paths resolve to every JSON kind.
Context robustness_context(const std::string& alias) {
  Context ctx = fixture_context(
      {{"id", "u1"}, {"roles", {"a", 1, true, nullptr, {{"k", "v"}}}}, {"n", 2.5}, {"obj", {{"a", {1, 2}}}}},
      alias);
  ctx.body = {{"title", "x"}, {"tags", nlohmann::json::array()}};
  return ctx;
}

TEST(FilterRobustness, TokenSoups) {
  Db db;
  std::mt19937 rng(2024);
  int compiled = 0;
  // Each generated filter is checked once with the table unqualified and once under the alias
  // "rec", using a fresh context for each.
  for (const std::string alias : {"", "rec"}) {
    const Context ctx = robustness_context(alias);
    for (int i = 0; i < 6000; ++i) {
      std::string filter;
      // Each soup has between 1 and 12 pieces.
      const int count = 1 + static_cast<int>(rng() % 12);
      for (int k = 0; k < count; ++k) filter += kPieces[rng() % kPieces.size()];
      check_answer(db, filter, ctx, compiled);
    }
  }
  // The test would pass without this check even if every soup were refused, so it asserts that at
  // least one compiled.
  EXPECT_GT(compiled, 0);  // the generator does reach valid filters
}

TEST(FilterRobustness, WellFormedCombinations) {
  // Grammar-driven: every generated filter is well formed, so all must compile and run.
  const std::vector<std::string> operands = {"title",
                                             "n",
                                             "done",
                                             "due",
                                             "meta.s",
                                             "tags",
                                             "tags:lower",
                                             "@request.auth.roles",
                                             "@request.auth.id",
                                             "@request.auth.obj.a",
                                             "\"a\"",
                                             "''",
                                             "null",
                                             "true",
                                             "2.5",
                                             "-3",
                                             "@now",
                                             "tags:length",
                                             "@request.body.tags",
                                             "value"};
  const std::vector<std::string> signs = {"=",  "!=",  ">",  ">=",  "<",  "<=",  "~",  "!~",
                                          "?=", "?!=", "?>", "?>=", "?<", "?<=", "?~", "?!~"};
  Db db;
  std::mt19937 rng(7);
  int compiled = 0;
  for (const std::string alias : {"", "rec"}) {
    const Context ctx = robustness_context(alias);
    for (int i = 0; i < 3000; ++i) {
      // Each expression has 1 to 3 terms joined by a random && or ||. While the depth is below 3,
      // a term becomes a bracketed sub-expression with a chance of 1 in 4, so nesting never goes
      // past three levels. Every other term is operand, sign, operand.
      std::function<std::string(int)> expr = [&](int depth) -> std::string {
        std::string out;
        const int terms = 1 + static_cast<int>(rng() % 3);
        for (int t = 0; t < terms; ++t) {
          if (t > 0) out += rng() % 2 ? " && " : " || ";
          if (depth < 3 && rng() % 4 == 0) {
            out += "(" + expr(depth + 1) + ")";
          } else {
            out += operands[rng() % operands.size()] + " " + signs[rng() % signs.size()] + " " +
                   operands[rng() % operands.size()];
          }
        }
        return out;
      };
      const std::string filter = expr(0);
      Result result = compile_filter(filter, ctx);
      // Unlike check_answer, which accepts either outcome, an Error here is itself a failure,
      // because the grammar only produces valid filters.
      EXPECT_TRUE(std::holds_alternative<Compiled>(result)) << filter;
      check_answer(db, filter, ctx, compiled);
    }
  }
}

TEST(FilterRobustness, RandomBytesAndMutations) {
  const std::vector<std::string> seeds = {
      R"(title = "Alpha" && (qty > 2 || tags ?~ "b"))",
      R"(@request.auth.id != "" && owner = @request.auth.id)",
      R"(meta.a.b.0 >= 10 || title !~ 'x\'y' // c)",
      R"(due >= @todayStart && due <= @todayEnd && tags:length > 0)",
  };
  Db db;
  std::mt19937 rng(99);
  int compiled = 0;
  const Context ctx = robustness_context("");
  for (int i = 0; i < 4000; ++i) {
    // Random strings of 0 to 39 bytes, where any byte value can appear, including NUL and invalid
    // UTF-8.
    std::string s(static_cast<std::size_t>(rng() % 40), '\0');
    for (char& c : s) c = static_cast<char>(rng() % 256);
    check_answer(db, s, ctx, compiled);
  }
  for (int i = 0; i < 8000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The loop stops once the string is empty, since `rng() % s.size()` would otherwise divide by
    // zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = rng() % s.size();
      // There are four kinds of edit: erase 1 to 3 characters (erase clamps at the end), insert
      // one character of the language, overwrite a byte with any value, or truncate at the
      // position.
      switch (rng() % 4) {
        case 0:
          s.erase(at, 1 + rng() % 3);
          break;
        case 1:
          // Draws from the 19 characters of the literal, which is why the index is taken modulo
          // 19.
          s.insert(at, 1, "\"'\\()&|=!?~<>.:@ -0"[rng() % 19]);
          break;
        case 2:
          s[at] = static_cast<char>(rng() % 256);
          break;
        default:
          s.resize(at);
          break;
      }
    }
    check_answer(db, s, ctx, compiled);
  }
  EXPECT_GT(compiled, 0);
}

}  // namespace
}  // namespace quillo::filter::testing
