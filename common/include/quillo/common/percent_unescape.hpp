// Octet-level percent-decoding shared by request paths, path segments, query strings and form bodies, so
// every reader of a URL agrees on what "%XX" means.
#pragma once

#include <string>
#include <string_view>

namespace quillo {

// The value of a hex digit ('0'-'9', 'a'-'f', 'A'-'F'), or -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a "+" stands for: itself in a path, a space in a query string or a form body.
enum class PlusSign { kKept, kSpace };

// Replaces every "%" followed by two hex digits by the octet they name; a "%" without two hex digits after it
// is kept as it is. The result is raw bytes: no UTF-8 check is made (percent_decode adds one for paths).
std::string percent_unescape(std::string_view text, PlusSign plus = PlusSign::kKept);

}  // namespace quillo
