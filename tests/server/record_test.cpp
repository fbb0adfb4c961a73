// Field coercion, dates, ids and update modifiers of records.
#include <gtest/gtest.h>

#include <set>

#include "records/record.hpp"

namespace quillo::server {
namespace {

using nlohmann::json;

// Each row feeds one field type an input of another JSON kind, and coerce returns a value of that
// type instead of failing. Text renders numbers and bools as text and null as "". Number parses
// only whole numeric strings, so "12abc" gives 0, as does "abc". Bool accepts only "true", "1" and
// "T" as true text, so "yes" is false, and any nonzero number is true. Date returns "" for
// anything it cannot read. List drops duplicates and empty strings while keeping first order, and
// wraps a scalar in a one-element array.
TEST(Coerce, EachTypeTakesLenientInput) {
  struct Case {
    FieldType type;
    json input;
    json expected;
  };
  const Case cases[] = {
      {FieldType::Text, "abc", "abc"},
      {FieldType::Text, 12, "12"},
      {FieldType::Text, 2.5, "2.5"},
      {FieldType::Text, true, "true"},
      {FieldType::Text, nullptr, ""},
      {FieldType::Number, 3, 3},
      {FieldType::Number, "12500", 12500},
      {FieldType::Number, "2.5", 2.5},
      {FieldType::Number, "abc", 0},
      {FieldType::Number, "12abc", 0},
      {FieldType::Number, true, 1},
      {FieldType::Number, nullptr, 0},
      {FieldType::Number, 1700000000000.0, 1700000000000},
      {FieldType::Bool, true, true},
      {FieldType::Bool, "true", true},
      {FieldType::Bool, "1", true},
      {FieldType::Bool, "T", true},
      {FieldType::Bool, "yes", false},
      {FieldType::Bool, "false", false},
      {FieldType::Bool, 0, false},
      {FieldType::Bool, 2, true},
      {FieldType::Bool, nullptr, false},
      {FieldType::Date, "2024-07-01", "2024-07-01 00:00:00.000Z"},
      {FieldType::Date, "2024-07-01 01:02:03.456Z", "2024-07-01 01:02:03.456Z"},
      {FieldType::Date, "2024-07-01T01:02:03Z", "2024-07-01 01:02:03.000Z"},
      {FieldType::Date, "2024-07-01T01:02:03.4+01:00", "2024-07-01 00:02:03.400Z"},
      {FieldType::Date, "hier", ""},
      {FieldType::Date, 12, ""},
      {FieldType::Json, json{{"k", 1}}, json{{"k", 1}}},
      {FieldType::Json, "123", 123},
      {FieldType::Json, "[1]", json::array({1})},
      {FieldType::Json, "null", nullptr},
      {FieldType::Json, "hello", "hello"},
      {FieldType::Json, "{bad", "{bad"},
      {FieldType::List, "a", json::array({"a"})},
      {FieldType::List, json::array({"a", "b", "a", ""}), json::array({"a", "b"})},
      {FieldType::List, "[\"x\",\"y\"]", json::array({"x", "y"})},
      {FieldType::List, nullptr, json::array()},
      {FieldType::List, 7, json::array({"7"})},
  };
  for (const auto& c : cases) {
    // The third member is the flag that sample_collection sets only on "secret" and that
    // public_record uses to drop a field; it is false here, so it plays no part in coercion.
    Field f{"f", c.type, false};
    // The rows have no names, so the dumped input identifies which row failed.
    EXPECT_EQ(coerce(f, c.input), c.expected) << c.input.dump();
  }
}

// The 24 characters are a 10-character date, a space, 8 characters of time, a dot, 3 digits of
// milliseconds and "Z" (10+1+8+1+3+1). normalize_date returning the text unchanged shows that
// now_text already produces the canonical form.
TEST(Dates, NowHasTheServerFormat) {
  std::string now = now_text();
  ASSERT_EQ(now.size(), 24u);
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
  EXPECT_EQ(normalize_date(now), now);
}

// Each generated id must also pass the same check_id used on client ids. The set catches any
// repeat among the 2000 ids: a single collision would leave its size below 2000.
TEST(Ids, GeneratedIdsAre15OfTheAlphabetAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = generate_id();
    ASSERT_EQ(id.size(), 15u);
    EXPECT_EQ(check_id(id), std::nullopt) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

// A null code means the id must be accepted. Otherwise the error object's "code" must match.
// Length is checked first (5 characters is too short, 16 too long), then characters: uppercase
// letters, a space and a hyphen are each refused.
TEST(Ids, ClientIdsAreChecked) {
  const std::pair<const char*, const char*> cases[] = {
      {"abcdefghijklmno", nullptr},
      {"0123456789abcde", nullptr},
      {"short", "validation_min_text_constraint"},
      {"abcdefghijklmnop", "validation_max_text_constraint"},
      {"ABCDEFGHIJKLMNO", "validation_invalid_format"},
      {"abcdefghijklm o", "validation_invalid_format"},
      {"-Oabcdefghijklm", "validation_invalid_format"},
  };
  for (const auto& [id, code] : cases) {
    auto error = check_id(id);
    if (!code) {
      EXPECT_EQ(error, std::nullopt) << id;
    } else {
      ASSERT_TRUE(error) << id;
      EXPECT_EQ((*error)["code"], code) << id;
    }
  }
}

// "secret" is the only hidden field. The other three cover a list, a number and a text field for
// the modifier cases.
Collection sample_collection() {
  Collection c;
  c.name = "things";
  c.id = "pbc_1";
  c.fields = {{"tags", FieldType::List, false},
              {"count", FieldType::Number, false},
              {"name", FieldType::Text, false},
              {"secret", FieldType::Text, true}};
  return c;
}

// "tags+" appends but skips values already present, "+tags" prepends, and "tags-" removes every
// listed value. A plain key is applied before its modifier, so [] followed by "+n" gives ["n"]. On
// numbers the operand is coerced first, so 5 - "1.5" = 3.5. Text fields ignore "+". Unknown keys,
// hidden fields, "id" and "created" are never written.
TEST(ApplyBody, ModifiersAndUnknownKeys) {
  struct Case {
    json start;
    json body;
    json expected;  // the fields checked
  };
  const Case cases[] = {
      {{{"tags", {"a"}}}, {{"tags+", "b"}}, {{"tags", {"a", "b"}}}},
      {{{"tags", {"a"}}}, {{"tags+", {"a", "c"}}}, {{"tags", {"a", "c"}}}},
      {{{"tags", {"a", "b"}}}, {{"+tags", "z"}}, {{"tags", {"z", "a", "b"}}}},
      {{{"tags", {"a", "b", "c"}}}, {{"tags-", {"a", "c"}}}, {{"tags", {"b"}}}},
      {{{"tags", {"a"}}}, {{"tags", json::array()}, {"tags+", "n"}}, {{"tags", {"n"}}}},
      {{{"count", 5}}, {{"count+", 2}}, {{"count", 7}}},
      {{{"count", 5}}, {{"count-", "1.5"}}, {{"count", 3.5}}},
      {{{"name", "a"}}, {{"name+", "b"}}, {{"name", "a"}}},
      {{{"name", "a"}}, {{"unknown", 1}, {"secret", "x"}, {"id", "zzz"}, {"created", "x"}}, {{"name", "a"}}},
  };
  Collection c = sample_collection();
  for (const auto& k : cases) {
    // Each row starts from a fresh blank record, so one row's result cannot leak into the next.
    json record = blank_record(c, "abcdefghijklmno", "2024-01-01 00:00:00.000Z");
    record.update(k.start);
    apply_body(c, k.body, record);
    for (auto it = k.expected.begin(); it != k.expected.end(); ++it)
      EXPECT_EQ(record[it.key()], it.value()) << k.body.dump();
    // These four checks hold for every row, whatever the body tried to change.
    EXPECT_EQ(record["id"], "abcdefghijklmno");
    EXPECT_EQ(record["created"], "2024-01-01 00:00:00.000Z");
    EXPECT_EQ(record["secret"], "");
    EXPECT_FALSE(record.contains("unknown"));
  }
}

// blank_record supplies type defaults ([] for a list, 0 for a number). public_record adds the
// collection's id and name under system keys and omits the hidden "secret".
TEST(PublicRecord, AddsSystemKeysAndDropsHiddenFields) {
  Collection c = sample_collection();
  json out = public_record(c, blank_record(c, "abcdefghijklmno", "2024-01-01 00:00:00.000Z"));
  EXPECT_EQ(out["collectionId"], "pbc_1");
  EXPECT_EQ(out["collectionName"], "things");
  EXPECT_FALSE(out.contains("secret"));
  EXPECT_EQ(out["tags"], json::array());
  EXPECT_EQ(out["count"], 0);
}

}  // namespace
}  // namespace quillo::server
