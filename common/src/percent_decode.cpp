// Percent-decoding: octets from "%XX", and request paths read as UTF-8 with U+FFFD for ill-formed sequences.
#include <cstddef>
#include <string>
#include <string_view>

#include "quillo/common/asset_paths.hpp"
#include "quillo/common/percent_unescape.hpp"

namespace quillo {

std::string percent_unescape(std::string_view text, PlusSign plus) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus == PlusSign::kSpace) {
      bytes.push_back(' ');
      continue;
    }
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends `bytes` to `out`, replacing each maximal ill-formed subpart by U+FFFD (Unicode 15, section 3.9,
// "U+FFFD substitution of maximal subparts"), the policy of the WHATWG decoder.
void append_utf8_lossy(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range allowed for the second byte excludes overlongs and surrogates
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < n) {
      const auto c = static_cast<unsigned char>(bytes[i + taken]);
      const unsigned char lo = taken == 1 ? low : 0x80;
      const unsigned char hi = taken == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
}

}  // namespace

std::string percent_decode(std::string_view text) {
  const std::string bytes = percent_unescape(text);
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(bytes, out);
  return out;
}

}  // namespace quillo
