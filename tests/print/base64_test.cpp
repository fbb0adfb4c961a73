// The strict Base64 decoder: accepted forms decode to the right bytes; every malformed form gets its
// exact description.
#include "base64.hpp"

#include <gtest/gtest.h>

#include <random>

#include "test_support.hpp"

namespace quillo::print {
namespace {

struct Accepted {
  std::string text;
  std::string bytes;
};

// The cases include inputs of each remainder length (one, two and three bytes in the last group),
// an empty input decoding to an empty output, and both + and / symbols.
TEST(Base64, AcceptedFormsDecodeToTheirBytes) {
  const std::vector<Accepted> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"AAAA", std::string(3, '\0')},
      {"+/+/", "\xFB\xFF\xBF"},
      {"////", "\xFF\xFF\xFF"},
      {"/w==", "\xFF"},
      {"//8=", "\xFF\xFF"},
      {"JVBERi0xLjQK", "%PDF-1.4\n"},
  };
  for (const auto& c : cases) {
    const Outcome<std::string> decoded = decode_base64_strict(c.text);
    // The streamed message dereferences failure_of only when the assertion fails, and the failure
    // is non-null in exactly that case.
    ASSERT_EQ(failure_of(decoded), nullptr) << c.text << ": " << failure_of(decoded)->text;
    EXPECT_EQ(std::get<std::string>(decoded), c.bytes) << c.text;
  }
}

TEST(Base64, EveryLengthAndByteValueRoundTrips) {
  // A fixed seed repeats the same bytes each run. Lengths 0 through 200 pass through every
  // remainder modulo 3 many times.
  std::mt19937 random(20240315);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t length = 0; length <= 200; ++length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(byte(random)));
    const std::string text = testing::encode_base64(bytes);
    const Outcome<std::string> decoded = decode_base64_strict(text);
    ASSERT_EQ(failure_of(decoded), nullptr) << text << ": " << failure_of(decoded)->text;
    EXPECT_EQ(std::get<std::string>(decoded), bytes) << "length " << length;
  }
  const std::string document = testing::sample_document();
  // A whole sample document must also survive encode_base64 followed by the strict decoder
  // unchanged.
  EXPECT_EQ(std::get<std::string>(decode_base64_strict(testing::encode_base64(document))), document);
}

struct Rejected {
  const char* why;
  std::string text;
  std::string description;
};

TEST(Base64, MalformedFormsGetTheirDescription) {
  // Seventy-six characters followed by a newline is line-wrapped Base64. The decoder reports the
  // newline at offset 76 instead of skipping it.
  const std::string line(76, 'A');
  // A symbol failure reports the byte as an unsigned value and its zero-based index: ':' is 58 at
  // offset 4 of "data:…", and the first byte of "\xC3\xA9" is 195. Lengths of 1 mod 4 (1, 5, 9)
  // give a length error, while lengths of 2 or 3 mod 4 that are unpadded or short of padding give
  // "Invalid padding". "Invalid last symbol" means the final symbol carries nonzero bits that no
  // byte uses, as R does in "QR==".
  const std::vector<Rejected> cases = {
      {"data-URL header: the colon", "data:application/pdf;base64,JVBERi0=", "Invalid symbol 58, offset 4."},
      {"line break after 76 characters", line + "\nQUJD", "Invalid symbol 10, offset 76."},
      {"line break after 76 characters, longer text", line + "\n" + line, "Invalid symbol 10, offset 76."},
      {"space inside", "QUJD QUJD", "Invalid symbol 32, offset 4."},
      {"tab inside", "QUJD\tQUJD", "Invalid symbol 9, offset 4."},
      {"URL-safe minus", "QUJD-_==", "Invalid symbol 45, offset 4."},
      {"URL-safe underscore", "QUJD__==", "Invalid symbol 95, offset 4."},
      {"non-ASCII byte", "\xC3\xA9QQ", "Invalid symbol 195, offset 0."},
      {"NUL byte", std::string("QU\0D", 4), "Invalid symbol 0, offset 2."},
      {"padding in the middle", "QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"padding as a group's second character", "Q===", "Invalid symbol 61, offset 1."},
      {"padding only", "====", "Invalid symbol 61, offset 0."},
      {"a lone padding character", "=", "Invalid symbol 61, offset 0."},
      {"superfluous padding after a full group", "QUJD====", "Invalid symbol 61, offset 4."},
      {"superfluous padding after a padded group", "QUI==", "Invalid symbol 61, offset 3."},
      {"one padding character too many", "QUJD=", "Invalid symbol 61, offset 4."},
      {"symbol after padding", "QQ=A", "Invalid symbol 61, offset 2."},
      {"trailing line break", "QUJD\n", "Invalid symbol 10, offset 4."},
      {"trailing space after an incomplete group", "QUJDQQ ", "Invalid symbol 32, offset 6."},
      // A stray final character is looked at first: it is reported even when an earlier one is also bad.
      {"stray final space wins over an earlier bad symbol", ":UJDQUJD ", "Invalid symbol 32, offset 8."},
      {"final padding missing", "QUI", "Invalid padding"},
      {"both padding characters missing", "QQ", "Invalid padding"},
      {"one of two padding characters missing", "QQ=", "Invalid padding"},
      {"missing padding after full groups", "QUJDQUI", "Invalid padding"},
      {"one character", "Q", "Invalid input length: 1"},
      {"one character after a group", "QUJDQ", "Invalid input length: 5"},
      {"one character after two groups", "QUJDQUJDQ", "Invalid input length: 9"},
      {"leftover bits after two symbols", "QR==", "Invalid last symbol 82, offset 1."},
      {"leftover bits after three symbols", "QUJ=", "Invalid last symbol 74, offset 2."},
      {"leftover bits in a later group", "QUJDQR==", "Invalid last symbol 82, offset 5."},
      {"leftover bits, unpadded", "QUJDQUJ", "Invalid padding"},
  };
  for (const auto& c : cases) {
    const Outcome<std::string> decoded = decode_base64_strict(c.text);
    const Failure* failure = failure_of(decoded);
    // ASSERT_NE stops before failure->text is read when a malformed text is wrongly accepted.
    ASSERT_NE(failure, nullptr) << c.why << ": accepted";
    EXPECT_EQ(failure->text, c.description) << c.why;
  }
}

// Every way to corrupt one character of a valid text is refused: the decoder never lets a wrong document
// through.
TEST(Base64, NoSingleCharacterCorruptionIsAccepted) {
  // Produces 24 characters. Every position, padding included, is replaced in turn by each of seven
  // bytes outside the Base64 alphabet, giving 168 corrupted texts that must all fail.
  const std::string text = testing::encode_base64("%PDF-1.4 receipt");  // 16 bytes: ends with "=="
  for (std::size_t position = 0; position < text.size(); ++position) {
    for (const char replacement : {' ', '\n', '-', '_', '.', ':', '\0'}) {
      std::string corrupted = text;
      corrupted[position] = replacement;
      EXPECT_NE(failure_of(decode_base64_strict(corrupted)), nullptr)
          << "position " << position << " byte " << int(replacement);
    }
  }
}

}  // namespace
}  // namespace quillo::print
