// Properties of the request-path rules that hold for any input; checked over random inputs by the unit tests
// and over generated inputs by the libFuzzer target. Each returns an empty string or what went wrong.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "quillo/common/asset_paths.hpp"

namespace quillo::properties {

// An independent UTF-8 validator (RFC 3629), so the decoder is not checked against itself.
inline bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

inline std::string check_percent_decode(std::string_view input) {
  const std::string decoded = percent_decode(input);
  if (!is_valid_utf8(decoded)) return "percent_decode gave ill-formed UTF-8";
  if (decoded.size() > input.size() * 3) return "percent_decode grew more than U+FFFD allows";
  return {};
}

inline std::string check_resolve(std::string_view target, const std::set<std::string, std::less<>>& keys) {
  std::string problem;
  const auto has_key = [&](std::string_view key) {
    if (!is_servable_key(key)) problem = "asked for a key no folder can hold: " + std::string(key);
    return keys.contains(key);
  };
  const std::string key = resolve_asset_key(target, has_key);
  if (!problem.empty()) return problem;
  if (key != "/index.html" && !keys.contains(key)) return "answered a key that does not exist: " + key;
  if (content_type_for(key, target).empty()) return "no content type";
  return {};
}

}  // namespace quillo::properties
