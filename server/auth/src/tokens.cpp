// Auth, password-reset and verification tokens of the `users` collection.
#include "quillo/auth/tokens.hpp"

#include <stdexcept>

#include "quillo/auth/jwt.hpp"

namespace quillo::auth {

std::string_view token_type_name(TokenType type) {
  switch (type) {
    case TokenType::Auth:
      return "auth";
    case TokenType::PasswordReset:
      return "passwordReset";
    case TokenType::Verification:
      return "verification";
  }
  // Reached only for a value outside the three enumerators. Such a value is named as an auth
  // token.
  return "auth";
}

TokenService::TokenService(std::string secret, TokenLifetimes lifetimes)
    : secret_(std::move(secret)), lifetimes_(lifetimes) {
  // The secret is the server-wide part of every signing key, and it must be at least 32 bytes.
  if (secret_.size() < 32) throw std::invalid_argument("token secret too short");
}

std::string TokenService::signing_key(TokenType type, const TokenSubject& s) const {
  // The user's tokenKey first, then the server secret (a leaked database alone cannot forge tokens). Purpose
  // tokens also bind the state their use changes. NUL separators keep the parts from sliding into each other.
  std::string key = s.token_key;
  // Changing a user's token_key changes every key built from it, so all of that user's earlier
  // tokens stop verifying.
  key += secret_;
  switch (type) {
    case TokenType::Auth:
      break;
    // A password-reset key includes the email, so changing the email invalidates reset tokens
    // issued before the change.
    case TokenType::PasswordReset:
      key += '\0';
      key += "passwordReset";
      key += '\0';
      key += s.email;
      break;
    // A verification key also includes the verified flag. Once the account is verified, the key
    // built with '0' no longer matches, so the token cannot be used a second time.
    case TokenType::Verification:
      key += '\0';
      key += "verification";
      key += '\0';
      key += s.email;
      key += '\0';
      key += s.verified ? '1' : '0';
      break;
  }
  return key;
}

std::string TokenService::issue(TokenType type, const TokenSubject& subject, std::int64_t now_seconds) const {
  // Auth tokens use the auth lifetime. For example, with now_seconds 1000 and a lifetime of 3600,
  // exp is 4600.
  std::int64_t lifetime = lifetimes_.auth;
  if (type == TokenType::PasswordReset) lifetime = lifetimes_.password_reset;
  if (type == TokenType::Verification) lifetime = lifetimes_.verification;
  nlohmann::json claims = {
      {"collectionId", subject.collection_id},
      {"exp", now_seconds + lifetime},
      {"id", subject.id},
      {"type", token_type_name(type)},
  };
  // Only auth tokens carry "refreshable"; purpose tokens never have it.
  if (type == TokenType::Auth) claims["refreshable"] = true;
  return sign_jwt(claims, signing_key(type, subject));
}

// Both the id and collectionId claims must be present and be strings. Anything else gives nullopt
// rather than throwing a JSON type error.
std::optional<TokenService::Claimed> TokenService::claimed_subject(std::string_view token) {
  const auto claims = peek_jwt_claims(token);
  if (!claims) return std::nullopt;
  const auto id = claims->find("id");
  const auto collection = claims->find("collectionId");
  if (id == claims->end() || !id->is_string() || collection == claims->end() || !collection->is_string()) {
    return std::nullopt;
  }
  return Claimed{id->get<std::string>(), collection->get<std::string>()};
}

std::optional<nlohmann::json> TokenService::verify(std::string_view token, TokenType type,
                                                   const TokenSubject& subject,
                                                   std::int64_t now_seconds) const {
  // A subject without a token_key is refused outright, even though the server secret alone would
  // still form a key.
  if (subject.token_key.empty()) return std::nullopt;
  auto claims = verify_jwt(token, signing_key(type, subject), now_seconds);
  if (!claims) return std::nullopt;
  // The token's type, id and collectionId must all match the subject. A correctly signed token of
  // another type, user or collection is therefore refused for this subject.
  if ((*claims)["type"] != token_type_name(type) || (*claims)["id"] != subject.id ||
      (*claims)["collectionId"] != subject.collection_id) {
    return std::nullopt;
  }
  return claims;
}

}  // namespace quillo::auth
