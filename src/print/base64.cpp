// Strict Base64 decoding. The order of the checks fixes which description a malformed text gets:
// a stray final character (typically trailing whitespace) is reported before anything else, then the
// groups before the last one are scanned in order, then the last group's padding, length and leftover
// bits.
#include "base64.hpp"

#include <array>
#include <cstdint>

namespace quillo::print {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t value_of(char c) {
  return kTable[static_cast<unsigned char>(c)];
}

Failure invalid_symbol(std::size_t offset, char c) {
  return Failure{"Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                 std::to_string(offset) + "."};
}

}  // namespace

Outcome<std::string> decode_base64_strict(std::string_view text) {
  const std::size_t length = text.size();
  const std::size_t leftover = length % 4;

  // One character after the last complete group can never decode; when it is outside the alphabet it is
  // almost always a trailing line break or space, which says more than a length error.
  if (leftover == 1 && text.back() != kPad && value_of(text.back()) == kNotInAlphabet) {
    return invalid_symbol(length - 1, text.back());
  }

  // The last group (complete or not) may carry padding; every group before it must be four symbols.
  std::size_t body_end = length - leftover;
  if (leftover == 0 && body_end >= 4) body_end -= 4;

  std::string out;
  out.reserve(length / 4 * 3 + 3);
  for (std::size_t i = 0; i < body_end; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = value_of(text[i + k]);
      if (v == kNotInAlphabet) return invalid_symbol(i + k, text[i + k]);
      quad = (quad << 6) | v;
    }
    out.push_back(static_cast<char>((quad >> 16) & 0xFF));
    out.push_back(static_cast<char>((quad >> 8) & 0xFF));
    out.push_back(static_cast<char>(quad & 0xFF));
  }

  std::array<std::uint8_t, 4> symbols{};
  std::size_t symbol_count = 0;
  std::size_t pad_count = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t j = 0; body_end + j < length; ++j) {
    const char c = text[body_end + j];
    if (c == kPad) {
      // A group needs two symbols before any padding.
      if (j < 2) return invalid_symbol(body_end + j, c);
      if (pad_count == 0) first_pad = j;
      ++pad_count;
      continue;
    }
    // A symbol after padding means the padding was not at the end: report the padding itself.
    if (pad_count > 0) return invalid_symbol(body_end + first_pad, kPad);
    const std::uint8_t v = value_of(c);
    if (v == kNotInAlphabet) return invalid_symbol(body_end + j, c);
    symbols[symbol_count++] = v;
    last_symbol = c;
  }

  if (length > 0 && symbol_count < 2) {
    return Failure{"Invalid input length: " + std::to_string(body_end + symbol_count)};
  }
  if ((symbol_count + pad_count) % 4 != 0) return Failure{"Invalid padding"};

  const std::uint32_t bits = (std::uint32_t{symbols[0]} << 18) | (std::uint32_t{symbols[1]} << 12) |
                             (std::uint32_t{symbols[2]} << 6) | std::uint32_t{symbols[3]};
  const std::size_t byte_count = symbol_count * 6 / 8;
  // Bits of the last symbol that fall past the last whole byte must be zero, or two different texts would
  // decode to the same bytes.
  const std::uint32_t unused_mask = byte_count == 0 ? 0 : (std::uint32_t{1} << (24 - 8 * byte_count)) - 1;
  if ((bits & unused_mask) != 0) {
    return Failure{"Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
                   ", offset " + std::to_string(body_end + symbol_count - 1) + "."};
  }
  for (std::size_t b = 0; b < byte_count; ++b) {
    out.push_back(static_cast<char>((bits >> (16 - 8 * b)) & 0xFF));
  }
  return out;
}

}  // namespace quillo::print
