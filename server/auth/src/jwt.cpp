// HS256 JSON Web Tokens with OpenSSL's HMAC.
#include "quillo/auth/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "quillo/auth/base64url.hpp"

namespace quillo::auth {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty key is legal HMAC; OpenSSL wants a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  const void* key_ptr =
      key.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len) == nullptr) {
    throw std::runtime_error("HMAC failure");
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

bool ascii_only(const nlohmann::json& value) {
  if (value.is_string()) {
    for (const unsigned char c : value.get_ref<const std::string&>()) {
      if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
  }
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) {
      if (!ascii_only(nlohmann::json(k)) || !ascii_only(v)) return false;
    }
    return true;
  }
  if (value.is_array()) {
    for (const auto& v : value) {
      if (!ascii_only(v)) return false;
    }
    return true;
  }
  return true;
}

struct Parts {
  std::string_view header, payload, signature;
};

std::optional<Parts> split(std::string_view token) {
  const auto a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  return Parts{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
}

std::optional<nlohmann::json> decode_object(std::string_view segment) {
  const auto raw = base64url_decode(segment);
  if (!raw) return std::nullopt;
  auto parsed = nlohmann::json::parse(*raw, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// A JSON number with an integral value in seconds; fractions are truncated as the SDK compares them loosely.
std::optional<std::int64_t> seconds_claim(const nlohmann::json& claims, const char* name) {
  const auto it = claims.find(name);
  if (it == claims.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (v > -9.2e18 && v < 9.2e18) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

std::string sign_jwt(const nlohmann::json& claims, std::string_view key) {
  if (!claims.is_object()) throw std::invalid_argument("token claims must be an object");
  if (!ascii_only(claims)) throw std::invalid_argument("token claims must be printable ASCII");
  const std::string payload = base64url_encode(claims.dump());
  // The client decodes the payload with atob(), which refuses '-' and '_'.
  if (payload.find_first_of("-_") != std::string::npos) {
    throw std::invalid_argument("token claims would not decode on the client");
  }
  std::string signing_input = base64url_encode(kHeader);
  signing_input += '.';
  signing_input += payload;
  const std::string signature = base64url_encode(hmac_sha256(key, signing_input));
  return signing_input + "." + signature;
}

std::optional<nlohmann::json> peek_jwt_claims(std::string_view token) {
  const auto parts = split(token);
  if (!parts) return std::nullopt;
  return decode_object(parts->payload);
}

std::optional<nlohmann::json> verify_jwt(std::string_view token, std::string_view key,
                                         std::int64_t now_seconds) {
  if (token.size() > 4096) return std::nullopt;
  const auto parts = split(token);
  if (!parts) return std::nullopt;
  const auto header = decode_object(parts->header);
  if (!header) return std::nullopt;
  const auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256") {
    return std::nullopt;
  }
  if (const auto typ = header->find("typ");
      typ != header->end() && (!typ->is_string() || typ->get_ref<const std::string&>() != "JWT")) {
    return std::nullopt;
  }

  const auto given = base64url_decode(parts->signature);
  if (!given) return std::nullopt;
  const std::string_view signing_input =
      std::string_view(token).substr(0, parts->header.size() + 1 + parts->payload.size());
  const std::string expected = hmac_sha256(key, signing_input);
  if (given->size() != expected.size() ||
      CRYPTO_memcmp(given->data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }

  auto claims = decode_object(parts->payload);
  if (!claims) return std::nullopt;
  const auto exp = seconds_claim(*claims, "exp");
  if (!exp || *exp <= now_seconds) return std::nullopt;
  for (const char* name : {"nbf", "iat"}) {
    if (claims->contains(name)) {
      const auto v = seconds_claim(*claims, name);
      if (!v || *v > now_seconds) return std::nullopt;
    }
  }
  for (const char* name : {"id", "collectionId", "type"}) {
    const auto it = claims->find(name);
    if (it == claims->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
      return std::nullopt;
  }
  return claims;
}

}  // namespace quillo::auth
