// Quoted texts: what each escape decodes to, and that any string rendered by the SDK's pb.filter
// (JSON.stringify) comes back to the server exactly.
#include <gtest/gtest.h>

#include <random>

#include "fixture.hpp"

namespace quillo::filter::testing {
namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value bound for the quoted text `literal` (as written in a filter).
std::optional<std::string> decoded(const std::string& literal) {
  auto result = compile_filter("title > " + literal, fixture_context());  // `>` binds the text as it is
  auto compiled = std::get_if<Compiled>(&result);
  if (!compiled || compiled->params.size() != 1) return std::nullopt;
  auto s = std::get_if<std::string>(&compiled->params[0]);
  if (!s) return std::nullopt;
  return *s;
}

TEST(FilterEscapes, DecodingTable) {
  struct Case {
    std::string literal;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"('single')", "single"},
      {R"("")", ""},
      {R"('')", ""},
      {R"("say \"hi\"")", "say \"hi\""},
      {R"('it\'s')", "it's"},
      {R"("it\'s")", "it's"},
      {R"('say "hi"')", "say \"hi\""},
      {R"("it's")", "it's"},
      {R"("back\\slash")", "back\\slash"},
      {R"("ends with \\")", "ends with \\"},
      {R"("\\\\")", "\\\\"},
      {R"("a\/b")", "a/b"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u00C9")", "\xc3\xa9\xc3\x89"},
      {R"("\u20ac")", "\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // surrogate pair
      {R"("\ud83d")", "\xef\xbf\xbd"},            // lone high surrogate: U+FFFD
      {R"("\ude00x")", "\xef\xbf\xbdx"},          // lone low surrogate
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},  // high surrogate then a non-surrogate
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\d\x\%")", "\\d\\x\\%"},  // unknown escapes keep their backslash
      {R"("é ü 日本")", "é ü 日本"},
      {"\"tab\there\"", "tab\there"},  // raw control characters are kept
      {"\"line\nbreak\"", "line\nbreak"},
      {"\"cr\rinside\"", "cr\rinside"},  // only outside quotes is \r refused
      {R"("// not a comment")", "// not a comment"},
      {R"x("a && b || (c)")x", "a && b || (c)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.literal), c.value) << c.literal;
  }
}

// What pb.filter of SDK 0.28.1 produced for
//   pb.filter("a = {:s} && d = {:d} && e = {:nl} && f = {:o}",
//             {s:`O'Brien "x" \\ end\n`, d:new Date(Date.UTC(2024,0,2,3,4,5,6)), nl:null, o:{a:1}})
TEST(FilterEscapes, SdkRenderedParameters) {
  Context ctx = fixture_context();
  const std::string filter =
      R"(title = "O'Brien \"x\" \\ end\n" && due = "2024-01-02 03:04:05.006Z" && owner = null && meta = "{\"a\":1}")";
  auto result = compile_filter(filter, ctx);
  ASSERT_TRUE(std::holds_alternative<Compiled>(result)) << std::get<Error>(result).message;
  const auto& params = std::get<Compiled>(result).params;
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(std::get<std::string>(params[0]), "O'Brien \"x\" \\ end\n");
  EXPECT_EQ(std::get<std::string>(params[1]), "2024-01-02 03:04:05.006Z");
  EXPECT_EQ(std::get<std::string>(params[2]), "{\"a\":1}");
}

// Random strings, rendered as JSON text the way JSON.stringify does (and with every non-ASCII character as
// \uXXXX), decode back to themselves; the value also finds its record in SQLite.
TEST(FilterEscapes, JsonRenderedStringsRoundTrip) {
  std::mt19937 rng(12345);
  auto random_code_point = [&]() -> char32_t {
    switch (rng() % 6) {
      case 0:
        return static_cast<char32_t>(rng() % 0x20);  // control characters
      case 1:
        return U"\"'\\/%_&|()=~!<>?"[rng() % 17];  // characters of the language
      case 2:
        return static_cast<char32_t>(0x80 + rng() % (0x800 - 0x80));  // two bytes
      case 3: {
        char32_t cp = static_cast<char32_t>(0x800 + rng() % (0x10000 - 0x800));  // three bytes
        return (cp >= 0xD800 && cp <= 0xDFFF) ? U'x' : cp;
      }
      case 4:
        return static_cast<char32_t>(0x10000 + rng() % (0x110000 - 0x10000));  // four bytes
      default:
        return static_cast<char32_t>(0x20 + rng() % 0x5F);  // printable ASCII
    }
  };
  Db db;
  for (int i = 0; i < 2000; ++i) {
    std::string value;
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) {
      const char32_t cp = random_code_point();
      if (cp == 0) continue;
      append_utf8(value, cp);
    }
    for (bool ascii : {false, true}) {
      const std::string literal = nlohmann::json(value).dump(-1, ' ', ascii);
      EXPECT_EQ(decoded(literal), value) << literal;
    }
  }
  // And through SQLite: the record whose title holds the awkward text is found by it.
  const std::string awkward = "O'Brien \"x\" \\ end\n\t50% a_b \xf0\x9f\x98\x80";
  db.exec("UPDATE t SET title = " + std::string("'") + "O''Brien \"x\" \\ end" +
          "' || char(10, 9) || '50% a_b ' || "
          "char(128512) WHERE id = 'r2'");
  const std::string filters[] = {"title = " + nlohmann::json(awkward).dump(),
                                 "title ~ " + nlohmann::json("\"x\" \\ end\n\t").dump()};
  for (const auto& filter : filters) {
    auto result = compile_filter(filter, fixture_context());
    ASSERT_TRUE(std::holds_alternative<Compiled>(result)) << filter;
    const auto& c = std::get<Compiled>(result);
    EXPECT_EQ(db.ids(c.sql, c.params), std::vector<std::string>{"r2"}) << filter;
  }
}

}  // namespace
}  // namespace quillo::filter::testing
