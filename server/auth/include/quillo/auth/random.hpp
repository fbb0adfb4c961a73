// Random text from the operating system's generator (OpenSSL RAND_bytes), for token keys and secrets.
#pragma once

#include <cstddef>
#include <string>

namespace quillo::auth {

// `length` characters of [a-zA-Z0-9], uniformly drawn. Throws std::runtime_error if the generator fails.
std::string random_alphanumeric(std::size_t length);

// A fresh per-user token key; changing it invalidates every token the user holds.
inline std::string new_token_key() {
  return random_alphanumeric(50);
}

}  // namespace quillo::auth
