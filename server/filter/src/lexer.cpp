// Tokeniser of the filter language. Blanks are space, tab and newline only; `//` starts a comment that runs
// to the end of the line. Quoted texts decode the escapes that JSON.stringify produces (what the SDK's
// pb.filter emits) plus `\'`; an unknown escape keeps its backslash.
#include "lexer.hpp"

#include <array>

namespace quillo::filter::detail {

namespace {

// The first character of a run picks its kind: a character here starts a comparison sign, and
// read_run then takes every following character from this same set.
constexpr std::string_view kSignChars = "=?!><~";
constexpr std::string_view kJoinChars = "&|";
// These are the only sign spellings read_run accepts. Each `?` form is its plain form with a
// leading `?`. A longer run such as `=!` is taken whole and rejected rather than split.
constexpr std::array<std::string_view, 16> kSigns = {"=",  "!=",  ">",  ">=",  "<",  "<=",  "~",  "!~",
                                                     "?=", "?!=", "?>", "?>=", "?<", "?<=", "?~", "?!~"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_start(char c) {
  return is_letter(c) || c == '_' || c == '@' || c == '#';
}
// `@` and `#` may only start an identifier, while `.`, `:` and digits may only follow the first
// character.
bool is_identifier_part(char c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == ':';
}

// Rejects lead bytes 0x80 to 0xC1 and 0xF5 and up outright, so two-byte overlongs never pass.
// Three- and four-byte overlongs are caught after decoding: for example E0 80 80 decodes to 0,
// which is below 0x800, so it fails.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Also rejects anything above U+10FFFF. This catches F4 90 80 80, which decodes to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

// Expects a code point of at most U+10FFFF. For example, U+00E9 becomes C3 A9.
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

// Stamps the current pos_ into the message. Callers that want the error to point at a token's
// start reset pos_ before calling.
bool Lexer::fail(std::string message) {
  error_ = std::move(message) + " at offset " + std::to_string(pos_);
  return false;
}

void Lexer::skip_blanks_and_comments() {
  while (pos_ < in_.size()) {
    const char c = in_[pos_];
    if (c == ' ' || c == '\t' || c == '\n') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '/') {
      while (pos_ < in_.size() && in_[pos_] != '\n') ++pos_;
    } else {
      return;
    }
  }
}

// At the end of input this returns true with an End token whose offset equals the input size.
// Returns false only through fail.
bool Lexer::next(Token& out) {
  skip_blanks_and_comments();
  out = Token{};
  out.offset = pos_;
  if (pos_ >= in_.size()) return true;
  const char c = in_[pos_];
  if (c == '(') {
    out.kind = TokenKind::Open;
    ++pos_;
    return true;
  }
  if (c == ')') {
    out.kind = TokenKind::Close;
    ++pos_;
    return true;
  }
  if (c == '\'' || c == '"') return read_text(out);
  // A leading `-` always means a number, so a lone `-` or `-x` fails as "invalid number".
  if (c == '-' || is_digit(c)) return read_number(out);
  if (is_identifier_start(c)) return read_identifier(out);
  if (kSignChars.find(c) != std::string_view::npos) return read_run(out, kSignChars, TokenKind::Sign);
  if (kJoinChars.find(c) != std::string_view::npos) return read_run(out, kJoinChars, TokenKind::Join);
  return fail("unexpected character");
}

bool Lexer::read_identifier(Token& out) {
  const std::size_t start = pos_;
  ++pos_;
  while (pos_ < in_.size() && is_identifier_part(in_[pos_])) ++pos_;
  std::string_view name = in_.substr(start, pos_ - start);
  if (name.back() == '.' || name.back() == ':') return fail("an identifier cannot end with '.' or ':'");
  if (name == "_" || name == "@" || name == "#") return fail("incomplete identifier");
  // Only a bracket directly after the name counts as a function call. `f (` yields the identifier
  // `f`.
  if (pos_ < in_.size() && in_[pos_] == '(') return fail("functions are not supported");
  out.kind = TokenKind::Identifier;
  out.text = std::string(name);
  return true;
}

bool Lexer::read_number(Token& out) {
  const std::size_t start = pos_;
  if (in_[pos_] == '-') ++pos_;
  const std::size_t digits = pos_;
  int dots = 0;
  while (pos_ < in_.size() && (is_digit(in_[pos_]) || in_[pos_] == '.')) {
    if (in_[pos_] == '.') ++dots;
    ++pos_;
  }
  std::string_view body = in_.substr(digits, pos_ - digits);
  // The body excludes the minus sign. `-` gives an empty body, `1.2.3` has two dots, and `.5` and
  // `5.` have a dot at an edge: all of these fail. The token text keeps the sign.
  if (body.empty() || dots > 1 || body.front() == '.' || body.back() == '.') return fail("invalid number");
  out.kind = TokenKind::Number;
  out.text = std::string(in_.substr(start, pos_ - start));
  return true;
}

bool Lexer::read_text(Token& out) {
  const char quote = in_[pos_];
  const std::size_t start = pos_;
  ++pos_;
  std::string value;
  while (true) {
    if (pos_ >= in_.size()) {
      // Moving pos_ back makes the error offset point at the opening quote rather than the end of
      // input.
      pos_ = start;
      return fail("invalid quoted text (missing closing quote)");
    }
    const char c = in_[pos_++];
    if (c == quote) break;
    if (c == '\0') return fail("NUL character in quoted text");
    if (c != '\\') {
      value += c;
      continue;
    }
    if (pos_ >= in_.size()) {
      pos_ = start;
      return fail("invalid quoted text (missing closing quote)");
    }
    const char e = in_[pos_++];
    switch (e) {
      case '"':
        value += '"';
        break;
      case '\'':
        value += '\'';
        break;
      case '\\':
        value += '\\';
        break;
      case '/':
        value += '/';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        auto read_hex4 = [&](char32_t& cp) {
          // Needs four characters still unread and all of them hex. pos_ moves past them only on
          // success.
          if (pos_ + 4 > in_.size()) return false;
          cp = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(in_[pos_ + static_cast<std::size_t>(k)]);
            if (h < 0) return false;
            cp = (cp << 4) | static_cast<char32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        char32_t cp = 0;
        if (!read_hex4(cp)) return fail("invalid \\u escape in quoted text");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate is only meaningful followed by `\u` and a low one.
          char32_t low = 0;
          const std::size_t save = pos_;
          if (pos_ + 2 <= in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
            pos_ += 2;
            if (read_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
              cp = 0xFFFD;
            }
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;  // a lone low surrogate has no UTF-8 form
        }
        append_utf8(value, cp);
        break;
      }
      default:
        // Unknown escape: both characters are kept, so `\d` stays `\d`.
        value += '\\';
        value += e;
        break;
    }
  }
  out.kind = TokenKind::Text;
  out.text = std::move(value);
  return true;
}

bool Lexer::read_run(Token& out, std::string_view alphabet, TokenKind kind) {
  const std::size_t start = pos_;
  while (pos_ < in_.size() && alphabet.find(in_[pos_]) != std::string_view::npos) ++pos_;
  std::string_view run = in_.substr(start, pos_ - start);
  if (kind == TokenKind::Sign) {
    bool known = false;
    for (auto s : kSigns) known = known || s == run;
    if (!known) {
      pos_ = start;
      return fail("unknown sign operator '" + std::string(run) + "'");
    }
  } else if (run != "&&" && run != "||") {
    pos_ = start;
    return fail("expected && or ||");
  }
  out.kind = kind;
  out.text = std::string(run);
  return true;
}

}  // namespace quillo::filter::detail
