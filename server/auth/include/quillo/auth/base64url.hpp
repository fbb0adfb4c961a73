// Base64url without padding, the encoding of every segment of a signed token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo::auth {

std::string base64url_encode(std::string_view bytes);
// nullopt for any character outside the base64url alphabet, for padding and for an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace quillo::auth
