// Signed tokens: what the client can read, what a forger cannot make, and when a token stops working.
#include <gtest/gtest.h>

#include <string>

#include "quillo/auth/base64url.hpp"
#include "quillo/auth/jwt.hpp"
#include "quillo/auth/random.hpp"
#include "quillo/auth/tokens.hpp"

namespace quillo::auth {
namespace {

// A fixed time in Unix seconds, so expiries can be written as kNow plus an offset.
constexpr std::int64_t kNow = 1'800'000'000;
// 40 characters long; the last token test shows that a 5-character secret is refused.
const std::string kSecret(40, 's');

TokenSubject alice() {
  // The fields are, in order, id, collection id, token key, e-mail and verified flag. Later tests
  // change one field at a time.
  return {"a1b2c3d4e5f6g7h", "_pb_users_auth_", "tokenkeyA", "alice@example.com", false};
}

// Lengths 0 to 39 cover every remainder modulo 3, so both kinds of partial final group are
// encoded. The char cast keeps only the low eight bits of i*37+200, which gives bytes above 127.
TEST(Base64Url, RoundTripsEveryLengthAndRejectsForeignText) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    const auto encoded = base64url_encode(bytes);
    EXPECT_EQ(encoded.find('='), std::string::npos);
    EXPECT_EQ(base64url_decode(encoded), bytes) << i;
    bytes += static_cast<char>(i * 37 + 200);
  }
  // Refused inputs: a lone leftover character, padding, the standard alphabet's + and /, a space,
  // a newline, and final bits that an encoder would leave zero.
  for (const char* bad : {"a", "ab=", "a+b/", "ab c", "AB\n", "QR"}) {  // "QR" has non-zero leftover bits
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  }
}

TEST(Jwt, AuthTokenCarriesTheExpectedClaims) {
  TokenService tokens(kSecret);
  const auto token = tokens.issue(TokenType::Auth, alice(), kNow);
  const auto claims = peek_jwt_claims(token);
  ASSERT_TRUE(claims);
  // 432000 seconds is five days, the default auth lifetime. JSON object equality here does not
  // depend on key order.
  EXPECT_EQ(*claims, (nlohmann::json{{"collectionId", "_pb_users_auth_"},
                                     {"exp", kNow + 432000},
                                     {"id", "a1b2c3d4e5f6g7h"},
                                     {"refreshable", true},
                                     {"type", "auth"}}));
  // The header is the standard one and no segment is padded.
  EXPECT_EQ(token.substr(0, token.find('.')), base64url_encode(R"({"alg":"HS256","typ":"JWT"})"));
  EXPECT_EQ(token.find('='), std::string::npos);
  EXPECT_TRUE(tokens.verify(token, TokenType::Auth, alice(), kNow));
}

TEST(Jwt, PayloadStaysReadableByAPlainBase64Decoder) {
  // Any id of the usual alphabet, any expiry: the payload never holds '-' or '_'.
  TokenService tokens(kSecret);
  // Cycles through the three token types, with expiries stepped by 7919 seconds and random
  // 15-character ids, so the payload takes many encoded shapes.
  for (int i = 0; i < 300; ++i) {
    TokenSubject s = alice();
    s.id = random_alphanumeric(15);
    const auto token = tokens.issue(i % 3 == 0   ? TokenType::Auth
                                    : i % 3 == 1 ? TokenType::PasswordReset
                                                 : TokenType::Verification,
                                    s, kNow + i * 7919);
    // Takes the text between the first and last dot, which is the payload segment.
    const auto payload = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
    // With no '-' or '_', the base64url payload is also valid standard base64, so a plain decoder
    // on the client can read it.
    EXPECT_EQ(payload.find_first_of("-_"), std::string::npos) << payload;
  }
}

TEST(Jwt, RefusesClaimsTheClientCouldNotDecode) {
  struct Case {
    const char* name;
    nlohmann::json claims;
  };
  // sign_jwt must refuse claims that are not an object, that hold non-ASCII or control characters,
  // or whose encoded text would contain '-' or '_'. The last two strings are picked so that their
  // encoding lands on exactly those characters.
  const Case cases[] = {
      {"not an object", nlohmann::json::array()},
      {"non-ASCII text", {{"id", "\xC3\xA9t\xC3\xA9"}, {"exp", 1}}},
      {"control character", {{"id", "a\nb"}}},
      {"text whose encoding holds '-'", {{"x", "a?>"}}},
      {"text whose encoding holds '_'", {{"x", "ab?"}}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(sign_jwt(c.claims, "k"), std::invalid_argument) << c.name;
  }
}

// Replaces one segment of a token.
std::string with_segment(const std::string& token, int index, const std::string& segment) {
  // Expects at least two dots; index 0, 1 or 2 picks the header, payload or signature.
  const auto a = token.find('.');
  const auto b = token.find('.', a + 1);
  std::string parts[3] = {token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
  parts[index] = segment;
  return parts[0] + "." + parts[1] + "." + parts[2];
}

TEST(Jwt, TamperedOrForeignTokensAreRefused) {
  TokenService tokens(kSecret);
  const auto good = tokens.issue(TokenType::Auth, alice(), kNow);
  const auto a = good.find('.');
  const auto b = good.find('.', a + 1);
  const std::string payload = good.substr(a + 1, b - a - 1);
  const std::string signature = good.substr(b + 1);

  // These payloads are swapped in while the old signature is kept, so changing exp or id must
  // break verification.
  nlohmann::json longer = *peek_jwt_claims(good);
  longer["exp"] = kNow + 10 * 432000;
  nlohmann::json other_user = *peek_jwt_claims(good);
  other_user["id"] = "zzzzzzzzzzzzzzz";

  std::string flipped = signature;
  // Changes the first signature character to a different one, whatever it was.
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string token;
  };
  // Every case is checked with the same subject and time that accept the good token, so only the
  // tampering can cause the refusal. The header cases show that only HS256 is accepted, and a
  // trailing '=' shows that padding is refused.
  const Case cases[] = {
      {"empty", ""},
      {"two segments", good.substr(0, b)},
      {"four segments", good + ".x"},
      {"signature flipped", with_segment(good, 2, flipped)},
      {"signature removed", with_segment(good, 2, "")},
      {"signature truncated", with_segment(good, 2, signature.substr(0, 20))},
      {"expiry pushed out", with_segment(good, 1, base64url_encode(longer.dump()))},
      {"another user's id", with_segment(good, 1, base64url_encode(other_user.dump()))},
      {"alg none", with_segment(good, 0, base64url_encode(R"({"alg":"none","typ":"JWT"})"))},
      {"alg HS512", with_segment(good, 0, base64url_encode(R"({"alg":"HS512","typ":"JWT"})"))},
      {"header not JSON", with_segment(good, 0, base64url_encode("{"))},
      {"payload not base64url", with_segment(good, 1, payload + "*")},
      {"padded signature", good + "="},
      {"signed by another secret", TokenService(std::string(40, 'x')).issue(TokenType::Auth, alice(), kNow)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(tokens.verify(c.token, TokenType::Auth, alice(), kNow)) << c.name;
  }
}

TEST(Jwt, ExpiryAndTimeClaims) {
  const std::string key = "key";
  struct Case {
    const char* name;
    nlohmann::json claims;
    bool valid;
  };
  const nlohmann::json base = {{"id", "u"}, {"collectionId", "c"}, {"type", "auth"}};
  // Copies base and merges the extra keys over it, so a case can also override id or collectionId.
  auto with = [&](nlohmann::json extra) {
    nlohmann::json c = base;
    c.update(extra);
    return c;
  };
  // The expiry is exclusive: exp equal to now fails, one second later passes. exp must be a
  // number, though a fraction is accepted. nbf and iat may not lie in the future, and type, a
  // non-empty id and a string collectionId are all required.
  const Case cases[] = {
      {"one second left", with({{"exp", kNow + 1}}), true},
      {"expires now", with({{"exp", kNow}}), false},
      {"expired", with({{"exp", kNow - 1}}), false},
      {"no exp", base, false},
      {"exp as text", with({{"exp", std::to_string(kNow + 100)}}), false},
      {"fractional exp", with({{"exp", double(kNow) + 100.5}}), true},
      {"nbf in the future", with({{"exp", kNow + 100}, {"nbf", kNow + 10}}), false},
      {"nbf in the past", with({{"exp", kNow + 100}, {"nbf", kNow - 10}}), true},
      {"iat in the future", with({{"exp", kNow + 100}, {"iat", kNow + 10}}), false},
      {"missing type", nlohmann::json{{"id", "u"}, {"collectionId", "c"}, {"exp", kNow + 100}}, false},
      {"empty id", with({{"exp", kNow + 100}, {"id", ""}}), false},
      {"numeric collectionId", with({{"exp", kNow + 100}, {"collectionId", 5}}), false},
  };
  for (const auto& c : cases) {
    // Signing and verifying use the same key, so only the claims decide the outcome.
    EXPECT_EQ(verify_jwt(sign_jwt(c.claims, key), key, kNow).has_value(), c.valid) << c.name;
  }
}

TEST(Tokens, ExpireAfterTheirLifetime) {
  // Lifetimes in seconds for auth, password reset and verification, in that order, matching the
  // cases below.
  TokenService tokens(kSecret, {100, 20, 50});
  struct Case {
    TokenType type;
    std::int64_t lifetime;
  };
  for (const auto& c :
       {Case{TokenType::Auth, 100}, Case{TokenType::PasswordReset, 20}, Case{TokenType::Verification, 50}}) {
    const auto token = tokens.issue(c.type, alice(), kNow);
    // A token is accepted one second before issue time plus lifetime and refused at exactly that
    // time.
    EXPECT_TRUE(tokens.verify(token, c.type, alice(), kNow + c.lifetime - 1));
    EXPECT_FALSE(tokens.verify(token, c.type, alice(), kNow + c.lifetime));
  }
}

TEST(Tokens, ChangesOfTheUserVoidTheRightTokens) {
  TokenService tokens(kSecret);
  const auto s = alice();
  struct Case {
    const char* name;
    TokenSubject changed;
    bool auth_survives, reset_survives, verification_survives;
  };
  TokenSubject new_key = s;
  new_key.token_key = "tokenkeyB";
  TokenSubject new_email = s;
  new_email.email = "alice2@example.com";
  TokenSubject verified = s;
  verified.verified = true;
  TokenSubject empty_key = s;
  empty_key.token_key = "";
  // A new token key voids all three types. A new e-mail voids reset and verification but not auth.
  // Becoming verified voids only the verification token. An empty key voids all three.
  const Case cases[] = {
      {"unchanged", s, true, true, true},
      {"new tokenKey (password changed)", new_key, false, false, false},
      {"new e-mail", new_email, true, false, false},
      {"now verified", verified, true, true, false},
      {"no tokenKey at all", empty_key, false, false, false},
  };
  const auto auth = tokens.issue(TokenType::Auth, s, kNow);
  const auto reset = tokens.issue(TokenType::PasswordReset, s, kNow);
  const auto verification = tokens.issue(TokenType::Verification, s, kNow);
  for (const auto& c : cases) {
    EXPECT_EQ(tokens.verify(auth, TokenType::Auth, c.changed, kNow).has_value(), c.auth_survives) << c.name;
    EXPECT_EQ(tokens.verify(reset, TokenType::PasswordReset, c.changed, kNow).has_value(), c.reset_survives)
        << c.name;
    EXPECT_EQ(tokens.verify(verification, TokenType::Verification, c.changed, kNow).has_value(),
              c.verification_survives)
        << c.name;
  }
}

TEST(Tokens, OneKindCannotStandForAnother) {
  TokenService tokens(kSecret);
  const TokenType kinds[] = {TokenType::Auth, TokenType::PasswordReset, TokenType::Verification};
  // Every pair of issued and checked type is tried; only matching pairs may verify.
  for (const auto issued : kinds) {
    const auto token = tokens.issue(issued, alice(), kNow);
    for (const auto checked : kinds) {
      EXPECT_EQ(tokens.verify(token, checked, alice(), kNow).has_value(), issued == checked)
          << token_type_name(issued) << " as " << token_type_name(checked);
    }
  }
}

TEST(Tokens, ClaimedSubjectNamesTheUserToLookUp) {
  TokenService tokens(kSecret);
  // As a static member it is given no secret, so it can only read the claims and cannot confirm
  // the signature. It reports which user the token names.
  const auto claimed = TokenService::claimed_subject(tokens.issue(TokenType::Auth, alice(), kNow));
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->id, "a1b2c3d4e5f6g7h");
  EXPECT_EQ(claimed->collection_id, "_pb_users_auth_");
  EXPECT_FALSE(TokenService::claimed_subject("not.a.token"));
  // A secret shorter than the constructor accepts throws invalid_argument; the 40-character secret
  // above is accepted.
  EXPECT_THROW(TokenService("short"), std::invalid_argument);
}

TEST(Random, AlphanumericOfTheAskedLength) {
  const auto a = random_alphanumeric(50);
  EXPECT_EQ(a.size(), 50u);
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos);
  // Two separate draws of 50 characters are expected to differ.
  EXPECT_NE(a, random_alphanumeric(50));
}

}  // namespace
}  // namespace quillo::auth
