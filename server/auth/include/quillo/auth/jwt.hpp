// HS256 JSON Web Tokens: signing and checking. Claims are kept to ASCII ids, numbers and booleans because the
// client library decodes the payload with a plain Base64 decoder that rejects the URL-safe characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillo::auth {

// Signs the claims object with HMAC-SHA256 under `key`. Throws std::invalid_argument when the claims are not
// an object, hold a non-ASCII string, or would encode to a payload with '-' or '_' (which the client could
// not read back).
std::string sign_jwt(const nlohmann::json& claims, std::string_view key);

// The claims of a token without checking anything but its shape. Only for finding which user's key to verify
// with; never trust what it returns.
std::optional<nlohmann::json> peek_jwt_claims(std::string_view token);

// The claims when the header says HS256, the signature matches (compared in constant time), `exp` is a number
// in the future, `nbf`/`iat` (when present) are not in the future, and `id`, `collectionId`, `type` are
// strings. nullopt otherwise.
std::optional<nlohmann::json> verify_jwt(std::string_view token, std::string_view key,
                                         std::int64_t now_seconds);

}  // namespace quillo::auth
