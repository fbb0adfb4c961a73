// Tests of the octet-level percent-decoding that paths, query strings and form bodies share.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quillo/common/percent_unescape.hpp"

namespace quillo {
namespace {

using namespace std::string_literals;

struct HexCase {
  char digit;
  int value;
};

TEST(HexDigitValue, ReadsBothCasesAndRejectsTheNeighbours) {
  const HexCase cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      // The characters just outside each range.
      {'/', -1},
      {':', -1},
      {'`', -1},
      {'g', -1},
      {'@', -1},
      {'G', -1},
      {' ', -1},
      {'%', -1},
      {'\0', -1},
  };
  for (const HexCase& c : cases) EXPECT_EQ(hex_digit_value(c.digit), c.value) << "digit: " << c.digit;
}

struct UnescapeCase {
  std::string input;
  std::string kept;   // PlusSign::kKept (paths)
  std::string space;  // PlusSign::kSpace (query strings, form bodies)
};

TEST(PercentUnescape, DecodesOctetsAndReadsPlusByContext) {
  const UnescapeCase cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"%41%62", "Ab", "Ab"},
      {"%2f%2F", "//", "//"},
      {"a+b", "a+b", "a b"},
      {"%2B", "+", "+"},  // an encoded plus is never a space
      {"%20+", " +", "  "},
      // A "%" without two hex digits after it stays as it is.
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"%4g", "%4g", "%4g"},
      {"%%41", "%A", "%A"},
      {"%+41", "%+41", "% 41"},
      // Octets are returned as they are: no UTF-8 check at this level.
      {"%C3%A9", "\xC3\xA9", "\xC3\xA9"},
      {"%FF", "\xFF", "\xFF"},
      {"a%00b", "a\0b"s, "a\0b"s},
  };
  for (const UnescapeCase& c : cases) {
    EXPECT_EQ(percent_unescape(c.input), c.kept) << "input: " << c.input;
    EXPECT_EQ(percent_unescape(c.input, PlusSign::kSpace), c.space) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace quillo
