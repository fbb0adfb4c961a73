// UTF-8 <-> UTF-16 conversion, including the U+FFFD replacement of what cannot be represented.
#include "utf16.hpp"

#include <gtest/gtest.h>

namespace quillo::print {
namespace {

// Each string must come back byte for byte after a round trip; the empty string, accented Latin,
// CJK and a four-byte emoji cover every UTF-8 sequence length.
TEST(Utf16, WellFormedTextRoundTrips) {
  for (const std::string text :
       {"", "recu_quillo.pdf", "Reçu N°12 — l’été", "收据", "emoji \xF0\x9F\x98\x80 end",
        "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}) {
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
  }
  // A code point above U+FFFF becomes a surrogate pair, high unit first: the four-byte emoji gives
  // 0xD83D then 0xDE00 after the 'a'.
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80"), (std::u16string{u'a', 0xD83D, 0xDE00}));
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {std::u16string{u'a', 0xD800, u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {std::u16string{0xDC00}, "\xEF\xBF\xBD"},
      {std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{u'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
  };
  // Converting directly and converting after replace_unpaired_surrogates must give the same bytes,
  // so both apply one rule. A low unit before a high one is no pair (two replacements), and the
  // well-formed pair in the last case is left whole.
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.text), c.utf8);
    EXPECT_EQ(utf16_to_utf8(replace_unpaired_surrogates(c.text)), c.utf8);
  }
  // Replacement keeps the length: each lone unit becomes one 0xFFFD and its neighbours are
  // untouched.
  EXPECT_EQ(replace_unpaired_surrogates(std::u16string{u'a', 0xD800, u'b'}),
            (std::u16string{u'a', 0xFFFD, u'b'}));
}

// How many U+FFFD one bad sequence yields is fixed by this table: the two-byte overlong form gives
// two, while the three-byte overlong form, the encoded surrogate and the value past U+10FFFF give
// one each.
TEST(Utf16, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* why;
    std::string utf8;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"lone continuation byte",
       "a\x80"
       "b",
       u"a\uFFFDb"},
      {"truncated sequence at the end", "a\xE2\x80", u"a\uFFFD"},
      {"sequence cut by an ASCII byte",
       "\xE2"
       "A",
       u"\uFFFDA"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"invalid lead byte", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.utf8), c.text) << c.why;
}

}  // namespace
}  // namespace quillo::print
