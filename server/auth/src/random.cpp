// Uniform random text from OpenSSL's generator.
#include "quillo/auth/random.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace quillo::auth {

std::string random_alphanumeric(std::size_t length) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  out.reserve(length);
  unsigned char buf[64];
  while (out.size() < length) {
    if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("random generator failure");
    for (const unsigned char b : buf) {
      // 248 = 4 * 62: rejecting the top values keeps every character equally likely.
      if (b >= 248) continue;
      out += kChars[b % 62];
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace quillo::auth
