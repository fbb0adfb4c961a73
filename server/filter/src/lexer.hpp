// Tokeniser of the filter language: identifiers, numbers, quoted texts, sign operators, joins and brackets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillo::filter::detail {

enum class TokenKind { End, Identifier, Number, Text, Sign, Join, Open, Close };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // identifier name, number digits, decoded text, operator or join
  std::size_t offset = 0;
};

// Reads one token at a time; errors are reported through `error` (the lexer never throws).
class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}

  // False on a lexical error, with error() describing it.
  bool next(Token& out);
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message);
  void skip_blanks_and_comments();
  bool read_identifier(Token& out);
  bool read_number(Token& out);
  bool read_text(Token& out);
  bool read_run(Token& out, std::string_view alphabet, TokenKind kind);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string error_;
};

bool is_letter(char c);
bool is_digit(char c);
bool is_identifier_start(char c);
bool is_identifier_part(char c);

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quillo::filter::detail
