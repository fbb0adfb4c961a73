// The tokens the `users` collection hands out: auth tokens and the single-use password-reset and
// verification tokens sent by e-mail.
//
// Every token is signed with a key made of the user's `tokenKey` and the server secret, so a new password
// (which sets a new `tokenKey`) voids all of them. A password-reset token is single use because confirming it
// sets a new password. A verification token is single use because its key also binds the user's e-mail and
// `verified` state, which the confirmation flips. E-mail addresses are bound through the key, never written
// in the payload (the payload stays ASCII ids and numbers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillo::auth {

enum class TokenType { Auth, PasswordReset, Verification };

std::string_view token_type_name(TokenType type);  // "auth", "passwordReset", "verification"

// What of a user a token depends on.
struct TokenSubject {
  std::string id;
  std::string collection_id;
  std::string token_key;
  std::string email;
  bool verified = false;
};

struct TokenLifetimes {
  std::int64_t auth = 432000;          // 5 days
  std::int64_t password_reset = 1800;  // 30 minutes
  std::int64_t verification = 86400;   // 1 day
};

class TokenService {
 public:
  explicit TokenService(std::string secret, TokenLifetimes lifetimes = {});

  std::string issue(TokenType type, const TokenSubject& subject, std::int64_t now_seconds) const;

  // The `id` and `collectionId` a token claims, to look its user up before `verify` (unchecked).
  struct Claimed {
    std::string id;
    std::string collection_id;
  };
  static std::optional<Claimed> claimed_subject(std::string_view token);

  // The token's claims when it is a valid, unexpired token of `type` for exactly this subject.
  std::optional<nlohmann::json> verify(std::string_view token, TokenType type, const TokenSubject& subject,
                                       std::int64_t now_seconds) const;

  const TokenLifetimes& lifetimes() const { return lifetimes_; }

 private:
  std::string signing_key(TokenType type, const TokenSubject& subject) const;

  std::string secret_;
  TokenLifetimes lifetimes_;
};

}  // namespace quillo::auth
